function tests = test_api
%TEST_API hmmsweep.fit, score, posteriors, decode and sample on data of known truth.
tests = {@fit_chooses_the_generating_K, @bound_never_decreases, @diag_and_full_agree_in_one_dimension, ...
         @decode_and_posteriors_recover_the_states, @score_prefers_the_generating_model, ...
         @score_posteriors_decode_match_direct_recursions, @far_data_under_zeros_of_A_stay_finite, ...
         @sample_reproduces_the_model, ...
         @bad_calls_raise_their_identifiers, @a_run_ends_by_its_bound_per_observation, ...
         @runs_at_maxIter_warn_once, @verbose_prints_a_line_per_run, ...
         @engines_give_the_same_fit, @fit_without_the_training_posteriors, ...
         @posteriors_and_map_paths_in_one_pass, @verbose_reports_progress_and_iterations, ...
         @options_of_a_fit_given_back, @ragged_calls_in_bands_answer_as_one_by_one};
end

function h = separated()
% Three states with means 6 standard deviations apart, sticky transitions.
h = struct('prior', [0.5 0.3 0.2], 'A', [0.90 0.06 0.04; 0.05 0.90 0.05; 0.03 0.07 0.90], ...
           'means', [0 0; 6 0; 3 6], 'covs', cat(3, [0.5 0.1; 0.1 0.4], 0.5 * eye(2), [0.4 -0.1; -0.1 0.5]));
end

function fit_chooses_the_generating_K
X = hmmsweep.sample(separated(), 60 * ones(1, 20), 4);
model = hmmsweep.fit(X, 1:5, 'restarts', 2);
assert(model.K == 3, sprintf('chose K = %d; final bounds %s', model.K, mat2str([model.selection.bound], 6)));
s = model.selection;
assert(isequal([s.K], kron(1:5, [1 1])) && isequal([s.restart], repmat([1 2], 1, 5)));
assert(model.bound(end) == max([s.bound]) && model.iterations == numel(model.bound));
assert(isequal(size(model.means), [3 2]) && isequal(size(model.covs), [2 2 3]) && isequal(size(model.A), [3 3]));
assert(abs(sum(model.prior) - 1) < 1e-12 && max(abs(sum(model.A, 2) - 1)) < 1e-12);
again = hmmsweep.fit(X, 1:5, 'restarts', 2);
assert(isequal(again, model), 'the same call gave another fit');
end

function bound_never_decreases
% Also on lengths so ragged that each E-step runs in bands of similar
% lengths, one seqsweep call each.
X = hmmsweep.sample(separated(), [80 50 120 30], 8);
raggedLengths = [1200 1100 30 50 80 15 40 60 25];
ragged = hmmsweep.sample(separated(), raggedLengths, 9);
assert(numel(hmmsweep.internal.bands(raggedLengths, 4)) > 1);
cases = {ragged, 'full'; ragged, 'diag'; X, 'full'; X, 'diag'};
state = warning('off', 'hmmsweep:fit:notConverged');
for c = 1:size(cases, 1)
    form = cases{c, 2};
    model = hmmsweep.fit(cases{c, 1}, 4, 'restarts', 1, 'cov', form, 'tol', 1e-12, 'maxIter', 150);
    drops = -diff(model.bound);
    assert(all(drops <= 1e-9 * abs(model.bound(2:end))), sprintf('case %d: bound fell by %g', c, max(drops)));
    assert(strcmp(model.cov, form));
    if c == 1
        assert(isequal(cellfun('size', model.gamma, 1), raggedLengths));
    end
end
warning(state);
assert(model.converged);
p = model.posterior;
assert(all(isfield(p, {'alpha', 'a', 'beta', 'm', 'shape', 'rate'})));
% 'diag': the variances, 1-by-D-by-K as gmdistribution's diagonal Sigma.
assert(isequal(size(model.covs), [1 2 4]) && all(model.covs(:) > 0));
end

