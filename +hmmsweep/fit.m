function model = fit(X, K, varargin)
%FIT Variational-Bayes fit of a Gaussian HMM, choosing the number of states.
%   model = hmmsweep.fit(X, K) fits a hidden Markov model with K states and
%   Gaussian emissions (full covariances) to the sequences X by
%   variational Bayes, from 5 seeded k-means starts, and returns the fit
%   with the highest variational lower bound.
%   model = hmmsweep.fit(X, K, name, value, ...) or
%   model = hmmsweep.fit(X, K, opts) takes options (below) as name-value
%   pairs or as the fields of one struct.
%
%   Inputs
%     X    a cell of sequences, each a T_n-by-D real double matrix (one
%          observation per row, at least one row, no NaN or Inf, the same
%          D for all), or one such matrix (a single sequence)
%     K    the number of states, or a vector of candidates: every candidate
%          is fitted from 'restarts' starts and the run with the highest
%          final lower bound wins, over all candidates and restarts. Each K
%          must be a whole number from 1 to the number of steps in X.
%
%   The model: a Dirichlet prior on the initial weights (concentration
%   alpha0) and on every row of the transition matrix (a0); a Normal-Wishart
%   prior on every state's mean and precision (mean m0, mean-precision
%   scale beta0, degrees of freedom nu0, scale matrix W0), or, with 'cov',
%   'diag', independent Gamma precisions per dimension (shape nu0/2, rate
%   1/(2*W0(d,d))) with the same Normal prior on the mean. Each iteration
%   is one seqsweep call (the E-step under the expected log-parameters)
%   and the conjugate updates of the posteriors (the M-step); a run stops
%   when the lower bound changes by less than tol times its magnitude, or
%   after maxIter iterations. The lower bound never decreases.
%
%   Options (defaults in brackets)
%     restarts  starts per candidate K [5]. Restart r of candidate K
%               starts from k-means++ labels drawn after
%               rng(mod(seed + 7919*(r-1) + 104729*(K-1), 2^32)): the same
%               call gives the same fit. The caller's random generator is
%               left as it was.
%     seed      base seed, a whole number below 2^32 [1]
%     maxIter   iteration limit of a run [300]
%     tol       relative change of the lower bound that ends a run [1e-9]
%     cov       'full' or 'diag' ['full']
%     alpha0    Dirichlet concentration of the initial weights [1]
%     a0        Dirichlet concentration of each transition row [1]
%     beta0     mean-precision scale of the prior [1]
%     nu0       degrees of freedom, above D - 1 ('diag': above 0) [D + 1]
%     m0        prior mean, D values [the mean of all observations]
%     W0        prior scale, D-by-D symmetric positive definite ('diag': D
%               positive values or a matrix whose diagonal is read)
%               [inv(nu0 * C), C the covariance of all observations, or
%               its diagonal for 'diag']
%     verbose   print one line per run: K, restart, iterations, final
%               lower bound, seconds [false]
%     engine    run the fits (candidates x restarts) in parallel: the first
%               input of seqsweep_parallel (a number of local workers,
%               connections from pconnect, or a struct, see
%               HMMSWEEP_ENGINE; needs seqsweep/ on the path). Each run is
%               one job, whole on one worker; the result is the same, bit
%               for bit, as without an engine [none: one after the other]
%
%   Output: a struct with the point estimates
%     K, D, cov     the chosen number of states, the dimension, the form
%     prior         1-by-K initial probabilities (the posterior means)
%     A             K-by-K transition probabilities, rows summing to 1
%     means         D-by-K state means
%     covs          D-by-D-by-K covariances, the inverses of the expected
%                   precisions (diagonal matrices for 'diag')
%   the variational posterior of the chosen run
%     posterior     alpha (1-by-K), a (K-by-K), beta (K-by-1), m (D-by-K)
%                   and, 'full', W (D-by-D-by-K) and nu (K-by-1) (Wishart:
%                   E[precision] = nu*W), or, 'diag', shape (K-by-1) and
%                   rate (D-by-K) (Gamma: E[precision] = shape/rate)
%     bound         the lower bound of every iteration of the chosen run
%     logLik        the E-step's total log-likelihood of every iteration
%                   (under the expected log-parameters)
%     iterations, converged   of the chosen run
%     restart, seed the chosen run's restart and the seed it used
%     gamma         1-by-N cell, the state posteriors (T_n-by-K) of the
%                   training sequences at the last E-step
%     states        1-by-N cell, the most probable state of every step
%                   (T_n-by-1) by gamma
%     selection     1-by-R struct array, one element per run in the order
%                   run (candidates ascending, then restarts): K, restart,
%                   seed, bound (final), iterations, converged
%     options       the options as used (nu0, m0, W0 filled in)
%   hmmsweep.score, posteriors, decode and sample take the model.
%
%   Errors and warnings (identifiers hmmsweep:fit:...)
%     unknownOption   a name that is not an option (the message lists them)
%     invalidOption   an option of the wrong type, size or range, or a bad
%                     engine (the message names it and lists the options)
%     invalidData     X not as described above; or, without W0, data whose
%                     covariance is singular or nearly so (a constant
%                     dimension, fewer steps than D + 1)
%     invalidK        K not whole numbers of at least 1, or above the number
%                     of steps
%     notConverged    (warning, once per call) runs that stopped at maxIter,
%                     with their number
%
%   Example
%     model = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0.1 0 0.9], ...
%                    'means', [0 4 8; 0 4 0], 'covs', repmat(eye(2), [1 1 3]));
%     X = hmmsweep.sample(model, 100 * ones(1, 20), 3);
%     fit = hmmsweep.fit(X, 1:4, 'restarts', 3);
%     fit.K                              % 3
%     [[fit.selection.K]; [fit.selection.bound]]
%
%   See also HMMSWEEP.SCORE, HMMSWEEP.POSTERIORS, HMMSWEEP.DECODE,
%   HMMSWEEP.SAMPLE, SEQSWEEP.

