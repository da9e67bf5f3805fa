function rows = bench_fit(moduleDir, repeats)
%BENCH_FIT One hmmsweep.fit iteration against one seqsweep call, printed as a table.
%   bench_fit(moduleDir) times, for two workloads (K = 5, D = 2, N = 200,
%   T = 100 and K = 10, D = 10, N = 50, T = 500, full covariances; data
%   drawn from a seeded K-state HMM): one seqsweep call on the data (the
%   inputs of the E-step of a fit after 3 iterations), and
%   one iteration of hmmsweep.fit (one restart, tol 0: the time of a fit
%   of 2 + M iterations less that of a fit of 2, divided by M, so the
%   k-means start cancels). Each figure is the median of repeats runs
%   (default 7); the ratio is iteration / call. rows = bench_fit(...)
%   also returns them (fields name, call, iteration, ratio; seconds).

if nargin < 2
    repeats = 7;
end
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'));
addpath(moduleDir);  % last added, first on the path: the modules themselves

workloads = {struct('name', 'K = 5, D = 2, N = 200, T = 100', 'K', 5, 'D', 2, 'N', 200, 'T', 100, 'M', 20), ...
             struct('name', 'K = 10, D = 10, N = 50, T = 500', 'K', 10, 'D', 10, 'N', 50, 'T', 500, 'M', 10)};
warned = warning('query', 'hmmsweep:fit:notConverged');
warning('off', 'hmmsweep:fit:notConverged');
fprintf('\n%-34s %14s %14s %8s\n', 'hmmsweep.fit (full covariances)', 'seqsweep ms', 'iteration ms', 'ratio');
rows = struct('name', {}, 'call', {}, 'iteration', {}, 'ratio', {});
for w = 1:numel(workloads)
    s = workloads{w};
    [X, args] = workload(s.K, s.D, s.N, s.T, 10 + w);
    call = zeros(1, repeats);
    [L, G, Xi, ll] = seqsweep(args{:});
    for r = 1:repeats
        start = tic();
        [L, G, Xi, ll] = seqsweep(args{:});
        call(r) = toc(start);
    end
    short = zeros(1, repeats);
    long = zeros(1, repeats);
    for r = 1:repeats
        start = tic();
        hmmsweep.fit(X, s.K, 'restarts', 1, 'tol', 0, 'maxIter', 2);
        short(r) = toc(start);
        start = tic();
        hmmsweep.fit(X, s.K, 'restarts', 1, 'tol', 0, 'maxIter', 2 + s.M);
        long(r) = toc(start);
    end
    row.name = s.name;
    row.call = median(call);
    row.iteration = (median(long) - median(short)) / s.M;
    row.ratio = row.iteration / row.call;
    rows(end + 1) = row;
    fprintf('%-34s %14.3f %14.3f %7.2fx\n', s.name, 1000 * row.call, 1000 * row.iteration, row.ratio);
end
warning(warned.state, 'hmmsweep:fit:notConverged');
fprintf('(medians of %d runs; an iteration is one seqsweep call, the lower bound and the M-step)\n', repeats);
end

function [X, args] = workload(K, D, N, T, seed)
% N sequences of T steps from a K-state HMM with well-apart means, and the
% seqsweep inputs of the E-step of a fit on them after 3 iterations.
rng(seed);
means = 4 * randn(D, K);
covs = zeros(D, D, K);
for k = 1:K
    R = randn(D, D) / sqrt(D);
    covs(:, :, k) = R * R' + eye(D);
end
A = 0.8 * eye(K) + 0.2 * rand(K, K) / K;
A = bsxfun(@rdivide, A, sum(A, 2));
h = struct('prior', ones(1, K) / K, 'A', A, 'means', means, 'covs', covs);
X = hmmsweep.sample(h, T * ones(1, N), seed);
p = getfield(hmmsweep.fit(X, K, 'restarts', 1, 'tol', 0, 'maxIter', 3), 'posterior');
lambda = zeros(1, K);
for k = 1:K
    lambda(k) = sum(psi((p.nu(k) + 1 - (1:D)) / 2)) + D * log(2) + log(det(p.W(:, :, k)));
end
initial = exp(psi(p.alpha) - psi(sum(p.alpha)));
transition = exp(bsxfun(@minus, psi(p.a), psi(sum(p.a, 2))));
args = {X, K, N, D, T, p.m, p.W, p.nu, p.beta, lambda, D / 2 * log(2 * pi), initial, transition};
end
