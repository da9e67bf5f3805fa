function out = seqsweep_join(parts)
%SEQSWEEP_JOIN The outputs of one seqsweep call from those of its chunks.
%   out = hmmsweep.internal.seqsweep_join(parts) takes a 4-by-C cell, column
%   c the four outputs of chunk c of HMMSWEEP.INTERNAL.SEQSWEEP_SPLIT, and
%   returns the four outputs of the whole call as a 1-by-4 cell: the chunks
%   joined along the sequence dimension (2, 2, 3 and 2).
%
%   Used by HMMSWEEP.COLLECT; the joining of SEQSWEEP_PARALLEL.

out = {cat(2, parts{1, :}), cat(2, parts{2, :}), cat(3, parts{3, :}), cat(2, parts{4, :})};
end