optionTable = {'restarts', 5, 'count'; 'seed', 1, 'whole'; 'maxIter', 300, 'count'; ...
        'tol', 1e-9, 'nonneg'; 'cov', 'full', {'full', 'diag'}; 'alpha0', 1, 'positive'; ...
        'a0', 1, 'positive'; 'beta0', 1, 'positive'; 'nu0', [], 'any'; 'm0', [], 'vector'; ...
        'W0', [], 'matrix'; 'verbose', false, 'logical'; 'engine', [], 'any'};
if nargin < 2
    error('hmmsweep:fit:invalidK', 'fit: call as hmmsweep.fit(X, K, ...) with K the number of states.');
end
opts = hmmsweep.internal.options('fit', optionTable, varargin);
valid = sprintf('%s, ', optionTable{:, 1});
valid = valid(1:end - 2);
[X, lengths] = hmmsweep.internal.sequences('fit', X);
D = size(X{1}, 2);
Ttot = sum(lengths);
candidates = checked_K(K, Ttot);
if opts.seed >= 2 ^ 32
    refuse('seed', 'a whole number below 2^32', valid);
end
if opts.maxIter > flintmax
    refuse('maxIter', 'a whole number of at most flintmax = 2^53 (iterations a double counts)', valid);
end
isFull = strcmp(opts.cov, 'full');

% Centred coordinates: the data's mean is the origin of the fit.
Xcat = cat(1, X{:});
centre = sum(Xcat, 1) / Ttot;
seqs = cell(1, numel(X));
for n = 1:numel(X)
    seqs{n} = bsxfun(@minus, X{n}, centre);
end
data = struct('seqs', {seqs}, 'lengths', lengths, 'cov', opts.cov);
[pr, opts] = priors(opts, bsxfun(@minus, Xcat, centre), centre, D, isFull, valid);
settings = struct('maxIter', opts.maxIter, 'tol', opts.tol);

% One run per candidate and restart, each from its own seed. Without an
% engine the records grow as the runs happen and only the best run so far
% is kept: restarts is a count of work, not a size to allocate.
R = opts.restarts;
runs = numel(candidates) * R;
if runs > 2 ^ 31 - 1
    refuse('restarts', sprintf('at most %d runs in all (candidates times restarts)', 2 ^ 31 - 1), valid);
