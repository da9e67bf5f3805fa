function groups = cluster(models, G, varargin)
%CLUSTER Group fitted HMMs by variational hierarchical EM.
%   groups = hmmsweep.cluster(models, G) reduces the Gaussian HMMs in the
%   cell array models to G centre HMMs and assigns every model to one of
%   them. A model is what hmmsweep.fit returns or a model in its layout
%   (fields prior, A, means K-by-D, covs D-by-D-by-K, 1-by-D-by-K, D-by-D
%   or 1-by-D: see HMMSWEEP.SCORE) or an HMM record (fields A, prior and
%   emit; emit{k} with centres, covars (D variances or a D-by-D matrix)
%   and nin); state counts may differ between models, the dimension D may
%   not. A model's prior and rows of A that do not sum to 1 are normalised.
%
%   Each model stands for Nv virtual sequences of T steps. Every iteration
%   is one pairsweep call (the models against the current centres) that
%   gives the bound L(i, j) on the expected log-likelihood of model i
%   under centre j and the re-estimation statistics of every pair:
%     E-step  z(i, j) proportional to w(j) * exp(Nv * L(i, j)), normalised
%             over j in the log domain;
%     M-step  the centres' initial weights, transitions, state means and
%             (co)variances from the z-weighted statistics,
%             w(j) = mean_i z(i, j).
%   The objective sum_i log sum_j w(j) exp(Nv * L(i, j)) does not decrease.
%
%   groups = hmmsweep.cluster(models, G, name, value, ...) (or one struct
%   of options) takes
%     form      'diag' (diagonal covariances, 6-input pairsweep), 'full'
%               (full covariances, 8-input pairsweep), 'spherical'
%               (diagonal, one variance per state: the mean of its D
%               variances) or 'tied' (full, every centre's states sharing
%               one covariance: their scatters pooled by their state
%               sums). Default: the models' own, when all are fits of one
%               form (their field cov); else 'full' when a covariance of
%               any model has an entry off its diagonal, 'diag' when none
%               has (groups that differ only in the orientation of their
%               covariances are told apart by 'full' alone)
%     states    states of every centre (default: each centre its own, the
%               median state count of the models nearest its starting
%               model, rounded up; with init assignments, of its group)
%     init      the start instead of the default one: a cell of G models
%               (the first centres, as they are; with states, resized) or
%               N group numbers from 1 to G, each used (the first
%               responsibilities; each group's centre starts from a member
%               of its state count, and the first M-step averages the
%               group)
%     T         length of the virtual sequences (default 10)
%     Nv        virtual sequences per model (default 10)
%     maxIter   iteration limit (default 100)
%     tol       stop when the objective changes by less than tol times its
%               magnitude (default 1e-10)
%     minVar    floor of the centres' variances (default 1e-6)
%     restarts  independent runs from different initial centres; the one
%               with the highest final objective is kept (default 1)
%     seed      seed of the initial centres of restarts 2, 3, ... (default
%               1; restart r draws with rng(seed + r - 2) and leaves the
%               caller's generator as it was)
%     engine    the first input of PAIRSWEEP_PARALLEL (a number of local
%               workers, connections from pconnect or a struct, see
%               HMMSWEEP.INTERNAL.ENGINE): with one restart every pairsweep
%               call is split on it, with several the restarts run on it,
%               each whole on one worker (which must find the hmmsweep
%               package: local workers share this path, servers need the
%               project root added with reval). The results are the same,
%               bit for bit, as without it.
%     verbose   print one line per restart: its iterations, final
%               objective and time (default false)
%
%   Initial centres: restart 1 starts from G medoids (deterministic): one
%   pairsweep call of all models against all gives the symmetric
%   divergence d(i, j) = L(i, i) - L(i, j) + L(j, j) - L(j, i), and
%   k-medoids on d picks them: from each of the 20 most central models,
%   each further medoid the model that lowers the total divergence to the
%   nearest medoid most, then alternating assignments (to the nearest
%   medoid) and each group's most central member; the least total
%   divergence wins. In these totals a model's divergence is capped at the
%   median divergence of all pairs, so that a model far from every other
%   (a fit that merged two states into a broad one, which the bound
%   charges heavily under narrow states) does not become a group of its
%   own while two real groups share a medoid.
%   Restart r > 1 starts from a random model and draws each further one
%   with probability proportional to how much its bound under the nearest
%   chosen centre falls short of its bound under itself. A model with
%   another state count than its centre gives up its least occupied
%   states, or splits its most occupied ones (means moved apart by half a
%   standard deviation along the widest axis).
%
%   Nested groups (one group's states a subset of another's): a centre
%   with more states than a model can take it at little cost, the extra
%   states just rarely visited, so centres that all have the most states
%   of any model absorb the smaller groups, and EM moves away even from
%   the true groups. Centres with their members' state counts (the
%   default) and the medoid start keep such groups apart; more restarts
%   keep the highest objective, which with nested or overlapping groups
%   is not always the better partition: compare with init.
%
%   groups holds
%     centres     1-by-G cell of HMM records (A, prior, emit; covars are
%                 the form's: D variances or D-by-D matrices)
%     assign      N-by-1, the group of each model (largest z)
%     z           N-by-G responsibilities
%     weights     1-by-G group weights w
%     L           N-by-G bounds of the last E-step
%     objective   the objective of every iteration (column)
%     iterations  iterations of the kept restart
%     converged   whether it stopped by tol, or settled (not by maxIter):
%                 for 10 iterations no responsibility moved by 1e-4 and
%                 the objective by 1e-6 of itself, the assignment fixed
%                 while duplicate states of a centre drift (tol 0 runs
%                 maxIter iterations)
%     init        the models that started its centres (1-by-G; 0 for a
%                 centre given by option init)
%     form        the form used: 'diag', 'full', 'spherical' or 'tied'
%     selection   one element per restart: restart, init, objective (its
%                 final value), iterations, converged, seconds
%     modelMeans  N-by-1 cell, each model's state means (K_i-by-D, a
%                 state per row), for HMMSWEEP.PLOT
%
%   Errors: hmmsweep:cluster:invalidModel (a model that is not a fit or a
%   record, weights that are negative or not finite, a covariance that is
%   not symmetric positive definite, dimensions that differ, means beyond
%   1e100 in magnitude, a bound under the centres that is not finite),
%   hmmsweep:cluster:invalidG (G not a whole number from 1 to the
%   number of models), hmmsweep:cluster:unknownOption and
%   hmmsweep:cluster:invalidOption (messages name the option and list the
%   valid ones). hmmsweep:cluster:notConverged (a warning, once per call)
%   only when a restart that stopped at maxIter can change the answer:
%   the kept one is such a restart, or one's objective is below the kept
%   one's by less than it gained over the second half of its iterations.
%
%   Example:
%     groups = hmmsweep.cluster(models, 2, 'restarts', 4);
%     hmmsweep.plot(groups);
%
%   See also HMMSWEEP.FIT, HMMSWEEP.PLOT, PAIRSWEEP, PAIRSWEEP_PARALLEL.