function diag_and_full_agree_in_one_dimension
% In one dimension a Wishart is a Gamma: both forms are the same model.
h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.2 0.8], 'means', [0; 4], 'covs', cat(3, 1, 0.5));
X = hmmsweep.sample(h, [40 70 25], 3);
state = warning('off', 'hmmsweep:fit:notConverged');
full = hmmsweep.fit(X, 2, 'restarts', 1, 'maxIter', 30, 'tol', 0, 'nu0', 3);
diagonal = hmmsweep.fit(X, 2, 'restarts', 1, 'maxIter', 30, 'tol', 0, 'nu0', 3, 'cov', 'diag');
warning(state);
scale = max(abs(full.bound));
assert(max(abs(full.bound - diagonal.bound)) <= 1e-10 * scale, 'the bounds differ');
assert(max(abs(full.covs(:) - diagonal.covs(:))) <= 1e-9 * max(abs(full.covs(:))), 'the variances differ');
end

function decode_and_posteriors_recover_the_states
truth = separated();
[X, Z] = hmmsweep.sample(truth, [100 40 70 90], 5);
model = hmmsweep.fit(X, 3, 'restarts', 2);
% Match fitted to true states by their means.
P = perms(1:3);
cost = zeros(size(P, 1), 1);
for p = 1:size(P, 1)
    cost(p) = sum(sum((model.means(P(p, :), :) - truth.means) .^ 2));
end
[~, best] = min(cost);
toTrue(P(best, :)) = 1:3;
z = cat(1, Z{:});
sources = {model, truth};
for s = 1:numel(sources)
    [paths, logp] = hmmsweep.decode(sources{s}, X);
    decoded = cat(1, paths{:});
    if s == 1
        decoded = toTrue(decoded)';
    end
    assert(mean(decoded == z) >= 0.95, sprintf('model %d: Viterbi agrees on %.3f', s, mean(decoded == z)));
    assert(isequal(cellfun(@numel, paths), [100 40 70 90]) && all(isfinite(logp)) && isequal(size(logp), [1 4]));
    gamma = hmmsweep.posteriors(sources{s}, X);
    G = cat(1, gamma{:});
    assert(max(abs(sum(G, 2) - 1)) < 1e-12 && all(G(:) >= 0));
end
end

function score_prefers_the_generating_model
truth = separated();
X = hmmsweep.sample(truth, 80 * ones(1, 10), 11);
heldOut = hmmsweep.sample(truth, 80 * ones(1, 5), 12);
model = hmmsweep.fit(X, 3, 'restarts', 2);
other = truth;
other.means = flipud(truth.means);
other.A = ones(3) / 3;
[llTruth, seqTruth] = hmmsweep.score(truth, heldOut);
[llFit, seqFit] = hmmsweep.score(model, heldOut);
llOther = hmmsweep.score(other, heldOut);
assert(abs(llTruth - sum(seqTruth)) < 1e-9 * abs(llTruth) && isequal(size(seqFit), [1 5]));
assert(llTruth > llOther + 100 && llFit > llOther + 100, sprintf('%g %g %g', llTruth, llFit, llOther));
assert(abs(llFit - llTruth) < 0.02 * abs(llTruth));
end