end
selection = struct('K', {}, 'restart', {}, 'seed', {}, 'bound', {}, 'iterations', {}, 'converged', {});
if isempty(opts.engine)
    best = 0;
    for j = 1:runs
        [job, selection(j)] = run_job(j, candidates, R, opts.seed, data, pr, settings);
        run = hmmsweep.internal.vbrun(job{:});
        report(opts.verbose, selection(j), R, run);
        [selection(j), final] = tally(selection(j), run);
        if best == 0 || final > bestFinal
            best = j;
            bestFinal = final;
            bestRun = run;
        end
    end
else
    jobs = cell(1, runs);
    for j = 1:runs
        [jobs{j}, selection(j)] = run_job(j, candidates, R, opts.seed, data, pr, settings);
    end
    results = hmmsweep_map(engine(opts.engine, valid), @hmmsweep.internal.vbrun, jobs);
    for j = 1:runs
        report(opts.verbose, selection(j), R, results{j});
    end
    finals = -Inf(1, runs);
    for j = 1:runs
        [selection(j), finals(j)] = tally(selection(j), results{j});
    end
    [~, best] = max(finals);
    bestRun = results{best};
end
stalled = ~[selection.converged];
if any(stalled)
    perK = '';
    for c = candidates
        count = sum(stalled & [selection.K] == c);
        if count > 0
            perK = sprintf('%s, %d with K = %d', perK, count, c);
        end
    end
    warning('hmmsweep:fit:notConverged', ...
            'fit: %d of %d runs stopped at maxIter = %d without converging (tol = %g): %s.', ...
            sum(stalled), runs, opts.maxIter, opts.tol, perK(3:end));
end
model = assemble(bestRun, selection(best), centre, lengths, D, opts);
model.selection = selection;
model.options = opts;
end

