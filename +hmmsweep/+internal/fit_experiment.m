function res = fit_experiment(opts)
%FIT_EXPERIMENT Sample from a known 3-state HMM and fit a VB-HMM to it.
%   res = hmmsweep.internal.fit_experiment() draws, with a fixed seed,
%   N = 60 sequences of length 30 to 80 from a known 3-state HMM with 2-D
%   Gaussian emissions (HMMSWEEP.SAMPLE), fits a 3-state VB-HMM with
%   HMMSWEEP.FIT and matches the fitted states to the true ones by their
%   means: the computation of HMMSWEEP.DEMO_FIT, without printing.
%   res = hmmsweep.internal.fit_experiment(opts) passes the fields of opts
%   on to HMMSWEEP.FIT as its options (verbose, maxIter, tol, seed, priors,
%   ...) and also takes
%     dataSeed  seed of the sampling (default 6)
%     restarts  number of independent fits from seeded k-means starts; the
%               one with the highest final lower bound is kept (default 1)
%     parallel  engine for the restarts (a number of workers, a struct or
%               connections from pconnect; default: one after the other
%               here), HMMSWEEP.FIT's option engine.
%               Each restart runs whole in one worker, so it pays even
%               though each seqsweep call is light; the fits are the same,
%               bit for bit, as here.
%
%   res holds
%     truth       the generating model (prior, A, means K-by-D, covs D-by-D-by-K)
%     X, Z        the sequences and their generating states (cells)
%     fit         the result of HMMSWEEP.FIT
%     perm        fitted state perm(k) is matched to true state k
%     means, covs, A, prior   the fitted point estimates in the true order
%     meanError   largest distance between a fitted and its true mean
%     agreement   share of time steps whose most probable state (mapped to
%                 the true labels) is the generating state
%     restartBounds  final lower bound of each restart

if nargin < 1
    opts = struct();
end
dataSeed = 6;
if isfield(opts, 'dataSeed')
    dataSeed = opts.dataSeed;
    opts = rmfield(opts, 'dataSeed');
end

truth.prior = [0.5 0.3 0.2];
truth.A = [0.90 0.06 0.04
           0.05 0.90 0.05
           0.03 0.07 0.90];
truth.means = [0 0
               5 0
               2.5 4.5];
truth.covs = cat(3, [1.0 0.3; 0.3 0.5], [0.4 -0.2; -0.2 1.2], [0.8 0; 0 0.3]);
K = 3;
N = 60;

saved = rng();
rng(dataSeed);
lengths = randi([30 80], N, 1);
rng(saved);
[X, Z] = hmmsweep.sample(truth, lengths, dataSeed);

% One fit, or the best of independent restarts, on an engine if one is given.
if ~isfield(opts, 'restarts')
    opts.restarts = 1;
end
if isfield(opts, 'parallel')
    opts.engine = opts.parallel;
    opts = rmfield(opts, 'parallel');
end
fit = hmmsweep.fit(X, K, opts);
restartBounds = [fit.selection.bound];

% Match fitted states to true states by their means (all permutations).
P = perms(1:K);
cost = zeros(size(P, 1), 1);
for p = 1:size(P, 1)
    diffs = fit.means(P(p, :), :) - truth.means;
    cost(p) = sum(sqrt(sum(diffs .^ 2, 2)));
end
[~, best] = min(cost);
perm = P(best, :);
toTrue = zeros(1, K);
toTrue(perm) = 1:K;

res.truth = truth;
res.X = X;
res.Z = Z;
res.fit = fit;
res.perm = perm;
res.means = fit.means(perm, :);
res.covs = fit.covs(:, :, perm);
res.A = fit.A(perm, perm);
res.prior = fit.prior(perm);
res.meanError = max(sqrt(sum((res.means - truth.means) .^ 2, 2)));
states = cat(1, fit.states{:});
res.agreement = mean(toTrue(states)' == cat(1, Z{:}));
res.restartBounds = restartBounds;
end
