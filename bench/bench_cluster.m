function ratios = bench_cluster(moduleDir)
%BENCH_CLUSTER hmmsweep.cluster per iteration, as users call it, against its pairsweep call.
%   ratios = bench_cluster(moduleDir) times, with the pairsweep module in
%   moduleDir, on 20 seeded HMMs (K = 3, D = 2) clustered into 2 groups
%   over virtual sequences of T = 10 steps, in both covariance forms, side
%   by side in every round: one pairsweep call of the 20 models against 2
%   centres (what every iteration makes) in our standalone host (kernel:
%   bench_call of the build moduleDir belongs to) and in Octave (call, each
%   call's outputs assigned over the last one's), and a whole
%   hmmsweep.cluster of 40 iterations (one restart, tol 0: its checks, its
%   start and every iteration) divided by its iterations. Prints the median
%   of 9 rounds with its range, and the ratios iteration / call and
%   iteration / kernel from each round; returns the ratios iteration / call
%   (diag, full).

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep'), here);
addpath(moduleDir);  % last added, first on the path: the modules themselves
fprintf('pairsweep: %s\n', which('pairsweep'));
[benchCall, moduleFile] = host_files(moduleDir, 'pairsweep');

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

fprintf('\nhmmsweep.cluster (20 HMMs, 2 groups, T = 10), ms: median [min max]\n');
fprintf('%-6s %-22s %-22s %-22s %-18s %s\n', 'form', 'kernel (host)', 'call (Octave)', ...
        'iteration', 'iteration / call', 'iteration / kernel');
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
    tKernel = nan(1, runs);
    tCall = zeros(1, runs);
    tIter = zeros(1, runs);
    for r = 1:runs
        % One round of each, side by side, so that all see the same load.
        k = bench_inputs(benchCall, moduleFile, args, 6, 1, calls);
        if ~isempty(k)
            tKernel(r) = k / 1000;
        end
        start = tic();
        for c = 1:calls
            [out{:}] = pairsweep(args{:});
        end
        tCall(r) = toc(start) / calls;
        start = tic();
        result = hmmsweep.cluster(models, 2, 'form', forms{f}, 'maxIter', iterations, 'tol', 0, ...
                                  'restarts', 1);
        tIter(r) = toc(start) / result.iterations;
    end
    ratios(f) = median(tIter ./ tCall);
    fprintf('%-6s %-22s %-22s %-22s %-18s %s\n', forms{f}, range_text(1000 * tKernel), ...
            range_text(1000 * tCall), range_text(1000 * tIter), ratio_text(tIter ./ tCall), ...
            ratio_text(tIter ./ tKernel));
end
fprintf(['(%d rounds; an iteration is one pairsweep call, the E-step and the M-step, and its share\n' ...
         ' of the set-up; kernel: NaN where bench_call is not built)\n'], runs);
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
