function out = seqsweep_join(plan, results)
%SEQSWEEP_JOIN The outputs of one seqsweep call from those of its chunks.
%   out = hmmsweep.internal.seqsweep_join(plan, results) takes the plan of
%   HMMSWEEP.INTERNAL.SEQSWEEP_SPLIT and a cell, results{c} the outputs of
%   HMMSWEEP.INTERNAL.SEQSWEEP_JOB for chunk c (seqsweep's four outputs),
%   and returns the four outputs
%   of the whole call as a 1-by-4 cell: the chunks joined along the
%   sequence dimension (2, 2, 3 and 2), the same bit for bit as those of
%   one call.
%
%   Used by HMMSWEEP.INTERNAL.PARALLEL_CALL and HMMSWEEP.COLLECT.

chunks = size(plan.ranges, 2);
parts = cell(4, chunks);
for c = 1:chunks
    parts(:, c) = reshape(results{c}(1:4), 4, 1);
end
out = {cat(2, parts{1, :}), cat(2, parts{2, :}), cat(3, parts{3, :}), cat(2, parts{4, :})};
end
