function tests = test_warm_starts
%TEST_WARM_STARTS Warm starts, parameters held fixed, topologies.
tests = {@left_to_right_zeros_stay_zero, @matrix_and_number_concentrations_agree, ...
         @bad_concentrations_are_refused, @held_parameters_keep_their_values, ...
         @transitions_reach_their_fixed_point, @restarts_move_a_warm_start, ...
         @bad_warm_starts_are_refused};
end

function h = chain()
% A left-to-right chain of three states in 2-D.
h = struct('prior', [1 0 0], 'A', [0.95 0.05 0; 0 0.95 0.05; 0 0 1], ...
           'means', [0 0; 4 0; 8 0], 'covs', eye(2));
end

function left_to_right_zeros_stay_zero
% a0's zeros and alpha0's keep those weights exactly 0; the bound still
% never decreases; the chain is recovered in its order and every decoded
% path moves only forward.
X = hmmsweep.sample(chain(), 60 * ones(1, 10), 2);
a0 = [1 1 0; 0 1 1; 0 0 1];
forms = {'full', 'diag'};
for f = 1:2
    model = hmmsweep.fit(X, 3, 'a0', a0, 'alpha0', [1 0 0], 'restarts', 2, 'tol', 1e-12, 'cov', forms{f});
    assert(all(model.A(a0 == 0) == 0) && isequal(model.prior, [1 0 0]), forms{f});
    assert(all(model.posterior.a(a0 == 0) == 0) && all(model.posterior.alpha(2:3) == 0));
    drops = -diff(model.bound);
    assert(all(drops <= 1e-9 * abs(model.bound(2:end))), sprintf('%s: bound fell by %g', forms{f}, max(drops)));
    assert(max(max(abs(model.means - chain().means))) < 0.5, mat2str(model.means, 3));
    paths = hmmsweep.decode(model, X);
    assert(all(cellfun(@(p) all(diff(p) >= 0) && p(1) == 1, paths)));
    assert(all(cellfun(@(g) all(g(1, 2:3) == 0), model.gamma)));
end
end

function matrix_and_number_concentrations_agree
% A matrix of equal values is the number, bit for bit.
X = hmmsweep.sample(chain(), [40 30], 3);
plain = hmmsweep.fit(X, 3, 'restarts', 2, 'a0', 2, 'alpha0', 0.5);
spelled = hmmsweep.fit(X, 3, 'restarts', 2, 'a0', 2 * ones(3), 'alpha0', [0.5 0.5 0.5]);
assert(isequal(rmfield(plain, 'options'), rmfield(spelled, 'options')));
end

function bad_concentrations_are_refused
X = hmmsweep.sample(chain(), [40 30], 3);
cases = {
    {3, 'alpha0', [1 0]},                 'alpha0'
    {3, 'alpha0', [0 0 0]},               'alpha0'
    {2:3, 'alpha0', [1 0 0]},             'alpha0'
    {3, 'alpha0', -1},                    'alpha0'
    {3, 'a0', [1 1 0; 0 0 0; 0 0 1]},     'a0'
    {3, 'a0', [1 -1 0; 0 1 1; 0 0 1]},    'a0'
    {3, 'a0', ones(2)},                   'a0'
    {2:3, 'a0', ones(3)},                 'a0'
    {3, 'a0', 0},                         'a0'
    };