function score_posteriors_decode_match_direct_recursions
% A tiny case against the forward-backward recursions written out here and
% against every state path, in a record with unnormalised weights.
e1 = struct('centres', [0 1], 'covars', [1 0.3; 0.3 0.8], 'nin', 2);
e2 = struct('centres', [1.5 -0.5], 'covars', [0.6 0.7], 'nin', 2);
e3 = struct('centres', [-1 -1], 'covars', [2 -0.4; -0.4 1], 'nin', 2);
h = struct('A', 2 * [0.7 0.2 0.1; 0.3 0.5 0.2; 0.25 0.25 0.5], 'prior', [1 2 1], 'emit', {{e1, e2, e3}});
rng(3);
X = {randn(1, 2), randn(4, 2), randn(5, 2) + 0.5};
prior = h.prior / sum(h.prior);
A = h.A ./ repmat(sum(h.A, 2), 1, 3);
means = [e1.centres; e2.centres; e3.centres]';
covs = cat(3, e1.covars, diag(e2.covars), e3.covars);
[ll, llSeq] = hmmsweep.score(h, X);
gamma = hmmsweep.posteriors(h, X);
[paths, logp] = hmmsweep.decode(h, X);
for n = 1:numel(X)
    x = X{n};
    T = size(x, 1);
    B = zeros(T, 3);
    for t = 1:T
        for k = 1:3
            d = x(t, :)' - means(:, k);
            B(t, k) = exp(-d' * (covs(:, :, k) \ d) / 2) / sqrt(det(2 * pi * covs(:, :, k)));
        end
    end
    alpha = zeros(T, 3);
    beta = ones(T, 3);
    alpha(1, :) = prior .* B(1, :);
    for t = 2:T
        alpha(t, :) = (alpha(t - 1, :) * A) .* B(t, :);
    end
    for t = T - 1:-1:1
        beta(t, :) = (A * (B(t + 1, :) .* beta(t + 1, :))')';
    end
    direct = log(sum(alpha(T, :)));
    assert(abs(llSeq(n) - direct) <= 1e-10 * abs(direct), sprintf('sequence %d: %.17g, %.17g', n, llSeq(n), direct));
    post = alpha .* beta / sum(alpha(T, :));
    assert(max(max(abs(gamma{n} - post))) <= 1e-10, sprintf('sequence %d: posteriors', n));
    % Every path: the most probable one and its log-probability.
    bestPath = [];
    bestLog = -Inf;
    for c = 0:3 ^ T - 1
        z = mod(floor(c ./ 3 .^ (0:T - 1)), 3) + 1;
        lp = log(prior(z(1))) + sum(log(A(sub2ind([3 3], z(1:end - 1), z(2:end))))) ...
             + sum(log(B(sub2ind([T 3], 1:T, z))));
        if lp > bestLog
            bestLog = lp;
            bestPath = z';
        end
    end
    assert(isequal(paths{n}, bestPath), sprintf('sequence %d: path %s, not %s', n, mat2str(paths{n}'), mat2str(bestPath')));
    assert(abs(logp(n) - bestLog) <= 1e-10 * abs(bestLog), sprintf('sequence %d: path log-probability', n));
end
assert(abs(ll - sum(llSeq)) <= 1e-12 * abs(ll));
% One matrix is one sequence.
assert(isequal(hmmsweep.score(h, X{3}), llSeq(3)));
end

function far_data_under_zeros_of_A_stay_finite
% Zeros of A and observations far from the model: the scaled recursion
% underflows where only far states remain reachable. The answers against
% the forward-backward recursion on logarithms written out here: the
% two-state model with a state that cannot be left, and a left-to-right
% model on its own samples times 100, beside an ordinary sequence.
two = struct('prior', [0.5 0.5], 'A', [0.5 0.5; 0 1], 'means', [0; 10], 'covs', cat(3, 1, 1));
three = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0 0 1], 'means', [0 0; 5 1; 10 -1], ...
               'covs', cat(3, [1 0.3; 0.3 0.5], eye(2), [0.7 -0.2; -0.2 0.9]));
own = hmmsweep.sample(three, [30 12 45], 4);
cases = {two, {[100; -100]}
         three, [cellfun(@(x) 100 * x, own, 'UniformOutput', false), own(2)]};
