function model = fit(X, K, varargin)
%FIT Fit of a Gaussian HMM by variational Bayes (or EM), choosing the number of states.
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
%          D for all), or one such matrix (a single sequence, or with
%          option 'lengths' several one after the other)
%     K    the number of states, or a vector of candidates: every candidate
%          is fitted from 'restarts' starts and the run with the highest
%          final lower bound wins, over all candidates and restarts. Each K
%          must be a whole number from 1 to the number of steps in X. With
%          option 'init', K is the start's number of states (or []).
%
%   The model: a Dirichlet prior on the initial weights (concentration
%   alpha0) and on every row of the transition matrix (a0); a Normal-Wishart
%   prior on every state's mean and precision (mean m0, mean-precision
%   scale beta0, degrees of freedom nu0, scale matrix W0), or, with 'cov',
%   'diag', independent Gamma precisions per dimension (shape nu0/2, rate
%   1/(2*W0(d,d))) with the same Normal prior on the mean; 'spherical',
%   one Gamma precision tau per state for all dimensions (tau*I; shape
%   D*nu0/2, rate sum_d 1/(2*W0(d,d))); 'tied', one Wishart precision for
%   all states (degrees of freedom nu0 + all steps), a Normal mean per
%   state. Each iteration is one seqsweep call (the E-step under the
%   expected log-parameters) and the conjugate updates of the posteriors
%   (the M-step); a run stops when the lower bound changes by less than
%   tol per observation (tol times the number of steps in X), or after
%   maxIter iterations. The lower bound never decreases. (Option
%   'method', 'ml' fits by EM instead.)
%
%   Options (defaults in brackets)
%     restarts  starts per candidate K [5; with 'init' 1]. Restart r of
%               candidate K starts from k-means++ labels drawn after
%               rng(mod(seed + 7919*(r-1) + 104729*(K-1), 2^32)): the same
%               call gives the same fit. The caller's random generator is
%               left as it was.
%     init      a model to start from: a fit, a model in its layout or an
%               HMM record [none: k-means]. The first posteriors come from
%               one forward-backward pass under its parameters; restart 1
%               starts from it as it is, restart r > 1 with its means moved
%               by draws of half a standard deviation per dimension (with
%               rng of that restart's seed).
%     update    which of 'prior', 'A', 'means', 'covs' are estimated, a
%               cell of names (hmmlearn's params) [all four]; the others
%               keep init's values (needs 'init') and enter the bound as
%               known: known weights without a Dirichlet, known means
%               without their Normal (beta = Inf), known covariances as
%               precisions Lambda = inv(Sigma) (posterior.nu = 1, W =
%               Lambda), the means' Normal then N(m, inv(beta*Lambda)).
%               Zeros of init's A stay only where a0 is 0 too.
%     seed      base seed, a whole number below 2^32 [1]
%     maxIter   iteration limit of a run [300]
%     tol       change of the lower bound ('ml': of the log-likelihood) per
%               observation that ends a run [1e-4]. Runs for K above the
%               data's empty their extra states slowly; they then stop a
%               little below where they would end (in our studies within
%               0.03 per observation), which leaves their K behind the
%               winner's; the chosen fits' held-out log-likelihood per
%               step was the same to 1e-4 as with tol 1e-9 relative
%     cov       'full', 'diag', 'spherical' or 'tied' ['full']
%     alpha0    Dirichlet concentration of the initial weights: a number
%               above 0, or (one candidate K) 1-by-K values of at least 0
%               [1]. A state of concentration 0 never starts a sequence.
%     a0        Dirichlet concentration of each transition row: a number
%               above 0, or (one K) a K-by-K matrix of values of at least
%               0, every row with a positive sum [1]. Its zeros keep those
%               transitions impossible throughout the fit (left-to-right
%               and other topologies): model.A is exactly 0 there.
%     beta0     mean-precision scale of the prior [1]
%     nu0       degrees of freedom, above D - 1 ('diag', 'spherical': above
%               0) [D + 1]
%     m0        prior mean, D values [the mean of all observations]
%     W0        prior scale, D-by-D symmetric positive definite ('diag',
%               'spherical': D positive values or a matrix whose diagonal
%               is read) [for candidate K, inv(nu0 * C / K^(2/D)), C the
%               covariance of all observations (its diagonal for 'diag'
%               and 'spherical'): a state's prior precision is centred on
%               that of one of K equal states sharing the data's spread;
%               options.W0 holds the chosen K's]. The scale widens every
%               state's covariance: state k's estimate is (inv(W0) + S_k
%               + beta0*N_k/(beta0 + N_k) * (xbar_k - m0)*(xbar_k - m0)')
%               / (nu0 + N_k), S_k the scatter of its N_k observations
%               about their mean xbar_k, so a state of few observations,
%               or far from m0, comes out wider than its data. To widen
%               less give W0 = inv(nu0 * S) with S the covariance you
%               expect of one state (a within-state covariance, for
%               example of a first fit), or a smaller beta0; a smaller S
%               also makes extra states cheaper, so K can grow
%     verbose   true (or 1): print each run as it ends: the runs done of
%               all, the time since the call began and an estimate of the
%               rest, then K, restart, iterations, final lower bound,
%               seconds; with an engine the runs go in waves of one per
%               worker and are printed as each wave ends. 2: also one line
%               per iteration of every run (from the workers, on theirs)
%               [false]
%     method    'vb' (variational Bayes, K by the lower bound, as above)
%               or 'ml' (maximum likelihood by EM: each E-step seqsweep's
%               ordinary forward-backward pass, nu = 1, W = inv(Sigma),
%               kappa = Inf, lambda = ln det inv(Sigma); each M-step the
%               weighted averages, in the form of 'cov'; a run stops when
%               the log-likelihood changes by less than tol per
%               observation; K by BIC = -2 ln L + p ln T over candidates and
%               restarts, T the steps of the data and p the free
%               parameters: K - 1 initial weights, K (K - 1) transitions,
%               K D means and the covariances' K D (D + 1) / 2 ('full'),
%               K D ('diag'), K ('spherical') or D (D + 1) / 2 ('tied');
%               a weight that a zero of alpha0 or a0 makes impossible is
%               not free (a row of A with m possible moves has m - 1),
%               nor a parameter that update holds at init's values;
%               AIC = -2 ln L + 2p reported too; the same restarts,
%               starts, engines and selection; alpha0's and a0's zeros
%               keep those weights 0, their values are not used) ['vb']
%     minVar    'ml': the floor F of the covariances, Sigma_k >= F: a
%               number v (F = v I), D values (F diagonal) or a D-by-D
%               symmetric positive definite matrix (for 'diag' and
%               'spherical' its diagonal is read, as of W0). It
%               acts only where Sigma_k - F would not be positive
%               definite: with L L' = F, the eigenvalues of
%               inv(L) Sigma_k inv(L)' below 1 are raised to 1 (for F =
%               v I: the eigenvalues below v raised to v), each variance
%               below F(d,d) ('diag'), or the variance to the largest
%               F(d,d) ('spherical'); the M-step's maximum under the
%               bound, so the log-likelihood still never decreases
%               [1e-6 times the covariance of the observations (its
%               diagonal for 'diag' and 'spherical'): a state a thousand
%               times narrower than the data in standard deviation along
%               some direction, whatever the units of each dimension.
%               Where that covariance is singular (a constant dimension,
%               dimensions that move together): 1e-6 times the variances,
%               a constant dimension's taken as the mean of the others'
%               (1 if every dimension is constant)]. On values rounded to
%               a grid of step h the likelihood rewards states on
%               repeated values at any small floor: to treat them as
%               continuous give about h^2/12, the variance of the
%               rounding
%     lengths   X is one matrix of N sequences one after the other,
%               sequence n lengths(n) rows (hmmlearn's lengths); they must
%               sum to the rows of X [none: X as above]
%     engine    run the fits (candidates x restarts) in parallel: the first
%               input of seqsweep_parallel (a number of local workers,
%               connections from pconnect, or a struct, see
%               HMMSWEEP.INTERNAL.ENGINE; one local worker runs them here).
%               Each run is one job, whole on one worker; the result is the
%               same, bit for bit, as without an engine [none: one after the
%               other]
%     keepPosteriors  keep gamma and states of the training data in the
%               model [true]; false leaves them out, which saves 8*(K+1)
%               bytes per training step in memory and in a saved model
%               (about 4 MB for 100000 steps and K = 4); hmmsweep.posteriors
%               and hmmsweep.decode compute posteriors and paths from data
%
%   Output: a struct with the point estimates
%     K, D, cov     the chosen number of states, the dimension, the form
%     method        'vb' or 'ml'
%     prior         1-by-K initial probabilities (the posterior means)
%     A             K-by-K transition probabilities, rows summing to 1
%     means         K-by-D state means, one state per row (the layout of
%                   gmdistribution's mu and hmmlearn's means_)
%     covs          the covariances, the inverses of the expected
%                   precisions, in the layout of gmdistribution's Sigma:
%                   D-by-D-by-K ('full'), 1-by-D-by-K ('diag': the
%                   variances of state k in covs(1, :, k); 'spherical':
%                   the D equal), D-by-D ('tied': one for all states)
%   the variational posterior of the chosen run
%     posterior     alpha (1-by-K), a (K-by-K), beta (K-by-1), m (K-by-D)
%                   and, 'full', W (D-by-D-by-K) and nu (K-by-1) (Wishart:
%                   E[precision] = nu*W; 'tied': one W D-by-D and nu), or,
%                   'diag', shape (K-by-1) and rate (K-by-D) (Gamma:
%                   E[precision] = shape/rate; 'spherical': rate K-by-1). A
%                   parameter held by 'update' shows its known value:
%                   alpha and a the probabilities, beta Inf for known
%                   means, nu = 1 and W = inv(covs) for known covariances
%     bound         the lower bound of every iteration of the chosen run
%     logLik        the E-step's total log-likelihood of every iteration
%                   (under the expected log-parameters)
%   'ml' has no posterior ([]) nor bound ([]): logLik is the
%   log-likelihood after every M-step, and bic and aic those of the chosen
%   run; its covs are the maximum-likelihood estimates
%     iterations, converged   of the chosen run
%     restart, seed the chosen run's restart and the seed it used
%     gamma         1-by-N cell, the state posteriors (T_n-by-K) of the
%                   training sequences at the last E-step
%     states        1-by-N cell, the most probable state of every step
%                   (T_n-by-1) by gamma (gamma and states only with
%                   keepPosteriors true)
%     selection     1-by-R struct array, one element per run in the order
%                   run (candidates ascending, then restarts): K, restart,
%                   seed, bound (final), iterations, converged, emptied
%                   (states whose posterior weight over all steps is
%                   below one observation: in effect a run with fewer
%                   states, its bound below theirs by the empty states'
%                   cost) ('ml': bound [], and logLik, bic, aic)
%     options       the options as used (nu0, m0, W0 filled in; 'ml':
%                   minVar, the default as its D-by-D matrix)
%   hmmsweep.score, posteriors, decode and sample take the model.
%
%   Errors and warnings (identifiers hmmsweep:fit:...)
%     unknownOption   a name that is not an option (the message lists them)
%     invalidOption   an option of the wrong type, size or range, or a bad
%                     engine (the message names it and lists the options)
%     invalidData     X not as described above; or, 'vb' without W0, data
%                     whose covariance is singular or nearly so (a constant
%                     dimension, fewer steps than D + 1)
%     invalidK        K not whole numbers of at least 1, or above the number
%                     of steps
%     notConverged    (warning, once per call) only when runs that stopped
%                     at maxIter can change the answer: the chosen run is
%                     one, or one's bound ('ml': -BIC) is below the chosen
%                     run's by less than it gained over the second half of
%                     its iterations (selection keeps every run's state)
%     worker          (warning) a run that failed on its worker and ran here
%     tooManyParameters  (warning) candidates K with more free parameters
%                     (K - 1 + K(K - 1) + K*D + K*D(D + 1)/2; for the last
%                     term 'diag' K*D, 'spherical' K, 'tied' D(D + 1)/2)
%                     than the T*D values of the data
%
%   Example
%     model = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0.1 0 0.9], ...
%                    'means', [0 0; 4 4; 8 0], 'covs', eye(2));
%     X = hmmsweep.sample(model, 100 * ones(1, 20), 3);
%     fit = hmmsweep.fit(X, 1:4, 'restarts', 3);
%     fit.K                              % 3
%     [[fit.selection.K]; [fit.selection.bound]]
%
%   See also HMMSWEEP.SCORE, HMMSWEEP.POSTERIORS, HMMSWEEP.DECODE,
%   HMMSWEEP.SAMPLE, SEQSWEEP.

optionTable = {'restarts', [], 'count'; 'seed', 1, 'whole'; 'maxIter', 300, 'count'; ...
        'tol', 1e-4, 'nonneg'; 'cov', 'full', {'full', 'diag', 'spherical', 'tied'}; ...
        'alpha0', 1, 'any'; 'a0', 1, 'any'; 'beta0', 1, 'positive'; 'nu0', [], 'any'; 'm0', [], 'vector'; ...
        'W0', [], 'matrix'; 'verbose', 0, 'whole'; 'engine', [], 'any'; ...
        'lengths', [], 'counts'; 'init', [], 'any'; 'update', [], 'any'; ...
        'method', 'vb', {'vb', 'ml'}; 'minVar', [], 'any'; 'keepPosteriors', true, 'logical'};
if nargin < 2
    error('hmmsweep:fit:invalidK', 'fit: call as hmmsweep.fit(X, K, ...) with K the number of states.');
end
opts = hmmsweep.internal.options('fit', optionTable, varargin);
valid = optionTable(:, 1)';
[X, lengths] = hmmsweep.internal.sequences('fit', X, [], opts.lengths);
D = size(X{1}, 2);
Ttot = sum(lengths);
[start, K, opts] = warm(opts, K, D, valid);
candidates = checked_K(K, Ttot);
if opts.seed >= 2 ^ 32
    hmmsweep.internal.refuse('fit', 'seed', 'a whole number below 2^32', valid);
end
if opts.verbose > 2
    hmmsweep.internal.refuse('fit', 'verbose', 'false (0), true (1) or 2', valid);
end
if opts.maxIter > flintmax
    hmmsweep.internal.refuse('fit', 'maxIter', 'a whole number of at most flintmax = 2^53 (iterations a double counts)', valid);
end
isFull = any(strcmp(opts.cov, {'full', 'tied'}));
opts = concentrations(opts, candidates, valid);

% Centred coordinates: the data's mean is the origin of the fit.
Xcat = cat(1, X{:});
centre = sum(Xcat, 1) / Ttot;
% Centred once: the stack for the priors and the floor, cut into the sequences.
centred = bsxfun(@minus, Xcat, centre);
seqs = reshape(mat2cell(centred, lengths, D), 1, []);
data = struct('seqs', {seqs}, 'lengths', lengths, 'cov', opts.cov);
given = ~isempty(opts.W0);
[pr, opts] = priors(opts, centred, centre, D, isFull, valid);
settings = struct('maxIter', opts.maxIter, 'tol', opts.tol, 'init', [], ...
                  'update', ismember({'prior', 'A', 'means', 'covs'}, opts.update), 'perturb', false, ...
                  'verbose', opts.verbose, 'label', '', 'method', opts.method, 'minVar', []);
isML = strcmp(opts.method, 'ml');
if isML || ~isempty(opts.minVar)
    [settings.minVar, opts] = covariance_floor(opts, centred, D, valid);
end
if ~isempty(start)
    % The start in centred coordinates, its weights normalised.
    start.means = bsxfun(@minus, start.means, centre');
    start.prior = start.prior / sum(start.prior);
    start.A = bsxfun(@rdivide, start.A, sum(start.A, 2));
    settings.init = start;
end
too_many_parameters(candidates, Ttot, D, opts.cov);

% One run per candidate and restart, each from its own seed. Without an
% engine the records grow as the runs happen: restarts is a count of work,
% not a size to allocate.
R = opts.restarts;
runs = numel(candidates) * R;
if runs > 2 ^ 31 - 1
    hmmsweep.internal.refuse('fit', 'restarts', sprintf('at most %d runs in all (candidates times restarts)', 2 ^ 31 - 1), valid);
end
selection = struct('K', {}, 'restart', {}, 'seed', {}, 'bound', {}, 'iterations', {}, 'converged', {}, ...
                   'emptied', {});
results = {};
started = tic();
if isempty(opts.engine)
    for j = 1:runs
        [job, selection(j)] = run_job(j, candidates, R, opts.seed, data, pr, settings, given);
        results{j} = hmmsweep.internal.vbrun(job{:});
        report(opts.verbose, selection(j), R, results{j}, j, runs, toc(started), isML);
    end
else
    jobs = cell(1, runs);
    for j = 1:runs
        [jobs{j}, selection(j)] = run_job(j, candidates, R, opts.seed, data, pr, settings, given);
    end
    e = hmmsweep.internal.engine(opts.engine, [], 'fit', valid);
    wave = runs;
    if opts.verbose
        % Waves of one run per worker, so that the runs are reported as the
        % waves end (the results do not depend on the waves).
        wave = max(1, e.workers);
    end
    for first = 1:wave:runs
        batch = first:min(first + wave - 1, runs);
        outputs = hmmsweep.internal.run_jobs(e, 'hmmsweep.internal.vbrun', 1, jobs(batch), ...
                                             {'hmmsweep:fit:worker', 'fit: run'});
        for b = 1:numel(batch)
            j = batch(b);
            results{j} = outputs{b}{1};
            report(opts.verbose, selection(j), R, results{j}, j, runs, toc(started), isML);
        end
    end
end
value = 'bound';
fields = {'iterations', 'converged', 'emptied'};
rank = [];
slope = 1;
if isML
    % K by BIC = -2 ln L + p ln T (AIC: + 2p), p the free parameters.
    for j = 1:runs
        if isempty(results{j}.error)
            ll = results{j}.logLik(end);
            p = estimated_parameters(selection(j).K, D, opts, settings.update);
            results{j}.bic = -2 * ll + p * log(Ttot);
            results{j}.aic = -2 * ll + 2 * p;
        end
    end
    value = 'logLik';
    fields = {'iterations', 'converged', 'emptied', 'bic', 'aic'};
    rank = @(s) -s.bic;
    slope = 2;  % -BIC = 2 ln L - p ln T
end
[best, selection] = hmmsweep.internal.best_run(results, selection, value, fields, ...
    {'hmmsweep:fit:notConverged', @(stalled, best, rivals) stalled_text(stalled, best, rivals, ...
     selection, candidates, opts)}, rank, slope);
model = assemble(results{best}, selection(best), centre, lengths, D, opts);
model.selection = selection;
if ~given
    opts.W0 = opts.W0 * selection(best).K ^ (2 / D);  % the chosen K's scale
end
model.options = opts;
end

function pr = prior_scale(pr, K, D, given)
% The default prior scale of candidate K: the covariance of all
% observations shared by K states, C / K^(2/D) (the covariance of one of
% K equal states that tile the data's spread in D dimensions), as the
% prior's expected state covariance scale.
if ~given
    pr.W0inv = pr.W0inv / K ^ (2 / D);
end
end

function model = assemble(run, chosen, centre, lengths, D, opts)
% The point estimates and the posterior of a run, in the data's coordinates.
post = run.post;
K = chosen.K;
model.K = K;
model.D = D;
model.cov = opts.cov;
model.method = opts.method;
if strcmp(opts.method, 'ml')
    % EM's estimates (hmmsweep.internal.hmm's form, centred).
    model.prior = post.prior;
    model.A = post.A;
    model.means = bsxfun(@plus, post.means, centre')';
    switch opts.cov
        case 'full'
            model.covs = post.covs;
        case 'tied'
            model.covs = post.covs(:, :, 1);
        otherwise
            model.covs = reshape(post.covs(repmat(logical(eye(D)), [1 1 K])), 1, D, K);
    end
    model.posterior = [];
    model.bound = [];
    model.logLik = run.logLik;
    model.bic = chosen.bic;
    model.aic = chosen.aic;
    model.iterations = run.iterations;
    model.converged = run.converged;
    model.restart = chosen.restart;
    model.seed = chosen.seed;
    if opts.keepPosteriors
        model = states_of(model, run, lengths);
    end
    return;
end
model.prior = post.alpha / sum(post.alpha);
model.A = bsxfun(@rdivide, post.a, sum(post.a, 2));
% A state per row of means; covs in gmdistribution's layout of Sigma.
model.means = bsxfun(@plus, post.m, centre')';
posterior = struct('alpha', post.alpha, 'a', post.a, 'beta', post.beta, 'm', model.means);
if strcmp(opts.cov, 'full')
    model.covs = zeros(D, D, K);
    for k = 1:K
        model.covs(:, :, k) = post.Winv(:, :, k) / post.nu(k);
    end
    posterior.W = post.W;
    posterior.nu = post.nu;
elseif strcmp(opts.cov, 'tied')
    % One covariance shared by all states: D-by-D.
    model.covs = post.Winv(:, :, 1) / post.nu(1);
    posterior.W = post.W(:, :, 1);
    posterior.nu = post.nu(1);
elseif strcmp(opts.cov, 'spherical')
    % One variance per state, in every dimension: 1-by-D-by-K.
    shape = D * post.nu / 2;
    rate = sum(post.winv, 1)' / 2;
    model.covs = reshape(repmat((rate ./ shape)', D, 1), 1, D, K);
    posterior.shape = shape;
    posterior.rate = rate;
else
    model.covs = reshape(bsxfun(@rdivide, post.winv, post.nu'), 1, D, K);
    posterior.shape = post.nu / 2;
    posterior.rate = post.winv' / 2;
end
model.posterior = posterior;
model.bound = run.bound;
model.logLik = run.logLik;
model.iterations = run.iterations;
model.converged = run.converged;
model.restart = chosen.restart;
model.seed = chosen.seed;
if opts.keepPosteriors
    model = states_of(model, run, lengths);
end
end

function model = states_of(model, run, lengths)
% The state posteriors of the training sequences and their likeliest states:
% one max over the maxT-by-K-by-N array, the padding's steps cut off after.
N = numel(lengths);
byStep = permute(run.gamma, [3 1 2]);  % maxT-by-K-by-N
maxT = size(byStep, 1);
[~, best] = max(byStep, [], 2);
model.gamma = reshape(num2cell(byStep, [1 2]), 1, N);
model.states = num2cell(reshape(best, maxT, N), 1);
for n = find(lengths(:)' < maxT)
    model.gamma{n} = model.gamma{n}(1:lengths(n), :);
    model.states{n} = model.states{n}(1:lengths(n));
end
end

function [F, opts] = covariance_floor(opts, centred, D, valid)
% The floor of the ML covariances as a D-by-D matrix F (Sigma >= F),
% diagonal for 'diag' and 'spherical': minVar * I for a number, diag(minVar)
% for D values, minVar itself for a matrix; by default 1e-6 times the
% covariance of the observations, in the data's own units in every
% direction (where it is singular, of their variances).
v = opts.minVar;
diagonal = any(strcmp(opts.cov, {'diag', 'spherical'}));
if isempty(v)
    C = (centred' * centred) / size(centred, 1);
    if diagonal
        C = diag(diag(C));
    end
    [~, bad] = chol(C);
    if ~bad
        % Dimensions that move together: the correlations, free of the units.
        sd = sqrt(diag(C));
        bad = rcond(C ./ (sd * sd')) < 1e-12;
    end
    if bad
        % No scale of its own for a constant dimension.
        w = diag(C);
        none = w <= 0;
        w(none) = 1;
        if ~all(none)
            w(none) = mean(w(~none));
        end
        C = diag(w);
    end
    F = full(1e-6 * C);
    opts.minVar = F;
    return;
end
ok = isnumeric(v) && isreal(v) && ~issparse(v) && all(isfinite(v(:))) && ndims(v) == 2;
F = [];
if ok && isscalar(v)
    F = double(v) * eye(D);
elseif ok && isvector(v) && numel(v) == D
    F = diag(double(v(:)));
elseif ok && isequal(size(v), [D D]) && diagonal
    F = diag(diag(double(v)));
elseif ok && isequal(size(v), [D D])
    F = double(v);
    if max(max(abs(F - F'))) > 1e-10 * max(abs(F(:)))
        F = [];
    else
        F = (F + F') / 2;
    end
end
if ~isempty(F)
    [~, bad] = chol(F);
    if bad
        F = [];
    end
end
if isempty(F)
    what = sprintf(['a number above 0, %d positive values or a %d-by-%d symmetric positive ' ...
                    'definite matrix'], D, D, D);
    if diagonal
        what = sprintf('a number above 0, %d positive values or a %d-by-%d matrix with a positive diagonal', ...
                       D, D, D);
    end
    hmmsweep.internal.refuse('fit', 'minVar', what, valid);
end
opts.minVar = double(v);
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
    hmmsweep.internal.refuse('fit', 'nu0', what, valid);
end
opts.nu0 = double(nu0);
if isempty(opts.m0)
    opts.m0 = centre';
elseif numel(opts.m0) ~= D
    hmmsweep.internal.refuse('fit', 'm0', sprintf('a vector of D = %d values', D), valid);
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
    singular = p ~= 0 || size(centred, 1) < 2 || rcond(C) < D * eps;
    if singular && strcmp(opts.method, 'ml')
        % EM reads no prior: any scale will do; its floor keeps covs apart from 0.
        C = eye(D);
    elseif singular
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
            hmmsweep.internal.refuse('fit', 'W0', ...
                                     sprintf('a %d-by-%d symmetric positive definite matrix', D, D), valid);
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
            hmmsweep.internal.refuse('fit', 'W0', sprintf(['%d positive values or a %d-by-%d ' ...
                                     'matrix with a positive diagonal'], D, D, D), valid);
        end
        opts.W0 = diag(w);
        W0inv = diag(1 ./ w);
    end
end
pr = struct('alpha0', opts.alpha0, 'a0', opts.a0, 'beta0', opts.beta0, 'nu0', opts.nu0, ...
            'm0', opts.m0 - centre', 'W0inv', W0inv);
end

function [start, K, opts] = warm(opts, K, D, valid)
% Option init (a model to start from: its K is the K of the fit) and
% option update (which of prior, A, means, covs are estimated; the others
% keep init's values); restarts default to 5, or 1 from a start.
names = {'prior', 'A', 'means', 'covs'};
start = [];
if ~isempty(opts.init)
    try
        start = hmmsweep.internal.hmm('fit', opts.init);
    catch err
        hmmsweep.internal.refuse('fit', 'init', sprintf('a fit, a model or an HMM record (%s)', ...
                               regexprep(err.message, '^fit: ', '')), valid);
    end
    if start.D ~= D
        hmmsweep.internal.refuse('fit', 'init', sprintf('a model of the data''s dimension D = %d, not %d', D, start.D), valid);
    end
    if isempty(K)
        K = start.K;
    elseif ~isequal(K, start.K)
        error('hmmsweep:fit:invalidK', 'fit: with option ''init'', K must be its %d states (or []).', ...
              start.K);
    end
end
if isempty(opts.restarts)
    opts.restarts = 5;
    if ~isempty(start)
        opts.restarts = 1;
    end
end
update = opts.update;
if isempty(update)
    update = names;
elseif ischar(update) && size(update, 1) == 1
    update = {update};
end
ok = iscellstr(update) && all(ismember(lower(update), lower(names)));
if ~ok
    hmmsweep.internal.refuse('fit', 'update', 'a cell of names from ''prior'', ''A'', ''means'', ''covs''', valid);
end
opts.update = names(ismember(lower(names), lower(update)));
if numel(opts.update) < 4 && isempty(start)
    hmmsweep.internal.refuse('fit', 'update', 'all of prior, A, means, covs without option ''init'' (its values are the others'')', valid);
end
end

function opts = concentrations(opts, candidates, valid)
% alpha0: a number above 0 or K weights; a0: a number above 0 or K-by-K.
% Zeros make weights impossible (topologies); a vector or matrix fixes K.
K = candidates(1);
fine = @(v) isnumeric(v) && isreal(v) && ~issparse(v) && all(isfinite(v(:))) && all(v(:) >= 0);
names = {'alpha0', 'a0'};
shapes = {[1 K], [K K]};
for i = 1:2
    v = opts.(names{i});
    if fine(v) && isscalar(v) && v > 0
        opts.(names{i}) = double(v);
        continue;
    end
    ok = fine(v) && ~isscalar(v) && numel(candidates) == 1 && numel(v) == prod(shapes{i});
    if ok
        v = reshape(double(v), shapes{i});
        ok = all(sum(v, 2) > 0);
    end
    if ~ok
        hmmsweep.internal.refuse('fit', names{i}, sprintf(['a number above 0, or for one K %d finite values of at least 0 ' ...
                                  '(%d-by-%d%s, zeros for impossible weights)'], prod(shapes{i}), ...
                                 shapes{i}, ifelse(i == 2, ', every row with a positive sum', ...
                                                   ', not all 0')), valid);
    end
    opts.(names{i}) = v;
end
end

function text = ifelse(condition, yes, no)
text = no;
if condition
    text = yes;
end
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

function too_many_parameters(candidates, Ttot, D, cov)
% More free parameters than the Ttot*D numbers of the data.
free = free_parameters(candidates, D, cov);
over = free > Ttot * D;
if any(over)
    list = sprintf('K = %d (%d), ', [candidates(over); free(over)]);
    warning('hmmsweep:fit:tooManyParameters', ...
            ['fit: %s: more free parameters than the %d values of the data (%d steps of ' ...
             'D = %d); for one matrix of sequences one after the other give their lengths ' ...
             'with option ''lengths''.'], list(1:end - 2), Ttot * D, Ttot, D);
end
end

function free = estimated_parameters(K, D, opts, update)
% The free parameters of an EM fit, for BIC and AIC: free_parameters'
% counts of the initial weights, transitions, means and covariances,
% the weights that zeros of alpha0 or a0 make impossible left out (a row
% of A with m possible moves has m - 1), and only the parameters that
% update estimates (the others are init's, known).
counts = [K - 1, K * (K - 1), K * D, 0];
counts(4) = free_parameters(K, D, opts.cov) - sum(counts);
if ~isscalar(opts.alpha0)
    counts(1) = nnz(opts.alpha0 > 0) - 1;
end
if ~isscalar(opts.a0)
    counts(2) = sum(sum(opts.a0 > 0, 2) - 1);
end
free = sum(counts(update));
end

function free = free_parameters(candidates, D, cov)
% Free parameters of a K-state model: K - 1 initial weights, K(K - 1)
% transitions, KD means and K covariances of D(D + 1)/2 values ('diag':
% D, 'spherical': 1; 'tied': one of D(D + 1)/2 for all states).
perState = D * (D + 1) / 2;
shared = 0;
switch cov
    case 'diag'
        perState = D;
    case 'spherical'
        perState = 1;
    case 'tied'
        perState = 0;
        shared = D * (D + 1) / 2;
end
free = candidates - 1 + candidates .* (candidates - 1) + candidates * (D + perState) + shared;
end

function [job, s] = run_job(j, candidates, R, seed0, data, pr, settings, given)
% Run j: candidate ceil(j / R), restart the rest, its seed and its record;
% its prior scale that of its K unless W0 was given.
c = floor((j - 1) / R) + 1;
r = j - (c - 1) * R;
seed = mod(seed0 + 7919 * (r - 1) + 104729 * (candidates(c) - 1), 2 ^ 32);
s = struct('K', candidates(c), 'restart', r, 'seed', seed, 'bound', [], 'iterations', [], ...
           'converged', [], 'emptied', []);
settings.perturb = r > 1;  % restarts after the first move a warm start's means
settings.label = sprintf('K = %d, restart %d of %d', candidates(c), r, R);
job = {data, candidates(c), seed, prior_scale(pr, candidates(c), size(pr.W0inv, 1), given), settings};
end

function report(verbose, s, R, run, done, runs, elapsed, isML)
% A finished run, with the runs done of all, the time since the call
% began and, from the mean time per run so far, an estimate of the rest.
if ~verbose || ~isempty(run.error)
    return;
end
state = '';
if ~run.converged
    state = ' (not converged)';
end
what = 'lower bound';
if isML
    what = 'log-likelihood';
end
fprintf(['fit: run %d of %d (%.1f s elapsed, about %.0f s to go): K = %d, restart %d of %d: ' ...
         '%d iterations%s, %s %.10g, %.2f s\n'], done, runs, elapsed, ...
        elapsed / done * (runs - done), s.K, s.restart, R, run.iterations, state, what, ...
        run.bound(end), run.seconds);
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end

function text = stalled_text(stalled, best, rivals, selection, candidates, opts)
% The warning of runs at maxIter that can change the answer: the chosen
% one, and the others near enough to overtake it, with their number per K.
perK = '';
for c = candidates
    count = sum(rivals & [selection.K] == c);
    if count > 0
        perK = sprintf('%s, %d with K = %d', perK, count, c);
    end
end
text = sprintf('fit: the chosen run (K = %d, restart %d) ', selection(best).K, selection(best).restart);
if stalled(best)
    text = sprintf('%sstopped at maxIter = %d without converging (tol = %g)', text, opts.maxIter, opts.tol);
else
    text = sprintf('%sconverged', text);
end
if any(rivals)
    text = sprintf('%s; %d run(s) that stopped at maxIter may still overtake it: %s', text, ...
                   sum(rivals), perK(3:end));
end
text = sprintf('%s (%d of %d runs stopped at maxIter; raise maxIter or tol).', text, sum(stalled), ...
               numel(stalled));
end

%!shared h
%! % Three states with means 6 standard deviations apart, sticky transitions.
%! h = struct('prior', [0.5 0.3 0.2], 'A', [0.90 0.06 0.04; 0.05 0.90 0.05; 0.03 0.07 0.90], ...
%!            'means', [0 0; 6 0; 3 6], ...
%!            'covs', cat(3, [0.5 0.1; 0.1 0.4], 0.5 * eye(2), [0.4 -0.1; -0.1 0.5]));
%!test
%! % The bound chooses the generating K; the same call gives the same fit.
%! X = hmmsweep.sample(h, 60 * ones(1, 20), 4);
%! model = hmmsweep.fit(X, 1:5, 'restarts', 2);
%! assert(model.K, 3);
%! s = model.selection;
%! assert([s.K], kron(1:5, [1 1]));
%! assert(model.bound(end), max([s.bound]));
%! assert(size(model.means), [3 2]);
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
%!error id=hmmsweep:fit:invalidOption hmmsweep.fit(hmmsweep.sample(h, [20 30], 1), 2, 'cov', 'blocks')
%!error id=hmmsweep:fit:invalidOption hmmsweep.fit(hmmsweep.sample(h, [20 30], 1), 2, 'restarts', 0)
%!error id=hmmsweep:fit:invalidData hmmsweep.fit({ones(5, 2)}, 2)
%!error id=hmmsweep:fit:invalidK hmmsweep.fit(hmmsweep.sample(h, [20 30], 1), 0)
%!demo
%! % Sequences from a 3-state HMM, candidates K = 1 to 4: the lower bound
%! % chooses 3. The picture: the data by decoded state with the fitted
%! % 2-sigma ellipses, the transition matrix and the bound per iteration.
%! truth = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0.1 0 0.9], ...
%!                'means', [0 0; 4 4; 8 0], 'covs', eye(2));
%! X = hmmsweep.sample(truth, 100 * ones(1, 20), 3);
%! model = hmmsweep.fit(X, 1:4, 'restarts', 3);
%! s = model.selection;
%! fprintf('K = %d, restart %d: final lower bound %.1f\n', [s.K; s.restart; s.bound]);
%! fprintf('chosen: K = %d\n', model.K);
%! fprintf('state %d: mean (%.2f, %.2f)\n', [1:model.K; model.means']);
%! hmmsweep.plot(model, X);