optionTable = {'form', [], {'diag', 'full', 'spherical', 'tied'}
        'states', [], 'count'
        'T', 10, 'count'
        'Nv', 10, 'positive'
        'maxIter', 100, 'count'
        'tol', 1e-10, 'nonneg'
        'minVar', 1e-6, 'positive'
        'restarts', 1, 'count'
        'seed', 1, 'whole'
        'engine', [], 'any'
        'verbose', false, 'logical'
        'init', [], 'any'};
o = hmmsweep.internal.options('cluster', optionTable, varargin);
if nargin < 2
    error('hmmsweep:cluster:invalidG', 'cluster: the number of groups G is missing.');
end
[hs, modelMeans, counts, forms] = checked_models(models);
if isempty(o.form)
    o.form = form_of(hs, forms);
end
base = cellfun(@(h) hmmsweep.internal.record(h, o.form), hs, 'UniformOutput', false);
N = numel(base);
if ~(isnumeric(G) && isscalar(G) && isreal(G) && isfinite(G) && G == round(G) && G >= 1 && G <= N)
    error('hmmsweep:cluster:invalidG', ...
          'cluster: G must be a whole number from 1 to the number of models (%d).', N);
end
G = double(G);
o.init = checked_init(o.init, N, G, hs{1}.D, o.form, optionTable);
o.maxK1 = max(counts);
check_sizes(o, optionTable);
engine = o.engine;
e = [];
if ~isempty(engine)
    e = hmmsweep.internal.engine(engine, [], 'cluster', optionTable(:, 1)');
end

R = o.restarts;
runs = {};  % grown as the restarts run: restarts is a count of work, not a size
if R > 1 && ~isempty(e)
    % Each restart whole on one worker, with plain pairsweep calls.
    jobs = cell(1, R);
    for r = 1:R
        jobs{r} = {base, G, o, r, []};
    end
    outputs = hmmsweep.internal.run_jobs(e, 'hmmsweep.internal.cluster_run', 1, jobs, ...
                                         {'hmmsweep:cluster:worker', 'cluster: restart'});
    for r = 1:R
        runs{r} = outputs{r}{1};
        report(o.verbose, r, runs{r});
    end
else
    for r = 1:R
        runs{r} = hmmsweep.internal.cluster_run(base, G, o, r, engine);
        report(o.verbose, r, runs{r});
    end
end

selection = struct('restart', num2cell(1:R), 'init', cellfun(@(x) x.init, runs, 'UniformOutput', false));
[best, selection] = hmmsweep.internal.best_run(runs, selection, 'objective', ...
    {'iterations', 'converged', 'seconds'}, ...
    {'hmmsweep:cluster:notConverged', @(stalled, best, rivals) sprintf(['cluster: %d of %d restarts ' ...
     'stopped at maxIter = %d without converging (the kept one %s; %d near enough to overtake it).'], ...
     sum(stalled), R, o.maxIter, ifelse_text(stalled(best), 'among them', 'not'), sum(rivals))});
run = runs{best};
groups = struct('centres', {run.centres}, 'assign', run.assign, 'z', run.z, ...
                'weights', run.weights, 'L', run.L, 'objective', run.objective, ...
                'iterations', run.iterations, 'converged', run.converged, 'init', run.init, ...
                'form', o.form);
groups.selection = selection;
groups.modelMeans = modelMeans;
end

function [hs, means, counts, forms] = checked_models(models)
% Every model through hmmsweep.internal.hmm, and the form of each fit
% ('' for a model without field cov).
id = 'hmmsweep:cluster:invalidModel';
if isstruct(models)
    models = num2cell(models);
end
if ~iscell(models) || isempty(models)
    error(id, 'cluster: models must be a non-empty cell of fits or HMM records.');
end
N = numel(models);
hs = cell(1, N);
forms = repmat({''}, 1, N);
means = cell(N, 1);
counts = zeros(1, N);
for i = 1:N
    try
        h = hmmsweep.internal.hmm('cluster', models{i});
    catch err
        message = err.message;
        if strncmp(message, 'cluster: ', 9)
            message = message(10:end);
        end
        error(id, 'cluster: model %d: %s', i, message);
    end
    if i == 1
        D = h.D;
    elseif h.D ~= D
        error(id, 'cluster: model %d has dimension %d, model 1 has %d; all must have the same.', ...
              i, h.D, D);
    end
    if any(abs(h.means(:)) > 1e100)
        % Their squared distances, times T and Nv, must stay finite.
        error(id, 'cluster: model %d has state means beyond 1e100 in magnitude.', i);
    end
    h.A = weights(h.A);
    h.prior = weights(h.prior);
    hs{i} = h;
    if isfield(models{i}, 'cov') && ischar(models{i}.cov)
        forms{i} = models{i}.cov;
    end
    means{i} = h.means';
    counts(i) = h.K;
end
end

function W = weights(W)
% Rows of weights as probabilities: a row whose sum is not 1 (to 1e-12) is
% divided by its largest value, then by its sum, which overflows for no
% finite weights; rows that sum to 1 stay as they are, bit for bit.
s = sum(W, 2);
rows = ~(abs(s - 1) <= 1e-12);
if any(rows)
    V = bsxfun(@rdivide, W(rows, :), max(W(rows, :), [], 2));
    W(rows, :) = bsxfun(@rdivide, V, sum(V, 2));
end
end

function check_sizes(o, optionTable)
% Requests that no array can index are refused before any work: the
% pairsweep arrays of T * states^2 * (the models' most states) values, and
% the restarts.
valid = sprintf('%s, ', optionTable{:, 1});
valid = valid(1:end - 2);
limit = 2 ^ 31 - 1;
states = max([o.states, o.maxK1]);  % by default no centre has more than the models
if states * states * max(o.T, 1) * max(o.maxK1, 1) > limit
    error('hmmsweep:cluster:invalidOption', ['cluster: options ''states'' and ''T'' ask for ' ...
          'T * states^2 * %d (the models'' most states) values, more than %d; valid options: %s.'], ...
          o.maxK1, limit, valid);
end
if o.restarts > limit
    error('hmmsweep:cluster:invalidOption', ...
          'cluster: option ''restarts'' must be at most %d; valid options: %s.', limit, valid);
end
if o.maxIter > flintmax
    error('hmmsweep:cluster:invalidOption', ['cluster: option ''maxIter'' must be at most ' ...
          'flintmax = 2^53 (iterations a double counts); valid options: %s.'], valid);
end
end

function form = form_of(hs, forms)
% The models' own form when all are fits of one; else 'full' when a
% covariance of any model has an entry off its diagonal, else 'diag'.
if all(strcmp(forms, forms{1})) && any(strcmp(forms{1}, {'diag', 'full', 'spherical', 'tied'}))
    form = forms{1};
    return;
end
form = 'diag';
for i = 1:numel(hs)
    c = reshape(hs{i}.covs, hs{i}.D ^ 2, hs{i}.K);
    if any(any(c(~eye(hs{i}.D), :)))
        form = 'full';
        return;
    end
end
end

function init = checked_init(init, N, G, D, form, optionTable)
% Option init: G models (the first centres, as the form's records) or N
% group numbers from 1 to G, each used.
if isempty(init)
    return;
end
ok = false;
if iscell(init) && numel(init) == G
    ok = true;
    for j = 1:G
        try
            h = hmmsweep.internal.hmm('cluster', init{j});
        catch
            ok = false;
            break;
        end
        ok = ok && h.D == D;
        h.A = weights(h.A);
        h.prior = weights(h.prior);
        init{j} = hmmsweep.internal.record(h, form);
    end
elseif isnumeric(init) && isreal(init) && isvector(init) && numel(init) == N && all(isfinite(init))
    init = double(init(:));
    ok = all(ismember(init, 1:G)) && all(ismember(1:G, init));
end
if ~ok
    hmmsweep.internal.refuse('cluster', 'init', sprintf(['a cell of %d models of dimension %d ' ...
        '(the first centres) or %d group numbers from 1 to %d, each used'], G, D, N, G), ...
        optionTable(:, 1)');
end
end

function text = ifelse_text(condition, yes, no)
text = no;
if condition
    text = yes;
end
end

function report(verbose, r, run)
% The verbose line of a restart, as it ends.
if ~verbose
    return;
end
how = '';
if ~run.converged
    how = ' (not converged)';
end
fprintf('  restart %d: %d iterations, objective %.6f, %.2f s%s\n', r, run.iterations, ...
        run.objective(end), run.seconds, how);
if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
end
end

%!shared records, truth
%! % Records of 2-state HMMs in 2-D around two group models, 3 per group:
%! % the groups' state means lie 4 apart, and their transitions differ.
%! groupMeans = {[0 4; 0 0], [0 4; 4 4]};
%! groupA = {[0.9 0.1; 0.1 0.9], [0.6 0.4; 0.4 0.6]};
%! offsets = 0.2 * [0.3 -0.5 0.8 -0.1; -0.7 0.2 0.4 0.6; 0.5 0.1 -0.3 -0.8];
%! records = cell(1, 6);
%! for i = 1:6
%!   g = 1 + (i > 3);
%!   m = groupMeans{g} + reshape(offsets(mod(i - 1, 3) + 1, :), 2, 2);
%!   emit = {struct('centres', m(:, 1)', 'covars', [0.5 0.4], 'nin', 2), ...
%!           struct('centres', m(:, 2)', 'covars', [0.4 0.5], 'nin', 2)};
%!   records{i} = struct('A', groupA{g}, 'prior', [0.5 0.5], 'emit', {emit});
%! end
%! truth = [1; 1; 1; 2; 2; 2];
%!test
%! % Both forms recover the groups; the objective does not decrease.
%! for form = {'diag', 'full'}
%!   groups = hmmsweep.cluster(records, 2, 'form', form{1});
%!   assert(isequal(groups.assign, truth) || isequal(3 - groups.assign, truth));
%!   assert(groups.converged && strcmp(groups.form, form{1}));
%!   drops = -diff(groups.objective);
%!   assert(all(drops <= 1e-9 * abs(groups.objective(2:end))));
%!   assert(size(groups.z), [6 2]);
%!   assert(sum(groups.z, 2), ones(6, 1), 1e-12);
%!   assert(sum(groups.weights), 1, 1e-12);
%! end
%!test
%! % The highest final objective of the restarts is kept.
%! groups = hmmsweep.cluster(records, 2, 'restarts', 3);
%! s = groups.selection;
%! assert([s.restart], 1:3);
%! assert(groups.objective(end), max([s.objective]));
%!warning id=hmmsweep:cluster:notConverged
%! hmmsweep.cluster(records, 2, 'maxIter', 1, 'restarts', 2);
%!error id=hmmsweep:cluster:unknownOption hmmsweep.cluster(records, 2, 'restart', 2)
%!error id=hmmsweep:cluster:invalidOption hmmsweep.cluster(records, 2, 'form', 'blocks')
%!error id=hmmsweep:cluster:invalidModel hmmsweep.cluster({records{1}, 42}, 1)
%!error id=hmmsweep:cluster:invalidG hmmsweep.cluster(records, 0)
%!error id=hmmsweep:cluster:invalidG hmmsweep.cluster(records, 7)
%!demo
%! % Two groups of 6 subjects, each with 4 sequences of 50 steps: a fit per
%! % subject (K = 1, 2 or 3, chosen by the bound), then 2 groups of the fits.
%! % The picture: the fits' state means by group with the centres' means,
%! % the bound matrix and the objective per iteration.
%! g1 = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], ...
%!             'means', [0 0; 4 0], 'covs', 0.5 * eye(2));
%! g2 = g1;
%! g2.means = [0 4; 4 4];
%! g2.A = [0.6 0.4; 0.4 0.6];
%! fits = cell(1, 12);
%! for s = 1:12
%!   truth = g1;
%!   if s > 6
%!     truth = g2;
%!   end
%!   X = hmmsweep.sample(truth, 50 * ones(1, 4), s);
%!   fits{s} = hmmsweep.fit(X, 1:3, 'restarts', 3);
%! end
%! statesPerFit = cellfun(@(f) f.K, fits)
%! groups = hmmsweep.cluster(fits, 2, 'restarts', 3);
%! groupOfEachSubject = groups.assign'
%! hmmsweep.plot(groups);
