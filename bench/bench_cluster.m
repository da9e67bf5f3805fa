function ratios = bench_cluster(moduleDir)
%BENCH_CLUSTER One hmmsweep.cluster iteration against one pairsweep call.
%   ratios = bench_cluster(moduleDir) times, with the pairsweep module in
%   moduleDir, on 20 seeded HMMs (K = 3, D = 2) clustered into 2 groups
%   over virtual sequences of T = 10 steps, in both covariance forms: one
%   pairsweep call of the 20 models against 2 centres (what every
%   iteration makes), and one iteration of hmmsweep.cluster (the time of a
%   run of 41 iterations less that of a run of 1, over 40: the pairsweep
%   call, the E-step and the M-step). Prints the median of 9 rounds of
%   each (a round times both, one after the other) and their ratio, and
%   returns the ratios (diag, full).

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep'));
addpath(moduleDir);  % last added, first on the path: the modules themselves
fprintf('pairsweep: %s\n', which('pairsweep'));

rng(7);
K = 3;
D = 2;
N = 20;
models = cell(1, N);
for i = 1:N
    A = 0.6 * eye(K) + 0.4 * rand(K);
    emit = cell(1, K);
    for k = 1:K
        emit{k} = struct('centres', 3 * (i > N / 2) + [k, 0] + 0.25 * randn(1, D), ...
                         'covars', 0.15 + 0.3 * rand(1, D), 'nin', D);
    end
    models{i} = struct('A', bsxfun(@rdivide, A, sum(A, 2)), 'prior', ones(1, K) / K, 'emit', {emit});
end

fprintf('\n%-6s %16s %16s %8s\n', 'form', 'pairsweep ms', 'iteration ms', 'ratio');
forms = {'diag', 'full'};
ratios = zeros(1, 2);
runs = 9;
state = warning('off', 'hmmsweep:cluster:notConverged');
restore = onCleanup(@() warning(state));
for f = 1:2
    full = strcmp(forms{f}, 'full');
    groups = hmmsweep.cluster(models, 2, 'form', forms{f}, 'maxIter', 5);
    first = cellfun(@(m) converted(m, full), models, 'UniformOutput', false);
    args = {first, groups.centres, 10, 1, K, K};
    if full
        [logDets, invCovs] = inverses(groups.centres);
        args = [args, {logDets, invCovs}];
    end
    out = cell(1, 6);
    calls = 40;
    iterations = 40;
    tCall = zeros(1, runs);
    tIter = zeros(1, runs);
    for r = 1:runs
        % One round of each, side by side, so that both see the same load.
        start = tic();
        for c = 1:calls
            [out{:}] = pairsweep(args{:});
        end
        tCall(r) = toc(start) / calls;
        start = tic();
        hmmsweep.cluster(models, 2, 'form', forms{f}, 'maxIter', 1, 'tol', 0);
        one = toc(start);
        start = tic();
        hmmsweep.cluster(models, 2, 'form', forms{f}, 'maxIter', iterations + 1, 'tol', 0);
        tIter(r) = (toc(start) - one) / iterations;
    end
    ratios(f) = median(tIter) / median(tCall);
    fprintf('%-6s %16.3f %16.3f %8.2f\n', forms{f}, 1000 * median(tCall), 1000 * median(tIter), ratios(f));
end
end

function r = converted(m, full)
% The record in the form's covariances.
r = m;
if full
    for k = 1:numel(r.emit)
        r.emit{k}.covars = diag(r.emit{k}.covars);
    end
end
end

function [logDets, invCovs] = inverses(records)
n = numel(records);
logDets = cell(1, n);
invCovs = cell(1, n);
for j = 1:n
    K = numel(records{j}.emit);
    D = records{j}.emit{1}.nin;
    logDets{j} = zeros(1, K);
    invCovs{j} = zeros(D, D, K);
    for b = 1:K
        S = records{j}.emit{b}.covars;
        logDets{j}(b) = log(det(S));
        invCovs{j}(:, :, b) = inv(S);
    end
end
end
