function [jobs, plan] = seqsweep_split(args, outputs, e, lanes)
%SEQSWEEP_SPLIT A seqsweep call cut into chunks of sequences, packed for workers.
%   [jobs, plan] = hmmsweep.internal.seqsweep_split(args, outputs, e)
%   [jobs, plan] = hmmsweep.internal.seqsweep_split(args, outputs, e, lanes)
%   takes the inputs of one SEQSWEEP call (args, a cell), its number of
%   outputs and an engine struct (the fields workers, chunks and threshold
%   of HMMSWEEP.INTERNAL.ENGINE), and decides whether the call is cut: not when it
%   is not an ordinary one (a wrong number of inputs or outputs, scalars
%   that are not finite real doubles, sizes beyond 32 bits, parameter
%   arrays that are not real full doubles, D = 0); not when e.threshold >
%   0 and the work K*(K + D^2/8 + 15)*sum(T_n) is below it or below
%   17.5*W/(W - 2) per value moved, sum(T_n)*D + 2*K*N*maxT, with W =
%   e.workers; not with one worker, one chunk or N < 2. Then plan.ok is
%   false, jobs is empty, and one plain seqsweep call is what the caller
%   makes. A call that passes these but has a sequence that stacking
%   cannot take as it is (not a real full D-column double matrix of at
%   most maxT rows) is not cut either, and plan.bad is the first such
%   sequence: seqsweep on it alone raises the error one call raises.
%
%   Otherwise the first N sequences are cut into at most e.chunks
%   contiguous chunks of about equal work (sum of T_n), each of whole
%   groups of lanes sequences but the last (default 4: seqsweep runs four
%   side by side). jobs{c} holds the arguments of HMMSWEEP.INTERNAL.SEQSWEEP_JOB for
%   chunk c: the chunk's sequences stacked, their lengths, the 13 inputs
%   with input 1 empty and input 3 the chunk's count (inputs 2 and 4-13 go
%   as given, so the module reads them as in one call).
%
%   plan has the fields ok, ordinary (the call is an ordinary one), bad,
%   ranges (2-by-C, the first and last sequence of each chunk) and work.
%   HMMSWEEP.INTERNAL.SEQSWEEP_JOIN joins the chunks' outputs.
%
%   Used by HMMSWEEP.INTERNAL.PARALLEL_CALL and HMMSWEEP.BATCH.

if nargin < 4
    lanes = 4;
end
jobs = {};
plan = struct('ok', false, 'ordinary', false, 'bad', 0, 'ranges', zeros(2, 0), 'work', 0);
[ok, N, D, maxT, lengths, work] = ordinary_call(args, outputs);
plan.ordinary = ok;
plan.work = work;
if ok && e.threshold > 0
    % The values that travel: the sequences to the workers, outputs 1 and
    % 2 back. A split saves about (1 - 2/W) of the work and costs the
    % moving (and the engine's fixed cost, which the threshold covers).
    moved = sum(min(lengths, maxT)) * D + 2 * fix(args{2}(1)) * N * maxT;
    W = e.workers;
    ok = work >= e.threshold && W > 2 && work * (W - 2) >= 17.5 * moved * W;
end
if ~ok || e.workers <= 1 || e.chunks <= 1 || N < 2
    return;
end
x = args{1};

% Stacking changes some inputs without a word (complex and real stack to
% real, one sparse matrix makes the stack sparse): only plain matrices are
% stacked, and the first other one decides the error.
sequences = x(1:N);
plain = cellfun('isclass', sequences, 'double') & cellfun('isreal', sequences) & ...
        ~cellfun(@issparse, sequences) & cellfun('ndims', sequences) == 2 & ...
        cellfun('size', sequences, 2) == D;
n = find(~plain(:) | lengths > maxT, 1);
if ~isempty(n)
    plan.bad = n;
    return;
end

% seqsweep runs up to four sequences side by side: chunks of whole fours
% fill its lanes (a chunk of five costs nearly what one of eight does);
% lanes 1 cuts anywhere.
blocks = ceil(N / lanes);
blockWork = sum(reshape([lengths; zeros(blocks * lanes - N, 1)], lanes, blocks), 1);
ranges = hmmsweep.internal.cut(blockWork, e.chunks);
ranges = [lanes * (ranges(1, :) - 1) + 1; min(lanes * ranges(2, :), N)];
chunks = size(ranges, 2);
jobs = cell(1, chunks);
for c = 1:chunks
    first = ranges(1, c);
    last = ranges(2, c);
    % The job carries the chunk's sequences stacked and their lengths;
    % inputs 2 and 4-13 go as given, so the module reads them as in one
    % call.
    rest = args;
    rest{1} = [];
    rest{3} = last - first + 1;
    jobs{c} = {vertcat(x{first:last}), lengths(first:last), rest};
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
% About the nanoseconds of one call on our machine (sequences side by
% side), fitted over K = 2..60 and D = 1..40: per step the recursions'
% K^2, the emissions' K*D^2/8 and 15 per state for exp and log.
work = K * (K + D * D / 8 + 15) * sum(min(lengths, maxT));
ok = true;
end