function model = assemble(run, chosen, centre, lengths, D, opts)
% The point estimates and the posterior of a run, in the data's coordinates.
post = run.post;
K = chosen.K;
model.K = K;
model.D = D;
model.cov = opts.cov;
model.prior = post.alpha / sum(post.alpha);
model.A = bsxfun(@rdivide, post.a, sum(post.a, 2));
model.means = bsxfun(@plus, post.m, centre');
model.covs = zeros(D, D, K);
posterior = struct('alpha', post.alpha, 'a', post.a, 'beta', post.beta, 'm', model.means);
if strcmp(opts.cov, 'full')
    for k = 1:K
        model.covs(:, :, k) = post.Winv(:, :, k) / post.nu(k);
    end
    posterior.W = post.W;
    posterior.nu = post.nu;
else
    for k = 1:K
        model.covs(:, :, k) = diag(post.winv(:, k) / post.nu(k));
    end
    posterior.shape = post.nu / 2;
    posterior.rate = post.winv / 2;
end
model.posterior = posterior;
model.bound = run.bound;
model.logLik = run.logLik;
model.iterations = run.iterations;
model.converged = run.converged;
model.restart = chosen.restart;
model.seed = chosen.seed;
N = numel(lengths);
byStep = permute(run.gamma, [3 1 2]);  % maxT-by-K-by-N
model.gamma = cell(1, N);
model.states = cell(1, N);
for n = 1:N
    model.gamma{n} = byStep(1:lengths(n), :, n);
    [~, model.states{n}] = max(model.gamma{n}, [], 2);
end
end

function [pr, opts] = priors(opts, centred, centre, D, isFull, valid)
% The priors in centred coordinates, and the options as used.
if isempty(opts.nu0)
    opts.nu0 = D + 1;
end
least = 0;
what = 'a finite real number above 0';
if isFull
    least = D - 1;
    what = sprintf('a finite real number above D - 1 = %d', D - 1);
end
nu0 = opts.nu0;
if ~(isnumeric(nu0) && isreal(nu0) && isscalar(nu0) && isfinite(nu0) && nu0 > least)
    refuse('nu0', what, valid);
end
opts.nu0 = double(nu0);
if isempty(opts.m0)
    opts.m0 = centre';
elseif numel(opts.m0) ~= D
    refuse('m0', sprintf('a vector of D = %d values', D), valid);
end
opts.m0 = opts.m0(:);
if isempty(opts.W0)
    C = (centred' * centred) / max(size(centred, 1) - 1, 1);
    if ~isFull
        C = diag(diag(C));
    end
    if ~all(isfinite(C(:)))
        error('hmmsweep:fit:invalidData', ['fit: the covariance of the observations overflows ' ...
              '(values beyond about 1e154 in magnitude): scale the data.']);
    end
    [~, p] = chol(C);
    if p ~= 0 || size(centred, 1) < 2 || rcond(C) < D * eps
        error('hmmsweep:fit:invalidData', ['fit: the covariance of the observations is singular ' ...
              'or nearly so (a constant dimension, too few steps, or dimensions that move ' ...
              'together): give the prior scale W0.']);
    end
    W0inv = opts.nu0 * C;
    opts.W0 = inv(W0inv);
else
    W0 = opts.W0;
    if isFull
        ok = isequal(size(W0), [D D]) && max(max(abs(W0 - W0'))) <= 1e-10 * max(abs(W0(:)));
        if ok
            [R, p] = chol((W0 + W0') / 2);
            ok = p == 0;
        end
        if ~ok
            refuse('W0', sprintf('a %d-by-%d symmetric positive definite matrix', D, D), valid);
        end
        W0inv = R \ (R' \ eye(D));
    else
        if isequal(size(W0), [D D])
            w = diag(W0);
        elseif isvector(W0) && numel(W0) == D
            w = W0(:);
        else
            w = [];
        end
        if isempty(w) || any(w <= 0)
            refuse('W0', sprintf('%d positive values or a %d-by-%d matrix with a positive diagonal', ...
                                 D, D, D), valid);
        end
        opts.W0 = diag(w);
        W0inv = diag(1 ./ w);
    end
end
pr = struct('alpha0', opts.alpha0, 'a0', opts.a0, 'beta0', opts.beta0, 'nu0', opts.nu0, ...
            'm0', opts.m0 - centre', 'W0inv', W0inv);
end

function candidates = checked_K(K, Ttot)
if ~(isnumeric(K) && isreal(K) && ~issparse(K) && ~isempty(K) && isvector(K) ...
     && all(isfinite(K)) && all(K == round(K)) && all(K >= 1))
    error('hmmsweep:fit:invalidK', ...
          'fit: K must be a number of states or a vector of them (whole numbers of at least 1).');
end
candidates = unique(double(K(:)'));
if candidates(end) > Ttot
    error('hmmsweep:fit:invalidK', 'fit: K = %d exceeds the %d steps of the data.', ...
          candidates(end), Ttot);
end
end

function e = engine(choice, valid)
% The parallel engine of option 'engine'; one worker runs here.
if ~exist('hmmsweep_engine', 'file')
    refuse('engine', 'usable: hmmsweep_engine (in seqsweep/) is not on the path', valid);
end
try
    e = hmmsweep_engine(choice);
catch err
    error('hmmsweep:fit:invalidOption', 'fit: option ''engine'': %s; valid options: %s.', ...
          err.message, valid);
end
if any(strcmp(e.engine, {'parcellfun', 'parfor'})) && e.workers < 2
    e.engine = 'serial';
end
end

function [job, s] = run_job(j, candidates, R, seed0, data, pr, settings)
% Run j: candidate ceil(j / R), restart the rest, and its seed.
c = floor((j - 1) / R) + 1;
r = j - (c - 1) * R;
seed = mod(seed0 + 7919 * (r - 1) + 104729 * (candidates(c) - 1), 2 ^ 32);
s = struct('K', candidates(c), 'restart', r, 'seed', seed, 'bound', [], 'iterations', [], ...
           'converged', []);
job = {data, candidates(c), seed, pr, settings};
end

function [s, final] = tally(s, run)
% A run's record, and its final bound for the choice (-Inf for NaN).
if ~isempty(run.error)
    rethrow(run.error);
end
s.bound = run.bound(end);
s.iterations = run.iterations;
s.converged = run.converged;
final = -Inf;
if ~isnan(run.bound(end))
    final = run.bound(end);
end
end

function report(verbose, s, R, run)
if ~verbose || ~isempty(run.error)
    return;
end
state = '';
if ~run.converged
    state = ' (not converged)';
end
fprintf('fit: K = %d, restart %d of %d: %d iterations%s, lower bound %.10g, %.2f s\n', ...
        s.K, s.restart, R, run.iterations, state, run.bound(end), run.seconds);
end

function refuse(name, what, valid)
error('hmmsweep:fit:invalidOption', 'fit: option ''%s'' must be %s; valid options: %s.', ...
      name, what, valid);
end

%!shared h
%! % Three states with means 6 standard deviations apart, sticky transitions.
%! h = struct('prior', [0.5 0.3 0.2], 'A', [0.90 0.06 0.04; 0.05 0.90 0.05; 0.03 0.07 0.90], ...
%!            'means', [0 6 3; 0 0 6], ...
%!            'covs', cat(3, [0.5 0.1; 0.1 0.4], 0.5 * eye(2), [0.4 -0.1; -0.1 0.5]));
%!test
%! % The bound chooses the generating K; the same call gives the same fit.
%! X = hmmsweep.sample(h, 60 * ones(1, 20), 4);
%! model = hmmsweep.fit(X, 1:5, 'restarts', 2);
%! assert(model.K, 3);
%! s = model.selection;
%! assert([s.K], kron(1:5, [1 1]));
%! assert(model.bound(end), max([s.bound]));
%! assert(size(model.means), [2 3]);
%! assert(sum(model.prior), 1, 1e-12);
%! assert(sum(model.A, 2), ones(3, 1), 1e-12);
%! assert(isequal(hmmsweep.fit(X, 1:5, 'restarts', 2), model));
%!test
%! % The lower bound never decreases, in either covariance form.
%! X = hmmsweep.sample(h, [80 50 120 30], 8);
%! for form = {'full', 'diag'}
%!   model = hmmsweep.fit(X, 4, 'restarts', 1, 'cov', form{1}, 'tol', 1e-12);
%!   drops = -diff(model.bound);
%!   assert(all(drops <= 1e-9 * abs(model.bound(2:end))));
%!   assert(model.converged && strcmp(model.cov, form{1}));
%! end
%!warning id=hmmsweep:fit:notConverged
%! X = hmmsweep.sample(h, [40 40], 2);
%! hmmsweep.fit(X, 1:2, 'restarts', 2, 'maxIter', 2, 'tol', 0);
%!error id=hmmsweep:fit:unknownOption hmmsweep.fit(hmmsweep.sample(h, [20 30], 1), 2, 'restart', 2)
%!error id=hmmsweep:fit:invalidOption hmmsweep.fit(hmmsweep.sample(h, [20 30], 1), 2, 'cov', 'spherical')
%!error id=hmmsweep:fit:invalidOption hmmsweep.fit(hmmsweep.sample(h, [20 30], 1), 2, 'restarts', 0)
%!error id=hmmsweep:fit:invalidData hmmsweep.fit({ones(5, 2)}, 2)
%!error id=hmmsweep:fit:invalidK hmmsweep.fit(hmmsweep.sample(h, [20 30], 1), 0)
%!demo
%! % Sequences from a 3-state HMM, candidates K = 1 to 4: the lower bound
%! % chooses 3. The picture: the data by decoded state with the fitted
%! % 2-sigma ellipses, the transition matrix and the bound per iteration.
%! truth = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0.1 0 0.9], ...
%!                'means', [0 4 8; 0 4 0], 'covs', repmat(eye(2), [1 1 3]));
%! X = hmmsweep.sample(truth, 100 * ones(1, 20), 3);
%! model = hmmsweep.fit(X, 1:4, 'restarts', 3);
%! s = model.selection;
%! fprintf('K = %d, restart %d: final lower bound %.1f\n', [s.K; s.restart; s.bound]);
%! fprintf('chosen: K = %d\n', model.K);
%! fprintf('state %d: mean (%.2f, %.2f)\n', [1:model.K; model.means]);
%! hmmsweep.plot(model, X);