for c = 1:size(cases, 1)
    h = cases{c, 1};
    X = cases{c, 2};
    [ll, llSeq] = hmmsweep.score(h, X);
    gamma = hmmsweep.posteriors(h, X);
    [~, logp] = hmmsweep.decode(h, X);
    K = numel(h.prior);
    for n = 1:numel(X)
        x = X{n};
        T = size(x, 1);
        logB = zeros(T, K);
        for t = 1:T
            for k = 1:K
                d = x(t, :)' - h.means(k, :)';
                S = h.covs(:, :, k);
                logB(t, k) = -d' * (S \ d) / 2 - log(det(2 * pi * S)) / 2;
            end
        end
        la = zeros(T, K);
        lb = zeros(T, K);
        la(1, :) = log(h.prior) + logB(1, :);
        for t = 2:T
            for k = 1:K
                la(t, k) = logsum(la(t - 1, :)' + log(h.A(:, k))) + logB(t, k);
            end
        end
        for t = T - 1:-1:1
            for k = 1:K
                lb(t, k) = logsum(log(h.A(k, :)) + logB(t + 1, :) + lb(t + 1, :));
            end
        end
        direct = logsum(la(T, :));
        what = sprintf('case %d, sequence %d', c, n);
        assert(isfinite(llSeq(n)) && abs(llSeq(n) - direct) <= 1e-12 * abs(direct), ...
               sprintf('%s: %.17g, not %.17g', what, llSeq(n), direct));
        % The best path's probability is one term of the sum over K^T paths.
        assert(logp(n) <= llSeq(n) + 1e-12 * abs(direct) && llSeq(n) - logp(n) <= T * log(K), what);
        post = exp(la + lb - direct);
        % ln alpha + ln beta - ll cancels terms of size |ll|: both sides
        % carry a rounding of about |ll| * eps in the exponent.
        assert(all(isfinite(gamma{n}(:))) && max(abs(gamma{n}(:) - post(:))) <= 1e-14 * abs(direct) + 1e-12, ...
               [what ': posteriors']);
        assert(max(abs(sum(gamma{n}, 2) - 1)) <= 1e-12, [what ': posteriors sum']);
    end
    assert(abs(ll - sum(llSeq)) <= 1e-12 * abs(ll));
end
% The ordinary sequence gives what it gives alone.
assert(isequal(llSeq(end), hmmsweep.score(three, own{2})));
% Observations whose squared distances overflow: the log-likelihood is
% below -realmax, so -Inf; posteriors are refused, never NaN.
far = {[1e200; 0]};
[farTotal, farSeq] = hmmsweep.score(two, far);
assert(farTotal == -Inf && farSeq == -Inf);
expect_error(@() hmmsweep.posteriors(two, far), 'hmmsweep:posteriors:invalidData');
end

function ragged_calls_in_bands_answer_as_one_by_one
% Ragged sequences run in several seqsweep calls, one per band of similar
% lengths: every sequence's answers are the bits it gets alone, also for
% a sequence redone on logarithms inside a band, and errors name the
% sequence by its place in the caller's data.
three = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0 0 1], 'means', [0 0; 5 1; 10 -1], ...
               'covs', cat(3, [1 0.3; 0.3 0.5], eye(2), [0.7 -0.2; -0.2 0.9]));
lengths = repmat([3 1200 17 750 1 270 999 40 8 360 780 5 1200 60 2 900 30 600 11], 1, 2);
X = hmmsweep.sample(three, lengths, 6);
X{6} = 100 * X{6};  % underflows in the scaled recursion
h = hmmsweep.internal.hmm('score', three);
bands = hmmsweep.internal.sweep(h, X, lengths);
assert(numel(bands) >= 2 && isequal(sort([bands.index]), 1:numel(X)));
% Each band holds the next longest sequences, also when the same number of
% other lengths comes next (the cuts of the last call are kept).
for L = {lengths, fliplr(lengths), lengths}
    cuts = hmmsweep.internal.bands(L{1}, 3);
    assert(isequal(sort([cuts{:}]), 1:numel(X)));
    for b = 1:numel(cuts)
        assert(all(diff(L{1}(cuts{b})) <= 0));
        if b > 1
            assert(min(L{1}(cuts{b - 1})) >= max(L{1}(cuts{b})));
        end
    end
end
[ll, llSeq] = hmmsweep.score(three, X);
[gamma, llPost] = hmmsweep.posteriors(three, X);
[paths, logp] = hmmsweep.decode(three, X, 'method', 'map');
[viterbi, logv] = hmmsweep.decode(three, X);
for n = 1:numel(X)
    [~, alone] = hmmsweep.score(three, X(n));
    assert(isequal(llSeq(n), alone, llPost(n)), sprintf('sequence %d: llSeq', n));
    g = hmmsweep.posteriors(three, X{n});
    assert(isequal(gamma{n}, g{1}), sprintf('sequence %d: posteriors', n));
    [p, lp] = hmmsweep.decode(three, X{n}, 'method', 'map');
    assert(isequal(paths{n}, p{1}) && isequal(logp(n), lp), sprintf('sequence %d: map path', n));
    [p, lp] = hmmsweep.decode(three, X{n});
    assert(isequal(viterbi{n}, p{1}) && isequal(logv(n), lp), sprintf('sequence %d: Viterbi path', n));
end
assert(isequal(ll, sum(llSeq)));
X{9} = [1e200 0; X{9}];
err = caught(@() hmmsweep.posteriors(three, X));
assert(strcmp(err.identifier, 'hmmsweep:posteriors:invalidData') && ~isempty(strfind(err.message, 'sequence 9:')), ...
       err.message);
end

function s = logsum(v)
% ln sum exp(v), about the largest term; -Inf when every term is.
top = max(v);
if top == -Inf
    s = -Inf;
