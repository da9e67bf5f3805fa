function rows = bench_fit(moduleDir, repeats)
%BENCH_FIT One hmmsweep.fit iteration against one seqsweep call, printed as a table.
%   bench_fit(moduleDir) times, for two workloads (K = 5, D = 2, N = 200,
%   T = 100 and K = 10, D = 10, N = 50, T = 500, full covariances; data
%   drawn from a seeded K-state HMM): one seqsweep call on the data (the
%   inputs of the E-step of a fit after 3 iterations; the mean of 10), and
%   one iteration of hmmsweep.fit (one restart, tol 0: the time of a fit
%   of 2 + M iterations less that of a fit of 2, divided by M, so the
%   k-means start cancels). Each figure is the median of repeats runs
%   (default 7); the ratio is iteration / call. A second figure, less
%   disturbed by the machine's load, times the m-code of an iteration
%   alone (a stand-in seqsweep on the path hands back stored outputs) and
%   gives (call + m-code) / call. rows = bench_fit(...) also returns them
%   (fields name, call, iteration, ratio, mcode; seconds).

if nargin < 2
    repeats = 7;
end
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'));
addpath(moduleDir);  % last added, first on the path: the modules themselves

workloads = {struct('name', 'K = 5, D = 2, N = 200, T = 100', 'K', 5, 'D', 2, 'N', 200, 'T', 100, 'M', 100), ...
             struct('name', 'K = 10, D = 10, N = 50, T = 500', 'K', 10, 'D', 10, 'N', 50, 'T', 500, 'M', 30)};
warned = warning('query', 'hmmsweep:fit:notConverged');
warning('off', 'hmmsweep:fit:notConverged');
fprintf('\n%-34s %14s %14s %8s %10s %8s\n', 'hmmsweep.fit (full covariances)', 'seqsweep ms', ...
        'iteration ms', 'ratio', 'm-code ms', 'ratio');
rows = struct('name', {}, 'call', {}, 'iteration', {}, 'ratio', {}, 'mcode', {});
for w = 1:numel(workloads)
    s = workloads{w};
    [X, args] = workload(s.K, s.D, s.N, s.T, 10 + w);
    [L, G, Xi, ll] = seqsweep(args{:});
    % The three timings side by side in every round, so that a change in
    % the machine's load falls on all of them.
    call = zeros(1, repeats);
    short = zeros(1, repeats);
    long = zeros(1, repeats);
    for r = 1:repeats
        start = tic();
        for c = 1:10
            [L, G, Xi, ll] = seqsweep(args{:});
        end
        call(r) = toc(start) / 10;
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
    row.mcode = mcode_time(X, s, repeats, {L, G, Xi, ll});
    rows(end + 1) = row;
    fprintf('%-34s %14.3f %14.3f %7.2fx %10.3f %7.2fx\n', s.name, 1000 * row.call, 1000 * row.iteration, ...
            row.ratio, 1000 * row.mcode, (row.call + row.mcode) / row.call);
end
warning(warned.state, 'hmmsweep:fit:notConverged');
fprintf(['(medians of %d runs; an iteration is one seqsweep call, the lower bound and the M-step;\n' ...
         ' m-code: an iteration with a stand-in seqsweep that returns stored outputs at once,\n' ...
         ' and (call + m-code) / call, which the machine''s load disturbs less)\n'], repeats);
end

function t = mcode_time(X, s, repeats, outputs)
% Seconds of the m-code of one iteration: the fit with a seqsweep of its
% own on the path, which hands back the outputs of a real call.
global HMMSWEEP_BENCH_OUTPUTS
HMMSWEEP_BENCH_OUTPUTS = outputs;
folder = tempname();
mkdir(folder);
file = fopen(fullfile(folder, 'seqsweep.m'), 'w');
fprintf(file, 'function [L, G, Xi, ll] = seqsweep(varargin)\n');
fprintf(file, 'global HMMSWEEP_BENCH_OUTPUTS\n[L, G, Xi, ll] = HMMSWEEP_BENCH_OUTPUTS{:};\nend\n');
fclose(file);
addpath(folder);
try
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
catch err
    rmpath(folder);
    rmdir(folder, 's');
    rethrow(err);
end
rmpath(folder);
rmdir(folder, 's');
clear global HMMSWEEP_BENCH_OUTPUTS
t = (median(long) - median(short)) / s.M;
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
h = struct('prior', ones(1, K) / K, 'A', A, 'means', means', 'covs', covs);
X = hmmsweep.sample(h, T * ones(1, N), seed);
p = getfield(hmmsweep.fit(X, K, 'restarts', 1, 'tol', 0, 'maxIter', 3), 'posterior');
lambda = zeros(1, K);
for k = 1:K
    lambda(k) = sum(psi((p.nu(k) + 1 - (1:D)) / 2)) + D * log(2) + log(det(p.W(:, :, k)));
end
initial = exp(psi(p.alpha) - psi(sum(p.alpha)));
transition = exp(bsxfun(@minus, psi(p.a), psi(sum(p.a, 2))));
args = {X, K, N, D, T, p.m', p.W, p.nu, p.beta, lambda, D / 2 * log(2 * pi), initial, transition};
end
