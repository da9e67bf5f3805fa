function rows = bench_setup(moduleDir, repeats)
%BENCH_SETUP The set-up of an hmmsweep.fit run against one seqsweep call.
%   bench_setup(moduleDir) times, for two workloads (K = 5, D = 2, N = 200,
%   T = 100 and K = 10, D = 10, N = 50, T = 500, full covariances; data
%   drawn from a seeded K-state HMM), with the modules in moduleDir:
%     call     one seqsweep call on the data (the mean of 10)
%     run      the set-up of a run (hmmsweep.internal.vbrun: the stacked
%              statistics, the k-means++ start, the first M-step): a run
%              of 1 iteration less one iteration, an iteration being
%              (run of 1 + M iterations - run of 1) / M, tol 0
%     fit      the same for a whole hmmsweep.fit call of one restart (the
%              checks of the data, the centring and the priors, the run's
%              set-up, the model put together at the end)
%   each the median of repeats rounds (default 7; a round times all of
%   them, so that the machine's load falls on all), and the set-ups in
%   seqsweep calls. rows = bench_setup(...) also returns them (fields
%   name, call, iteration, run, fit; seconds).

if nargin < 2
    repeats = 7;
end
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'));
addpath(moduleDir);  % last added, first on the path: the modules themselves

workloads = {struct('name', 'K = 5, D = 2, N = 200, T = 100', 'K', 5, 'D', 2, 'N', 200, 'T', 100, 'M', 20), ...
             struct('name', 'K = 10, D = 10, N = 50, T = 500', 'K', 10, 'D', 10, 'N', 50, 'T', 500, 'M', 5)};
warned = warning('query', 'hmmsweep:fit:notConverged');
warning('off', 'hmmsweep:fit:notConverged');
fprintf('\n%-32s %11s %12s %16s %16s\n', 'set-up (full covariances)', 'seqsweep ms', 'iteration ms', ...
        'run set-up ms', 'fit set-up ms');
rows = struct('name', {}, 'call', {}, 'iteration', {}, 'run', {}, 'fit', {});
for w = 1:numel(workloads)
    s = workloads{w};
    [X, args, data, pr] = workload(s.K, s.D, s.N, s.T, 10 + w);
    one = struct('maxIter', 1, 'tol', 0);
    more = struct('maxIter', 1 + s.M, 'tol', 0);
    call = zeros(1, repeats);
    run1 = zeros(1, repeats);
    runM = zeros(1, repeats);
    fit1 = zeros(1, repeats);
    for r = 1:repeats
        start = tic();
        for c = 1:10
            [L, G, Xi, ll] = seqsweep(args{:});
        end
        call(r) = toc(start) / 10;
        start = tic();
        hmmsweep.internal.vbrun(data, s.K, r, pr, one);
        run1(r) = toc(start);
        start = tic();
        hmmsweep.internal.vbrun(data, s.K, r, pr, more);
        runM(r) = toc(start);
        start = tic();
        hmmsweep.fit(X, s.K, 'restarts', 1, 'seed', r, 'tol', 0, 'maxIter', 1);
        fit1(r) = toc(start);
    end
    row.name = s.name;
    row.call = median(call);
    row.iteration = (median(runM) - median(run1)) / s.M;
    row.run = median(run1) - row.iteration;
    row.fit = median(fit1) - row.iteration;
    rows(end + 1) = row;
    fprintf('%-32s %11.3f %12.3f %8.3f (%4.1fx) %8.3f (%4.1fx)\n', s.name, 1000 * row.call, ...
            1000 * row.iteration, 1000 * row.run, row.run / row.call, 1000 * row.fit, row.fit / row.call);
end
warning(warned.state, 'hmmsweep:fit:notConverged');
fprintf(['(medians of %d rounds; set-up: a run or fit of one iteration less one iteration;\n' ...
         ' in brackets, in seqsweep calls)\n'], repeats);
end

function [X, args, data, pr] = workload(K, D, N, T, seed)
% N sequences of T steps from a K-state HMM with well-apart means; the
% seqsweep inputs of the E-step of a fit on them after 3 iterations; the
% data and priors of a run as hmmsweep.fit hands them over (centred data,
% the default priors).
[X, args] = fit_workload(K, D, N, T, seed);
Xcat = cat(1, X{:});
centre = mean(Xcat, 1);
seqs = cell(1, N);
for n = 1:N
    seqs{n} = bsxfun(@minus, X{n}, centre);
end
data = struct('seqs', {seqs}, 'lengths', T * ones(1, N), 'cov', 'full');
C = cov(bsxfun(@minus, Xcat, centre));
pr = struct('alpha0', 1, 'a0', 1, 'beta0', 1, 'nu0', D + 1, 'm0', zeros(D, 1), 'W0inv', (D + 1) * C);
end