else
    s = top + log(sum(exp(v - top)));
end
end

function sample_reproduces_the_model
h = struct('prior', [0.2 0.8], 'A', [0.7 0.3; 0.1 0.9], 'means', [-2 1; 3 0], ...
           'covs', cat(3, [1 0.5; 0.5 2], [0.5 0; 0 0.25]));
lengths = [400 1 300 250 50];
before = rand(1);
rng(99);
[X, Z] = hmmsweep.sample(h, lengths, 21);
after = rand(1);
rng(99);
assert(rand(1) == after, 'sample changed the caller''s generator');
[X2, Z2] = hmmsweep.sample(h, lengths, 21);
X3 = hmmsweep.sample(h, lengths, 22);
assert(isequal(X, X2) && isequal(Z, Z2) && ~isequal(X, X3));
assert(isequal(cellfun(@(x) size(x, 1), X), lengths) && isequal(cellfun(@numel, Z), lengths));
assert(all(cellfun(@(x) size(x, 2), X) == 2));
% Transition frequencies and state means within four standard errors.
counts = zeros(2);
for n = 1:numel(Z)
    z = Z{n};
    counts = counts + accumarray([z(1:end - 1) z(2:end)], 1, [2 2]);
end
rows = sum(counts, 2);
freq = counts ./ repmat(rows, 1, 2);
se = sqrt(h.A .* (1 - h.A) ./ repmat(rows, 1, 2));
assert(all(abs(freq(:) - h.A(:)) <= 4 * se(:)), mat2str(freq, 3));
x = cat(1, X{:});
z = cat(1, Z{:});
for k = 1:2
    xk = x(z == k, :);
    se = sqrt(diag(h.covs(:, :, k))' / size(xk, 1));
    assert(all(abs(mean(xk, 1) - h.means(k, :)) <= 4 * se), sprintf('state %d mean %s', k, mat2str(mean(xk, 1), 3)));
    C = cov(xk);
    assert(max(abs(C(:) - reshape(h.covs(:, :, k), [], 1))) < 0.25 * max(abs(C(:))), sprintf('state %d covariance', k));
end
end

function bad_calls_raise_their_identifiers
X = hmmsweep.sample(separated(), [20 30], 1);
h = separated();
wrongA = h;
wrongA.A = ones(2, 3);
zeroRow = h;
zeroRow.A(2, :) = 0;
notPD = h;
notPD.covs(:, :, 2) = [1 2; 2 1];
f = 'hmmsweep:fit:';
cases = {
    @() hmmsweep.fit(X, 2, 'restart', 2),               [f 'unknownOption']
    @() hmmsweep.fit(X, 2, struct('bogus', 1)),         [f 'unknownOption']
    @() hmmsweep.fit(X, 2, 'restarts', 0),              [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'maxIter', 2.5),             [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'tol', -1),                  [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'cov', 'blocks'),            [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'verbose', 'yes'),           [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'nu0', 0.5),                 [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'm0', [1 2 3]),              [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'W0', -eye(2)),              [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'W0', [1 0.5; 0 1]),         [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'seed', 2 ^ 32),             [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'engine', 'many'),           [f 'invalidOption']
    @() hmmsweep.fit(X, 2, 'restarts'),                 [f 'invalidOption']
    @() hmmsweep.fit({X{1}, [X{2}; NaN 0]}, 2),         [f 'invalidData']
    @() hmmsweep.fit({X{1}, zeros(0, 2)}, 2),           [f 'invalidData']
    @() hmmsweep.fit({X{1}, X{2}(:, 1)}, 2),            [f 'invalidData']
    @() hmmsweep.fit({X{1}, single(X{2})}, 2),          [f 'invalidData']
    @() hmmsweep.fit({X{1}, complex(X{2}, 0)}, 2),      [f 'invalidData']
    @() hmmsweep.fit({X{1}, sparse(X{2})}, 2),          [f 'invalidData']
    @() hmmsweep.fit({}, 2),                            [f 'invalidData']
    @() hmmsweep.fit({ones(5, 2)}, 2),                  [f 'invalidData']
    @() hmmsweep.fit(X, 0),                             [f 'invalidK']
    @() hmmsweep.fit(X, [2 2.5]),                       [f 'invalidK']
    @() hmmsweep.fit(X, 'two'),                         [f 'invalidK']
    @() hmmsweep.fit({X{1}(1:3, :)}, 4),                [f 'invalidK']
    @() hmmsweep.score(wrongA, X),                      'hmmsweep:score:invalidModel'
    @() hmmsweep.score(zeroRow, X),                     'hmmsweep:score:invalidModel'
    @() hmmsweep.score(struct('A', 1), X),              'hmmsweep:score:invalidModel'
    @() hmmsweep.score(h, {X{1}(:, 1)}),                'hmmsweep:score:invalidData'
    @() hmmsweep.posteriors(notPD, X),                  'hmmsweep:posteriors:invalidModel'
    @() hmmsweep.posteriors(h, {X{1}, Inf(2, 2)}),      'hmmsweep:posteriors:invalidData'
    @() hmmsweep.decode(42, X),                         'hmmsweep:decode:invalidModel'
    @() hmmsweep.decode(h, 'data'),                     'hmmsweep:decode:invalidData'
    @() hmmsweep.sample(h, [10 2.5]),                   'hmmsweep:sample:invalidLengths'
    @() hmmsweep.sample(h, [10 0]),                     'hmmsweep:sample:invalidLengths'
    @() hmmsweep.sample(h, [], 1),                      'hmmsweep:sample:invalidLengths'
    @() hmmsweep.sample(h, 10, -1),                     'hmmsweep:sample:invalidSeed'
    @() hmmsweep.sample(h, 10, [1 2]),                  'hmmsweep:sample:invalidSeed'
    @() hmmsweep.sample(wrongA, 10, 1),                 'hmmsweep:sample:invalidModel'
    };
for c = 1:size(cases, 1)
    try
        cases{c, 1}();
        error('test_api:noError', 'case %d (%s) raised no error', c, func2str(cases{c, 1}));
    catch err
        assert(strcmp(err.identifier, cases{c, 2}), ...
               sprintf('case %d (%s): %s: %s', c, func2str(cases{c, 1}), err.identifier, err.message));
        if ~isempty(strfind(cases{c, 2}, 'Option'))
            assert(~isempty(strfind(err.message, 'valid options: restarts, seed, maxIter')), err.message);
        end
    end
end
% An option error names the option.
try
    hmmsweep.fit(X, 2, 'nu0', 0.5);
catch err
    assert(~isempty(strfind(err.message, 'nu0')), err.message);
end
end

function a_run_ends_by_its_bound_per_observation
% A run ends at the first iteration whose bound changes by less than tol
% times the number of observations; a state the data have emptied (less
% than one observation's weight over all steps) is counted in selection.
two = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 0; 5 5], ...
             'covs', cat(3, eye(2), eye(2)));