for c = 1:size(cases, 1)
    try
        hmmsweep.fit(X, cases{c, 1}{:});
        error('test_warm_starts:noError', 'case %d raised no error', c);
    catch err
        assert(strcmp(err.identifier, 'hmmsweep:fit:invalidOption') ...
               && ~isempty(strfind(err.message, ['''' cases{c, 2} ''''])), ...
               sprintf('case %d: %s: %s', c, err.identifier, err.message));
    end
end
end

function h = overlapping()
% Two states in 2-D whose observations overlap: fits take many iterations.
h = struct('prior', [0.7 0.3], 'A', [0.8 0.2; 0.3 0.7], 'means', [0 0; 1.5 1], ...
           'covs', cat(3, [1 0.3; 0.3 0.8], 0.6 * eye(2)));
end

function held_parameters_keep_their_values
% Every subset of prior, A, means, covs, in both forms: the others keep
% the start's values exactly, and the lower bound never decreases.
X = hmmsweep.sample(overlapping(), [80 60 70], 7);
start = overlapping();
start.means = [0.5 -0.5; 1 2];
names = {'prior', 'A', 'means', 'covs'};
state = warning('off', 'hmmsweep:fit:notConverged');
for form = {'full', 'diag'}
    for mask = 1:14
        update = names(bitand(mask, [1 2 4 8]) > 0);
        model = hmmsweep.fit(X, 2, 'init', start, 'update', update, 'cov', form{1}, ...
                             'maxIter', 40, 'tol', 1e-12);
        what = sprintf('%s, update %s', form{1}, strjoin(update, ' '));
        held = {~any(strcmp(update, 'prior')), isequal(model.prior, start.prior)
                ~any(strcmp(update, 'A')), isequal(model.A, start.A)
                ~any(strcmp(update, 'means')), isequal(model.means, start.means)};
        for h = 1:3
            assert(~held{h, 1} || held{h, 2}, sprintf('%s: %s moved', what, names{h}));
        end
        if ~any(strcmp(update, 'covs'))
            expected = start.covs;
            if strcmp(form{1}, 'diag')
                expected = reshape([diag(start.covs(:, :, 1)), diag(start.covs(:, :, 2))], 1, 2, 2);
            end
            assert(max(abs(model.covs(:) - expected(:))) <= 1e-14, sprintf('%s: covs moved', what));
        end
        drops = -diff(model.bound);
        assert(all(drops <= 1e-9 * abs(model.bound(2:end))), sprintf('%s: bound fell by %g', what, max(drops)));
        assert(isequal(model.options.update, update));
    end
end
warning(state);
end

function transitions_reach_their_fixed_point
% With the prior and the emissions held, the transition posterior is
% a0 + the expected transition counts of a forward-backward pass under
% exp(E[ln A]): written out here, at the fit's end.
h = struct('prior', [0.6 0.4], 'A', [0.7 0.3; 0.4 0.6], 'means', [0; 1.5], 'covs', cat(3, 1, 0.5));
X = {[0.1; 1.2; 1.8; -0.3; 0.4; 2.0], [1.1; 0.9; -0.5; 0.2]};
state = warning('off', 'hmmsweep:fit:notConverged');
model = hmmsweep.fit(X, 2, 'init', h, 'update', {'A'}, 'a0', 0.5, 'tol', 0, 'maxIter', 200);
warning(state);
a = model.posterior.a;
Atilde = exp(psi(a) - repmat(psi(sum(a, 2)), 1, 2));
counts = zeros(2);
for n = 1:2
    x = X{n};
    T = numel(x);
    B = [exp(-x .^ 2 / 2) / sqrt(2 * pi), exp(-(x - 1.5) .^ 2 / (2 * 0.5)) / sqrt(2 * pi * 0.5)];
    alpha = zeros(T, 2);
    beta = ones(T, 2);
    alpha(1, :) = h.prior .* B(1, :);
    for t = 2:T
        alpha(t, :) = (alpha(t - 1, :) * Atilde) .* B(t, :);
    end
    for t = T - 1:-1:1
        beta(t, :) = (Atilde * (B(t + 1, :) .* beta(t + 1, :))')';
    end
    for t = 2:T
        counts = counts + (alpha(t - 1, :)' * (B(t, :) .* beta(t, :))) .* Atilde / sum(alpha(T, :));
    end
end
assert(max(max(abs(a - (0.5 + counts)))) < 1e-9, mat2str(a - (0.5 + counts), 3));
assert(isequal(model.prior, h.prior) && isequal(model.means, h.means));
end

function restarts_move_a_warm_start
% Restart 1 starts from the model itself, the others from its means moved;
% K comes from the start; from a converged fit the bound is where it was.
X = hmmsweep.sample(overlapping(), [80 60 70], 7);
state = warning('off', 'hmmsweep:fit:notConverged');
one = hmmsweep.fit(X, [], 'init', overlapping(), 'maxIter', 30);
three = hmmsweep.fit(X, 2, 'init', overlapping(), 'restarts', 3, 'maxIter', 30);
warning(state);
assert(one.K == 2 && numel(one.selection) == 1 && one.options.restarts == 1);
assert(isequal(three.selection(1).bound, one.bound(end)));
assert(numel(unique([three.selection.bound])) == 3);
assert(three.bound(end) == max([three.selection.bound]));
again = hmmsweep.fit(X, 2, 'init', three, 'tol', 1e-12, 'maxIter', 500);
assert(again.bound(end) >= three.bound(end) - 1e-6 * abs(three.bound(end)));
end

function bad_warm_starts_are_refused
X = hmmsweep.sample(overlapping(), [40 30], 3);
h = overlapping();
f = 'hmmsweep:fit:';
cases = {
    {2, 'init', struct('prior', 1, 'A', 1, 'means', [0 0 0], 'covs', 1)}, [f 'invalidOption'], 'init'
    {2, 'init', setfield(h, 'A', ones(2, 3))},                          [f 'invalidOption'], 'field A'
    {3, 'init', h},                                                     [f 'invalidK'], 'init'
    {2, 'init', h, 'update', {'means', 'weights'}},                     [f 'invalidOption'], 'update'
    {2, 'init', h, 'update', 42},                                       [f 'invalidOption'], 'update'
    {2, 'update', {'means'}},                                           [f 'invalidOption'], 'init'
    {[], 'restarts', 2},                                                [f 'invalidK'], 'K'
    };
for c = 1:size(cases, 1)
    try
        hmmsweep.fit(X, cases{c, 1}{:});
        error('test_warm_starts:noError', 'case %d raised no error', c);
    catch err
        assert(strcmp(err.identifier, cases{c, 2}) && ~isempty(strfind(err.message, cases{c, 3})), ...
               sprintf('case %d: %s: %s', c, err.identifier, err.message));
    end
end
end
