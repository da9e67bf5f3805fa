function [jobs, plan] = seqsweep_split(args, outputs, chunks, threshold)
%SEQSWEEP_SPLIT A seqsweep call cut into chunks of sequences, packed for workers.
%   [jobs, plan] = hmmsweep.internal.seqsweep_split(args, outputs, chunks, threshold)
%   takes the inputs of one SEQSWEEP call (args, a cell), its number of
%   outputs, the most chunks wanted and a work threshold, and cuts the
%   first N sequences into at most chunks contiguous chunks of about equal
%   work (sum of T_n, HMMSWEEP_CUT). jobs{c} holds the arguments of
%   HMMSWEEP_SEQSWEEP_JOB for chunk c: the chunk's sequences stacked into
%   one matrix, their lengths, and the 13 inputs with input 1 empty and
%   input 3 the chunk's count; inputs 2 and 4-13 go as given, so the module
%   reads them as in one call. HMMSWEEP.INTERNAL.SEQSWEEP_JOIN joins the
%   chunks' outputs into those of one call, bit for bit.
%
%   plan has the fields
%     ok        true when the call was cut
%     ordinary  true when the checks seqsweep makes before its sequence
%               loop do not depend on the cut (13 inputs, 4 outputs,
%               scalars that are finite real doubles, K >= 1, D >= 1, no
%               size beyond 32 bits, parameter arrays real full doubles)
%     bad       the first of the N sequences that stacking cannot take as
%               it is (not a real full D-column double matrix, or more
%               than maxT rows), 0 if none: seqsweep on that sequence alone
%               raises the error that one call raises
%     ranges    2-by-C, the first and last sequence of each chunk
%     work      K*(K + D^2 + D)*sum(T_n)
%   The call is not cut (ok false, jobs empty) when it is not ordinary,
%   when a sequence is bad, when chunks < 2 or N < 2, and when threshold >
%   0 and the work is below it or below 40 per output value (outputs 1 and
%   2 hold 2*K*N*maxT values). Stacking changes some inputs without a word
%   (complex and real stack to real, one sparse matrix makes the stack
%   sparse): only plain matrices are stacked.
%
%   Used by HMMSWEEP.BATCH; the cutting of SEQSWEEP_PARALLEL.

jobs = {};
plan = struct('ok', false, 'ordinary', false, 'bad', 0, 'ranges', zeros(2, 0), 'work', 0);
[ordinary, N, D, maxT, lengths, work] = ordinary_call(args, outputs);
plan.ordinary = ordinary;
plan.work = work;
if ~ordinary
    return;
end
if threshold > 0 && ~(work >= threshold && work >= 40 * 2 * fix(args{2}(1)) * N * maxT)
    return;
end
x = args{1};
sequences = x(1:N);
plain = cellfun('isclass', sequences, 'double') & cellfun('isreal', sequences) & ...
        ~cellfun(@issparse, sequences) & cellfun('ndims', sequences) == 2 & ...
        cellfun('size', sequences, 2) == D;
bad = find(~plain(:) | lengths > maxT, 1);
if ~isempty(bad)
    plan.bad = bad;
    return;
end
if chunks < 2 || N < 2
    return;
end
ranges = hmmsweep_cut(lengths, chunks);
count = size(ranges, 2);
stacked = vertcat(x{1:N});
ends = cumsum(lengths);
starts = ends - lengths;
jobs = cell(1, count);
for c = 1:count
    first = ranges(1, c);
    last = ranges(2, c);
    rest = args;
    rest{1} = [];
    rest{3} = last - first + 1;
    jobs{c} = {stacked(starts(first) + 1:ends(last), :), lengths(first:last), rest};
end
plan.ok = true;
plan.ranges = ranges;
end

function [ok, N, D, maxT, lengths, work] = ordinary_call(args, outputs)
% A call whose checks before the sequence loop do not depend on how the
% sequences are cut, and which every chunk sees alike.
ok = false;
N = 0;
D = 0;
maxT = 0;
lengths = [];
work = 0;
if numel(args) ~= 13 || outputs ~= 4 || ~iscell(args{1})
    return;
end
scalars = args(2:5);
if ~(all(cellfun('isclass', scalars, 'double')) && all(cellfun('isreal', scalars)) && ...
     ~any(cellfun('isempty', scalars)) && ~any(cellfun(@issparse, scalars)))
    return;
end
v = fix([scalars{1}(1), scalars{2}(1), scalars{3}(1), scalars{4}(1)]);
if ~all(abs(v) < 2^31)
    return;
end
K = v(1);
N = v(2);
D = v(3);
maxT = v(4);
limit = 2^31 - 1;
if K < 1 || N < 0 || D < 1 || maxT < 0 || K * N * maxT > limit || K * K * N > limit || ...
   K * maxT > limit || D * maxT > limit || numel(args{1}) < N
    return;
end
parameters = args([6:10 12 13]);
if ~(all(cellfun('isclass', parameters, 'double')) && all(cellfun('isreal', parameters)) && ...
     ~any(cellfun(@issparse, parameters)))
    return;
end
lengths = reshape(cellfun('size', args{1}(1:N), 1), N, 1);
work = K * (K + D * D + D) * sum(min(lengths, maxT));
ok = true;
end