X = hmmsweep.sample(two, [40 60 50], 3);
T = 150;
for tol = [1e-3 1e-5]
    for method = {'vb', 'ml'}
        model = hmmsweep.fit(X, 2, 'restarts', 1, 'tol', tol, 'method', method{1});
        trace = model.bound;
        if strcmp(method{1}, 'ml')
            trace = model.logLik;
        end
        steps = abs(diff(trace));
        assert(model.converged && steps(end) < tol * T && all(steps(1:end - 1) >= tol * T), ...
               sprintf('%s, tol %g: steps %s', method{1}, tol, mat2str(steps', 3)));
    end
end
model = hmmsweep.fit(X, 4, 'restarts', 1, 'tol', 1e-7, 'maxIter', 3000);
weight = sum(cat(1, model.gamma{:}), 1);
assert(model.selection.emptied == sum(weight < 1) && model.selection.emptied >= 1, mat2str(weight, 4));
end

function runs_at_maxIter_warn_once
% The warning only where a stalled run can change the answer: the chosen
% run stalled, or a stalled run still climbing near the winner's bound;
% silent when the stalled runs lie far below (the same sweep run to
% convergence chooses the same K), with every run's state in selection.
two = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 0; 5 5], ...
             'covs', cat(3, eye(2), eye(2)));
X = hmmsweep.sample(two, [40 40 40], 2);
id = 'hmmsweep:fit:notConverged';
state = warning('query', id);
warning('on', id);
cases = {
    % options                                     warns  part of the message
    {'restarts', 2, 'maxIter', 2, 'tol', 0},      true,  'stopped at maxIter = 2 without converging'
    {'restarts', 2, 'maxIter', 40, 'tol', 1e-6},  true,  '2 run(s) that stopped at maxIter may still overtake it: 2 with K = 3'
    {'restarts', 2, 'maxIter', 20, 'tol', 1e-6},  false, ''
    {'restarts', 2},                              false, ''
    };
for c = 1:size(cases, 1)
    lastwarn('');
    evalc('model = hmmsweep.fit(X, 1:4, cases{c, 1}{:});');
    [message, raised] = lastwarn();
    assert(isequal(strcmp(raised, id), cases{c, 2}), sprintf('case %d: warning ''%s''', c, message));
    assert(isempty(strfind(message, cases{c, 3})) == isempty(cases{c, 3}), sprintf('case %d: %s', c, message));
end
warning(state.state, id);
% The quiet case with runs at maxIter: recorded in selection, and the
% answer that of the sweep run to convergence.
quiet = hmmsweep.fit(X, 1:4, 'restarts', 2, 'maxIter', 20, 'tol', 1e-6);
s = quiet.selection;
assert(quiet.converged && isequal(find(~[s.converged]), 5:8) && all([s(5:8).iterations] == 20));
done = hmmsweep.fit(X, 1:4, 'restarts', 2, 'maxIter', 3000, 'tol', 1e-6);
assert(all([done.selection.converged]) && done.K == quiet.K && quiet.K == 2);
end

function verbose_prints_a_line_per_run
X = hmmsweep.sample(separated(), [40 40], 2);
text = evalc('hmmsweep.fit(X, 2:3, ''restarts'', 2, ''verbose'', true);');
lines = regexp(strtrim(text), '\n', 'split');
assert(numel(lines) == 4, text);
assert(~isempty(regexp(lines{4}, 'K = 3, restart 2 of 2: \d+ iterations.*lower bound -?[\d.]+.* s$', 'once')), lines{4});
end

function engines_give_the_same_fit
X = hmmsweep.sample(separated(), [50 30 60], 6);
plain = hmmsweep.fit(X, 2:3, 'restarts', 2, 'cov', 'diag');
engines = {struct('engine', 'serial')};
if exist('OCTAVE_VERSION', 'builtin')
    try
        pkg('load', 'parallel');
        engines{end + 1} = 2;
    catch
        fprintf('  (test_api: no parallel package: local workers not checked)\n');
    end
end
for e = 1:numel(engines)
    there = hmmsweep.fit(X, 2:3, 'restarts', 2, 'cov', 'diag', 'engine', engines{e});
    assert(isequal(rmfield(plain, 'options'), rmfield(there, 'options')), sprintf('engine %d: the fits differ', e));
    assert(isequal(rmfield(plain.options, 'engine'), rmfield(there.options, 'engine')));
end
end

function fit_without_the_training_posteriors
% keepPosteriors false: the same fit, bit for bit, without gamma and states,
% 8*(K+1) bytes per training step smaller.
X = hmmsweep.sample(separated(), 50 * ones(1, 6), 5);
whole = hmmsweep.fit(X, 3, 'restarts', 2);
lean = hmmsweep.fit(X, 3, 'restarts', 2, 'keepPosteriors', false);
assert(~isfield(lean, 'gamma') && ~isfield(lean, 'states'), 'gamma or states kept');
assert(isequal(size(whole.gamma{1}), [50 3]) && isequal(size(whole.states{1}), [50 1]));
expected = rmfield(whole, {'gamma', 'states'});
expected.options.keepPosteriors = false;
assert(isequal(lean, expected), 'leaving out the posteriors changed the fit');
sizes = [whos('whole'), whos('lean')];
saved = sizes(1).bytes - sizes(2).bytes;
assert(saved >= 8 * (3 + 1) * 300, sprintf('only %d bytes smaller', saved));
end

function posteriors_and_map_paths_in_one_pass
% posteriors' second output is score's, bit for bit; the per-step path
% follows the states as Viterbi's does, with a joint log-probability no
% higher, and takes every step's state of highest posterior.
truth = separated();
[X, Z] = hmmsweep.sample(truth, [100 40 70 90], 5);
[gamma, llSeq] = hmmsweep.posteriors(truth, X);
[~, scored] = hmmsweep.score(truth, X);
assert(isequal(llSeq, scored) && isequal(gamma, hmmsweep.posteriors(truth, X)));
[paths, logp] = hmmsweep.decode(truth, X, 'method', 'map');
[viterbi, logpViterbi] = hmmsweep.decode(truth, X, 'method', 'viterbi');
assert(isequal(viterbi, hmmsweep.decode(truth, X)));
z = cat(1, Z{:});
assert(mean(cat(1, paths{:}) == z) >= 0.95 && all(logp <= logpViterbi) && all(isfinite(logp)));
for n = 1:numel(X)
    [~, best] = max(gamma{n}, [], 2);
    assert(isequal(paths{n}, best), sprintf('sequence %d', n));
end
% Equal emissions: the posteriors are [0.4 0.3 0.3] at step 1 and
% [0.4 0.6 0] at step 2, the per-step path 1 -> 2, a transition of
% probability 0: -Inf; Viterbi's path stays in state 1.
h = struct('prior', [0.4 0.3 0.3], 'A', [1 0 0; 0 1 0; 0 1 0], 'means', [0; 0; 0], 'covs', 1);
[onePath, oneLogp] = hmmsweep.decode(h, [0; 0], 'method', 'map');
[viterbiPath, viterbiLogp] = hmmsweep.decode(h, [0; 0]);
assert(isequal(onePath{1}, [1; 2]) && oneLogp == -Inf && isequal(viterbiPath{1}, [1; 1]));
assert(abs(viterbiLogp - (log(0.4) - log(2 * pi))) < 1e-12);
end

function verbose_reports_progress_and_iterations
% Level 1: each run as it ends, its number of all, the time so far and an
% estimate of the rest; level 2: every iteration of every run before its
% line. With an engine the same lines, and the same fit.
X = hmmsweep.sample(separated(), [40 40], 2);
quiet = hmmsweep.fit(X, 2:3, 'restarts', 2);
calls = {{}, {'engine', struct('engine', 'serial')}};
for c = 1:numel(calls)
    model = [];
    text = evalc('model = hmmsweep.fit(X, 2:3, ''restarts'', 2, ''verbose'', true, calls{c}{:});');
    assert(isequal(rmfield(model, 'options'), rmfield(quiet, 'options')));
    lines = regexp(strtrim(text), '\n', 'split');
    assert(numel(lines) == 4, text);
    elapsed = zeros(1, 4);
    for j = 1:4
        tokens = regexp(lines{j}, sprintf('^fit: run %d of 4 \\(([\\d.]+) s elapsed, about (\\d+) s to go\\): K = ', j), ...
                        'tokens', 'once');
        assert(~isempty(tokens), lines{j});
        elapsed(j) = str2double(tokens{1});
    end
    assert(all(diff(elapsed) >= 0) && ~isempty(strfind(lines{4}, 'about 0 s to go')), text);
end
text = evalc('model = hmmsweep.fit(X, 2:3, ''restarts'', 2, ''verbose'', 2);');
lines = regexp(strtrim(text), '\n', 'split');
iterationLines = ~cellfun('isempty', regexp(lines, '^fit: K = \d, restart \d of 2: iteration \d+, lower bound ', 'once'));
assert(sum(iterationLines) == sum([model.selection.iterations]) && sum(~iterationLines) == 4, text);
last = find(iterationLines, 1, 'last');
assert(~isempty(strfind(lines{last}, sprintf('K = 3, restart 2 of 2: iteration %d,', model.selection(4).iterations))));
try
    hmmsweep.fit(X, 2, 'verbose', 3);
    error('test_api:noError', 'verbose 3 was taken');
catch err
    assert(strcmp(err.identifier, 'hmmsweep:fit:invalidOption'), err.message);
end
end

function options_of_a_fit_given_back
% A fit's options struct (priors filled in, unset options []) is a valid
% options argument: the same choice and the same fit but for the last bits
% of the prior scale, which comes back as W0 instead of from the data.
X = hmmsweep.sample(separated(), 60 * ones(1, 5), 3);
first = hmmsweep.fit(X, 2:3, 'restarts', 2);
again = hmmsweep.fit(X, 2:3, first.options);
assert(again.K == first.K && abs(again.bound(end) - first.bound(end)) <= 1e-9 * abs(first.bound(end)));
assert(max(abs(again.means(:) - first.means(:))) <= 1e-9);
end
