function tests = test_ml
%TEST_ML fit's maximum-likelihood EM ('method', 'ml'): against a plain EM, BIC, the floor.
tests = {@em_matches_a_plain_em, @bic_chooses_the_generating_K, @the_floor_acts_only_below_it, ...
         @held_weights_engines_and_topologies, @bad_ml_options_are_refused, ...
         @the_default_floor_is_in_the_units_of_the_data, @a_matrix_floor_acts_along_its_directions, ...
         @the_likelihood_never_decreases_where_the_floor_acts, @bic_counts_only_estimated_parameters};
end

function h = overlapping()
h = struct('prior', [0.7 0.3], 'A', [0.8 0.2; 0.3 0.7], 'means', [0 0; 1.5 1], ...
           'covs', cat(3, [1 0.3; 0.3 0.8], 0.6 * eye(2)));
end

function ll = plain_em(h, X, iterations, form)
% EM written out: per sequence the scaled forward-backward recursions,
% then the weighted averages; the log-likelihood after each M-step.
K = numel(h.prior);
D = size(h.means, 2);
ll = zeros(iterations + 1, 1);
for it = 1:iterations + 1
    starts = zeros(1, K);
    trans = zeros(K);
    w = zeros(K, 1);
    s1 = zeros(K, D);
    s2 = zeros(D, D, K);
    total = 0;
    for n = 1:numel(X)
        x = X{n};
        T = size(x, 1);
        B = zeros(T, K);
        for k = 1:K
            d = bsxfun(@minus, x, h.means(k, :));
            S = h.covs(:, :, k);
            B(:, k) = exp(-sum((d / S) .* d, 2) / 2) / sqrt(det(2 * pi * S));
        end
        alpha = zeros(T, K);
        c = zeros(T, 1);
        a = h.prior .* B(1, :);
        c(1) = sum(a);
        alpha(1, :) = a / c(1);
        for t = 2:T
            a = (alpha(t - 1, :) * h.A) .* B(t, :);
            c(t) = sum(a);
            alpha(t, :) = a / c(t);
        end
        beta = ones(T, K);
        for t = T - 1:-1:1
            beta(t, :) = (h.A * (B(t + 1, :) .* beta(t + 1, :))')' / c(t + 1);
        end
        total = total + sum(log(c));
        g = alpha .* beta;
        starts = starts + g(1, :);
        for t = 2:T
            trans = trans + (alpha(t - 1, :)' * (B(t, :) .* beta(t, :))) .* h.A / c(t);
        end
        w = w + sum(g, 1)';
        s1 = s1 + g' * x;
        for k = 1:K
            s2(:, :, k) = s2(:, :, k) + x' * bsxfun(@times, x, g(:, k));
        end
    end
    ll(it) = total;
    h.prior = starts / sum(starts);
    h.A = bsxfun(@rdivide, trans, sum(trans, 2));
    h.means = bsxfun(@rdivide, s1, w);
    for k = 1:K
        S = s2(:, :, k) / w(k) - h.means(k, :)' * h.means(k, :);
        if strcmp(form, 'diag')
            S = diag(diag(S));
        end
        h.covs(:, :, k) = (S + S') / 2;
    end
end
ll = ll(2:end);
end

function em_matches_a_plain_em
% From the same parameters, every iteration's log-likelihood as a plain
% EM's, in both forms; the log-likelihood never decreases.
X = hmmsweep.sample(overlapping(), [50 30 40], 9);
start = overlapping();
start.means = [0.5 -0.5; 1 2];
state = warning('off', 'hmmsweep:fit:notConverged');
for form = {'full', 'diag'}
    h = start;
    if strcmp(form{1}, 'diag')
        h.covs = cat(3, diag([1 0.8]), 0.6 * eye(2));
    end
    model = hmmsweep.fit(X, 2, 'method', 'ml', 'init', h, 'cov', form{1}, 'maxIter', 25, 'tol', 0, ...
                         'minVar', 1e-12);
    reference = plain_em(h, X, 25, form{1});
    assert(max(abs(model.logLik - reference)) <= 1e-9 * abs(reference(end)), ...
           sprintf('%s: %s', form{1}, mat2str(model.logLik - reference, 3)));
    assert(all(diff(model.logLik) >= -1e-9 * abs(model.logLik(end))));
    assert(strcmp(model.method, 'ml') && isempty(model.posterior) && isempty(model.bound));
end
warning(state);
% Run to its fixed point, from there the plain EM stays within 1e-6 per step.
model = hmmsweep.fit(X, 2, 'method', 'ml', 'init', start, 'tol', 1e-13, 'maxIter', 5000);
fitted = struct('prior', model.prior, 'A', model.A, 'means', model.means, 'covs', model.covs);
more = plain_em(fitted, X, 3, 'full');
steps = sum(cellfun(@(x) size(x, 1), X));
assert(model.converged && abs(more(end) - model.logLik(end)) / steps < 1e-6);
assert(abs(hmmsweep.score(model, X) - model.logLik(end)) <= 1e-8 * abs(model.logLik(end)));
end

function bic_chooses_the_generating_K
% Three states: BIC (and the selection's arithmetic: p = 2 + 6 + 6 + 9 =
% 23 free parameters for K = 3, D = 2, full) chooses 3.
truth = struct('prior', [0.5 0.3 0.2], 'A', [0.90 0.06 0.04; 0.05 0.90 0.05; 0.03 0.07 0.90], ...
               'means', [0 0; 3 0; 1.5 3], 'covs', cat(3, [0.5 0.1; 0.1 0.4], 0.5 * eye(2), [0.4 -0.1; -0.1 0.5]));
X = hmmsweep.sample(truth, 60 * ones(1, 10), 4);
state = warning('off', 'hmmsweep:fit:notConverged');
model = hmmsweep.fit(X, 1:5, 'method', 'ml', 'restarts', 2);
warning(state);
assert(model.K == 3, mat2str([model.selection.bic], 6));
s = model.selection;
three = find([s.K] == 3);
for j = three
    assert(abs(s(j).bic - (-2 * s(j).logLik + 23 * log(600))) < 1e-9 * abs(s(j).bic));
    assert(abs(s(j).aic - (-2 * s(j).logLik + 46)) < 1e-9 * abs(s(j).aic));
end
assert(model.bic == min([s.bic]) && isequal(size(model.means), [3 2]));
end

function the_floor_acts_only_below_it
% A state whose second coordinate never moves: its variance there would
% be 0; it is minVar, and the other state's covariance is not floored.
rng(4);
X = cell(1, 4);
for n = 1:4
    X{n} = [randn(20, 2); 5 + randn(20, 1), 3 * ones(20, 1)];
end
for floor = [1e-4, 1e-2]
    model = hmmsweep.fit(X, 2, 'method', 'ml', 'restarts', 2, 'minVar', floor);
    [~, flat] = max(model.means(:, 1));
    e = eig(model.covs(:, :, flat));
    assert(abs(min(e) - floor) <= 1e-12 * floor && isfinite(model.logLik(end)), mat2str(e));
    assert(all(eig(model.covs(:, :, 3 - flat)) > 0.1));
    assert(model.options.minVar == floor);
end
% A dimension that never moves: variational Bayes asks for W0, EM floors it.
Y = {[randn(30, 1), ones(30, 1)]};
model = hmmsweep.fit(Y, 1, 'method', 'ml', 'restarts', 1);
% Its floor, without a scale of its own, is the other dimension's.
F = model.options.minVar;
assert(abs(model.covs(2, 2) - F(2, 2)) <= 1e-12 * F(2, 2) && model.covs(1, 1) > 0.5);
assert(isequal(F, diag(diag(F))) && abs(F(2, 2) - F(1, 1)) <= 1e-12 * F(1, 1));
% Dimensions that move together: the floor of their variances, and a fit
% whose one covariance is raised along the direction the data lack.
x = randn(40, 1);
model = hmmsweep.fit({[x, 2 * x]}, 1:2, 'method', 'ml', 'restarts', 1);
F = model.options.minVar;
v = mean(bsxfun(@minus, [x, 2 * x], mean([x, 2 * x], 1)) .^ 2, 1);
assert(max(abs(diag(F)' - 1e-6 * v)) <= 1e-12 * max(v) && isequal(F, diag(diag(F))));
L = chol(F, 'lower');
assert(abs(min(eig(L \ model.covs(:, :, 1) / L')) - 1) < 1e-9 && isfinite(model.logLik(end)));
try
    hmmsweep.fit(Y, 1, 'restarts', 1);
    error('test_ml:noError', 'the VB fit took a constant dimension without W0');
catch err
    assert(strcmp(err.identifier, 'hmmsweep:fit:invalidData'), err.message);
end
end

function held_weights_engines_and_topologies
% update and a0's zeros act in EM too; an engine gives the same fit.
X = hmmsweep.sample(overlapping(), [50 30 40], 9);
model = hmmsweep.fit(X, 2, 'method', 'ml', 'init', overlapping(), 'update', {'means', 'covs'});
assert(isequal(model.A, overlapping().A) && isequal(model.prior, overlapping().prior));
chain = hmmsweep.fit(X, 2, 'method', 'ml', 'a0', [1 1; 0 1], 'alpha0', [1 0], 'restarts', 2);
assert(chain.A(2, 1) == 0 && isequal(chain.prior, [1 0]));
plain = hmmsweep.fit(X, 1:3, 'method', 'ml', 'cov', 'diag', 'restarts', 2);
there = hmmsweep.fit(X, 1:3, 'method', 'ml', 'cov', 'diag', 'restarts', 2, 'engine', struct('engine', 'serial'));
assert(isequal(rmfield(plain, 'options'), rmfield(there, 'options')));
end

function bad_ml_options_are_refused
X = hmmsweep.sample(overlapping(), [40 30], 3);
cases = {{'method', 'map'}, 'method'; {'method', 'ml', 'minVar', -1}, 'minVar'; ...
         {'method', 'ml', 'minVar', [1 2 3]}, 'minVar'; {'method', 'ml', 'minVar', [1 -2]}, 'minVar'; ...
         {'method', 'ml', 'minVar', [1 2; 2 1]}, 'minVar'; {'method', 'ml', 'minVar', [1 0.5; 0 1]}, 'minVar'; ...
         {'method', 'ml', 'minVar', [1 0; 0 -1], 'cov', 'diag'}, 'minVar'; {'method', 'ml', 'minVar', NaN}, 'minVar'};
for c = 1:size(cases, 1)
    try
        hmmsweep.fit(X, 2, cases{c, 1}{:});
        error('test_ml:noError', 'case %d raised no error', c);
    catch err
        assert(strcmp(err.identifier, 'hmmsweep:fit:invalidOption') && ~isempty(strfind(err.message, cases{c, 2})), ...
               sprintf('case %d: %s', c, err.message));
    end
end
end

function the_default_floor_is_in_the_units_of_the_data
% Two states apart only along a dimension whose units make its variance
% 1e-6 (the other's 1e6): the default floor, 1e-6 times the data's
% covariance, acts in neither set, so from corresponding starts the fit of
% the rescaled data is the rescaled fit (det of the scaling is 1: the same
% log-likelihood), in both forms.
truth = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 0; 0 6], ...
               'covs', cat(3, [1 0.3; 0.3 1], eye(2)));
X = hmmsweep.sample(truth, 60 * ones(1, 10), 4);
S = diag([1e3 1e-3]);
scaled = cellfun(@(x) x * S, X, 'UniformOutput', false);
for form = {'full', 'diag'}
    start = truth;
    if strcmp(form{1}, 'diag')
        start.covs = cat(3, eye(2), eye(2));
    end
    there = start;
    there.means = start.means * S;
    there.covs = cat(3, S * start.covs(:, :, 1) * S, S * start.covs(:, :, 2) * S);
    plain = hmmsweep.fit(X, 2, 'method', 'ml', 'init', start, 'cov', form{1});
    model = hmmsweep.fit(scaled, 2, 'method', 'ml', 'init', there, 'cov', form{1});
    assert(plain.converged && model.converged, form{1});
    assert(abs(model.logLik(end) - plain.logLik(end)) < 1e-9 * abs(plain.logLik(end)), form{1});
    assert(max(max(abs(model.means - plain.means * S))) < 1e-9 * 6e-3, form{1});
    s = diag(S)';
    for k = 1:2
        want = diag(s) * squeeze_cov(plain.covs, k) * diag(s);
        got = squeeze_cov(model.covs, k);
        assert(max(max(abs(got - want) ./ (sqrt(diag(want)) * sqrt(diag(want))'))) < 1e-9, ...
               sprintf('%s, state %d: %s, not %s', form{1}, k, mat2str(got, 3), mat2str(want, 3)));
    end
    assert(isequal(size(model.options.minVar), [2 2]), form{1});
    % The floor as used, given again, makes the same fit.
    again = hmmsweep.fit(scaled, 2, 'method', 'ml', 'init', there, 'cov', form{1}, ...
                         'minVar', model.options.minVar);
    assert(isequal(again.covs, model.covs) && isequal(again.logLik, model.logLik), form{1});
end
end

function C = squeeze_cov(covs, k)
% State k's covariance as a D-by-D matrix, from either layout of Sigma.
C = covs(:, :, k);
if size(covs, 1) == 1
    C = diag(C);
end
end

function a_matrix_floor_acts_along_its_directions
% State 1 lies on a line (its second coordinate is 0), state 2 is a
% cloud. One M-step from the same start: a floor F raises, with L L' = F,
% the eigenvalues of inv(L) Sigma inv(L)' below 1 to 1 and keeps the
% eigenvectors ('diag': each variance below F(d,d); 'spherical': the
% variance, to the largest F(d,d)); a covariance above F stays as the
% floorless M-step makes it, bit for bit.
rng(5);
line = [randn(40, 1), zeros(40, 1)];
cloud = bsxfun(@plus, randn(50, 2) * [0.8 0.2; 0 0.6], [6 5]);
X = {[line(1:20, :); cloud(1:30, :)], [cloud(31:50, :); line(21:40, :)]};
Xcat = cat(1, X{:});
c = bsxfun(@minus, Xcat, mean(Xcat, 1));
C = c' * c / size(c, 1);
start = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 0; 6 5], ...
               'covs', cat(3, eye(2), eye(2)));
cases = {'full', [], [true false]; 'full', 10 * C, [true true]; 'full', [1e-4 1e-5; 1e-5 1e-2], [true false]
         'diag', [1e-4 1e-4], [true false]; 'diag', [], [true false]; 'diag', [1e-4 1; 1 1e-4], [true false]
         'spherical', [1e-4 5], [true true]};
state = warning('off', 'hmmsweep:fit:notConverged');
restore = onCleanup(@() warning(state));
for c = 1:size(cases, 1)
    [form, F, raised] = cases{c, :};
    one = {'method', 'ml', 'init', start, 'cov', form, 'maxIter', 1, 'tol', 0};
    free = hmmsweep.fit(X, 2, one{:}, 'minVar', 1e-300);
    if isempty(F)
        model = hmmsweep.fit(X, 2, one{:});
        F = 1e-6 * C;
    else
        model = hmmsweep.fit(X, 2, one{:}, 'minVar', F);
    end
    if isvector(F)
        F = diag(F);
    elseif ~strcmp(form, 'full')
        F = diag(diag(F));
    end
    for k = 1:2
        S = squeeze_cov(free.covs, k);
        got = squeeze_cov(model.covs, k);
        what = sprintf('%s, case %d, state %d', form, c, k);
        if ~raised(k)
            assert(isequal(got, S), what);
            continue;
        end
        switch form
            case 'full'
                L = chol(F, 'lower');
                [V, E] = eig(L \ S / L');
                e = diag(E);
                assert(any(e < 1), what);
                assert(norm((L \ got / L') * V - V * diag(max(e, 1))) < 1e-9 * max(e), what);
            case 'diag'
                assert(max(abs(diag(got) - max(diag(S), diag(F)))) < 1e-12 * max(diag(S)), what);
                assert(any(diag(S) < diag(F)), what);
            otherwise
                assert(isequal(got, max(diag(F)) * eye(2)) && S(1) < max(diag(F)), what);
        end
    end
end
end

function the_likelihood_never_decreases_where_the_floor_acts
% Eight states on 60 steps: states on a few points, held up by the default
% floor (an eigenvalue of inv(L) Sigma inv(L)' at 1, L L' = F); the
% log-likelihood still never drops beyond rounding, in either form.
truth = struct('prior', [0.5 0.3 0.2], 'A', [0.90 0.06 0.04; 0.05 0.90 0.05; 0.03 0.07 0.90], ...
               'means', [0 0; 6 0; 3 6], 'covs', cat(3, [0.5 0.1; 0.1 0.4], 0.5 * eye(2), [0.4 -0.1; -0.1 0.5]));
X = hmmsweep.sample(truth, 15 * ones(1, 4), 11);
state = warning('off', 'hmmsweep:fit:notConverged');
restore = onCleanup(@() warning(state));
for form = {'full', 'diag'}
    held = 0;
    for seed = 1:3
        model = hmmsweep.fit(X, 8, 'method', 'ml', 'cov', form{1}, 'restarts', 1, 'seed', seed, ...
                             'maxIter', 200, 'tol', 0);
        drops = -diff(model.logLik);
        assert(all(drops <= 1e-11 * abs(model.logLik(2:end))), ...
               sprintf('%s, seed %d: a drop of %g', form{1}, seed, max(drops)));
        L = chol(model.options.minVar, 'lower');
        for k = 1:8
            low = min(eig(L \ squeeze_cov(model.covs, k) / L'));
            assert(low >= 1 - 1e-9, sprintf('%s: below the floor', form{1}));
            held = held + (low < 1 + 1e-9);
        end
    end
    assert(held > 0, sprintf('%s: the floor never acted', form{1}));
end
end

function bic_counts_only_estimated_parameters
% A left-to-right chain (alpha0 [1 0 0], a0 with zeros below and beyond the
% next state) has no free initial weight and one free move in each of its
% first two rows: p = 0 + 2 + 6 + 9 = 17 (full, D = 2); with prior and A
% held at init's values ('update' means and covs) p = 6 + 9 = 15.
truth = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0 0 1], 'means', [0 0; 4 0; 4 4], ...
               'covs', cat(3, eye(2), 0.5 * eye(2), eye(2)));
X = hmmsweep.sample(truth, 40 * ones(1, 6), 2);
T = 240;
cases = {{'alpha0', [1 0 0], 'a0', [1 1 0; 0 1 1; 0 0 1], 'restarts', 2}, 17
         {'init', truth, 'update', {'means', 'covs'}}, 15
         {'restarts', 2}, 23};
for c = 1:size(cases, 1)
    model = hmmsweep.fit(X, 3, 'method', 'ml', cases{c, 1}{:});
    p = cases{c, 2};
    for s = model.selection
        assert(abs(s.bic - (-2 * s.logLik + p * log(T))) < 1e-9 * abs(s.bic), sprintf('case %d', c));
        assert(abs(s.aic - (-2 * s.logLik + 2 * p)) < 1e-9 * abs(s.aic), sprintf('case %d', c));
    end
end
end
