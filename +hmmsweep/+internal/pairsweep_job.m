function varargout = pairsweep_job(p1, p2, scalars, extra)
%PAIRSWEEP_JOB One block of PAIRSWEEP_PARALLEL, run by a worker.
%   [lowerBound, d2, d3, d4, d5, d6] = ...
%       hmmsweep.internal.pairsweep_job(p1, p2, scalars, extra)
%   rebuilds the block's HMMs of both sets from their packed values, calls
%   pairsweep with inputs 3-6 from scalars (and, when extra is not empty,
%   inputs 7 and 8 rebuilt from it) and returns output 1 as it is and, for
%   each cell output, the values of all its matrices as one column (one
%   numeric array travels much faster than thousands of small ones): for
%   each run of second-set HMMs with the same number of states, the run's
%   matrices pair after pair with i fastest (the pages of one array, which
%   HMMSWEEP.INTERNAL.PAIRSWEEP_JOIN cuts apart with one num2cell), the
%   runs one after the other. pairsweep's error is raised as it is; workers
%   run it through HMMSWEEP.INTERNAL.JOB, which reports the error instead.

args = [{unpack(p1), unpack(p2)}, scalars];
if ~isempty(extra)
    perState = extra.perState * ones(size(extra.K));
    args = [args, {split(extra.logDets, extra.K), split(extra.invCovs, extra.K .* perState)}];
end
out = cell(1, 6);
[out{:}] = pairsweep(args{:});
varargout = cell(1, 6);
varargout{1} = out{1};
k2 = p2.K(:)';
runEnds = [find(k2(1:end - 1) ~= k2(2:end)), numel(k2)];
for o = 2:6
    varargout{o} = stacked(out{o}, runEnds);
end
end

function x = stacked(cells, runEnds)
% The matrices of each run of columns (all of one size), pair after pair
% with i fastest, the runs one after the other: each run's values are the
% pages of an s1-by-s2-by-s3-by-n1-by-count array.
parts = cell(1, numel(runEnds));
first = 1;
for e = 1:numel(runEnds)
    run = cells(:, first:runEnds(e));
    parts{e} = reshape(cat(4, run{:}), [], 1);
    first = runEnds(e) + 1;
end
x = vertcat(parts{:}, zeros(0, 1));
end

function set = unpack(p)
% HMM records holding exactly the values that were packed.
n = numel(p.K);
D = p.D;
states = sum(p.K);
centres = split(p.centres, D * ones(1, states));
covars = cell(1, states);
if p.readCovars
    per = D * (1 + (D - 1) * p.fullCovars);
    covars = split(p.covars, per * ones(1, states));
end
emit = num2cell(struct('centres', centres, 'covars', covars, 'nin', D));
A = split(p.A, p.K .^ 2);
prior = split(p.prior, p.K);
set = cell(1, n);
first = 0;
for h = 1:n
    K = p.K(h);
    rec.A = reshape(A{h}, K, K);
    rec.prior = prior{h};
    rec.emit = emit(first + (1:K));
    first = first + K;
    set{h} = rec;
end
end

function parts = split(values, counts)
% values cut into rows of the given lengths.
parts = mat2cell(reshape(values, 1, []), 1, counts);
end
