function tests = test_pairsweep
%TEST_PAIRSWEEP pairsweep as built for this host, against a direct m-code
%   computation of the bound and the statistics, in both covariance forms.
tests = {@diagonal_matches_direct_computation, @full_matches_direct_computation, ...
         @full_form_of_diagonal_covariances, @sums_and_short_sequences, ...
         @empty_models_and_sets, @argument_errors, @empty_and_sparse_scalars};
end

% ---------------------------------------------------------------------------
% Tests

function diagonal_matches_direct_computation
[first, second] = model_sets(false, 2);
[L, s2, s3, s4, s5, s6] = pairsweep(first, second, 5, 1.5, 3, 3);
check_against_direct(first, second, 5, 1.5, false, {}, {}, L, s2, s3, s4, s5, s6);
end

function full_matches_direct_computation
[first, second] = model_sets(true, 3);
[logDets, invCovs] = second_set_inverses(second);
[L, s2, s3, s4, s5, s6] = pairsweep(first, second, 4, 1, 3, 3, logDets, invCovs);
assert(isequal(size(s5{1, 1}), [size(second{1}.A, 1) 3 3]));
check_against_direct(first, second, 4, 1, true, logDets, invCovs, L, s2, s3, s4, s5, s6);
end

function full_form_of_diagonal_covariances
% The same Gaussians given as variances and as diagonal matrices.
[first, second] = model_sets(false, 2);
full1 = first;
for i = 1:numel(full1)
    for a = 1:numel(full1{i}.emit)
        full1{i}.emit{a}.covars = diag(first{i}.emit{a}.covars);
    end
end
[logDets, invCovs] = second_set_inverses(second);
[L, s2, s3, s4, s5, s6] = pairsweep(first, second, 3, 1, 3, 3);
[Lf, f2, f3, f4, f5, f6] = pairsweep(full1, second, 3, 1, 3, 3, logDets, invCovs);
assert_close(f6{end}, s6{end}, 1e-12);
assert_close(Lf, L, 1e-12);
for p = 1:numel(L)
    assert_close(f2{p}, s2{p}, 1e-12);
    assert_close(f3{p}, s3{p}, 1e-12);
    assert_close(f4{p}, s4{p}, 1e-12);
    K2 = size(s5{p}, 1);
    for d = 1:2
        assert_close(f5{p}(:, d, d), s5{p}(:, d), 1e-12);
    end
    assert(K2 == size(f5{p}, 1));
end
end

function sums_and_short_sequences
[first, second] = model_sets(false, 2);
for T = [1 2 6]
    [L, s2, s3, s4, s5, s6] = pairsweep(first, second, T, 1, 3, 3);
    for p = 1:numel(L)
        assert(abs(sum(s2{p}) - 1) < 1e-12);
        assert(abs(sum(s3{p}) - T) < 1e-11);
        assert(abs(sum(s6{p}(:)) - (T - 1)) < 1e-11);
    end
end
% T = 0 runs as T = 1: identical outputs, no transitions.
[a1, a2, a3, a4, a5, a6] = pairsweep(first, second, 0, 1, 3, 3);
[b1, b2, b3, b4, b5, b6] = pairsweep(first, second, 1, 1, 3, 3);
assert(isequal(a1, b1) && isequal(a2, b2) && isequal(a3, b3) && isequal(a4, b4) && ...
       isequal(a5, b5) && isequal(a6, b6));
assert(all(b6{1}(:) == 0));
assert(isequal(b3{1}, b2{1}'));
% Larger bounds change nothing.
[c1, c2, c3, c4, c5, c6] = pairsweep(first, second, 6, 0.5, 3, 3);
[d1, d2, d3, d4, d5, d6] = pairsweep(first, second, 6, 0.5, 9, 12);
assert(isequal(c1, d1) && isequal(c2, d2) && isequal(c3, d3) && isequal(c4, d4) && ...
       isequal(c5, d5) && isequal(c6, d6));
end

function empty_models_and_sets
[first, second] = model_sets(false, 2);
none.A = zeros(0, 0);
none.prior = zeros(1, 0);
none.emit = {};
[L, s2, s3, s4, s5, s6] = pairsweep({none, first{1}}, {second{1}, none}, 3, 1, 3, 3);
K2 = size(second{1}.A, 1);
assert(L(1, 1) == 0 && L(2, 2) == -Inf);
assert(isequal(s2{1, 1}, zeros(1, K2)) && isequal(s3{1, 1}, zeros(K2, 1)));
assert(isequal(s4{1, 1}, zeros(K2, 2)) && isequal(s6{1, 1}, zeros(K2, K2)));
assert(isequal(size(s2{2, 2}), [1 0]) && isequal(size(s3{2, 2}), [0 1]));
assert(isequal(size(s4{2, 2}), [0 2]) && isequal(size(s5{2, 2}), [0 2]));
assert(isequal(size(s6{2, 2}), [0 0]));
out = cell(1, 6);
[out{:}] = pairsweep({}, second, 3, 1, 0, 3);
assert(isequal(size(out{1}), [0 numel(second)]) && iscell(out{2}) && isequal(size(out{6}), [0 numel(second)]));
end

function argument_errors
[first, second] = model_sets(true, 2);
[logDets, invCovs] = second_set_inverses(second);
expect_error(@() pairsweep(first, second, 3, 1, 3, 3, logDets), ...
             'MyToolbox:arrayProduct:nrhs', '6 or 8 inputs required.');
expect_error(@() pairsweep(first, second, 3, 1, 3, 3), 'MyToolbox:arrayProduct:nlhs', '6 output required.');
bad = 'seqsweep:invalidinput';
expect_error(@() six(first{1}, second, 3, 1, 3, 3), bad, '1st arg must be cell');
expect_error(@() six(first, second, int32(3), 1, 3, 3), bad, 'arg must be scalar.');
expect_error(@() six(first, second, 3, 1, 3, NaN), bad, ...
             'input 6 (maxK2) must be finite, not negative and within the 32-bit range.');
expect_error(@() six(first, second, 3, 1, 1, 3), bad, 'input 1 (hmms1): each HMM must have at most maxK1 (input 5) states.');
broken = second;
broken{2} = rmfield(broken{2}, 'prior');
expect_error(@() six(first, broken, 3, 1, 3, 3), bad, ...
             'input 2 (hmms2): each element must be a struct with fields A, prior and emit.');
broken = first;
broken{1}.emit{1}.nin = 3;
expect_error(@() six(broken, second, 3, 1, 3, 3), bad, 'input 1 (hmms1): field nin must be the same in every emission record of both sets.');
broken{1}.emit{1}.nin = 2;
broken{1}.emit{1}.centres = single([1 2]);
expect_error(@() six(broken, second, 3, 1, 3, 3), bad, ...
             'input 1 (hmms1): field centres must be a real double with at least D values.');
expect_error(@() six(first, second, 3, 1, 3, 3, logDets(1), invCovs), bad, ...
             'input 7 (logDets) must be a cell with at least N2 elements.');
short = invCovs;
short{1} = short{1}(:, :, 1:end - 1);
expect_error(@() six(first, second, 3, 1, 3, 3, logDets, short), bad, ...
             'input 8 (invCovs): element j must be a real double with at least K2(j)*D*D values.');
end

function empty_and_sparse_scalars
% Inputs 3-6 must hold their value as the first element: an empty array has
% none, and a sparse one would be read at its first nonzero.
[first, second] = model_sets(false, 2);
rows = {{3, [], 'arg must not be empty.'}, {4, sparse(1), 'arg must not be sparse.'}, ...
        {5, zeros(0, 1), 'arg must not be empty.'}, {6, sparse([0 3]), 'arg must not be sparse.'}};
for r = 1:numel(rows)
    args = {first, second, 3, 1, 3, 3};
    args{rows{r}{1}} = rows{r}{2};
    expect_error(@() six(args{:}), 'seqsweep:invalidinput', rows{r}{3});
    expect_error(@() call_fallback(args), 'seqsweep:invalidinput', rows{r}{3});
end
end

% ---------------------------------------------------------------------------
% Helpers

function call_fallback(args)
[o1, o2, o3, o4, o5, o6] = pairsweep_fallback(args{:}); %#ok<ASGLU>
end

function six(varargin)
% Calls pairsweep with all six outputs.
[o1, o2, o3, o4, o5, o6] = pairsweep(varargin{:}); %#ok<ASGLU>
end

function v = pseudo(n, seed)
% Reproducible values in (0, 1) without touching the generator state.
v = mod(seed * 0.7548776662466927 + (1:n) * 0.5698402909980532, 1);
v = 0.05 + 0.9 * v;
end

function h = random_hmm(K, D, full, seed)
A = reshape(pseudo(K * K, seed), K, K);
h.A = A ./ repmat(sum(A, 2), 1, K);
p = pseudo(K, seed + 1);
h.prior = p / sum(p);
h.emit = cell(1, K);
for a = 1:K
    e.centres = 4 * pseudo(D, seed + 2 * a) - 2;
    if full
        B = reshape(pseudo(D * D, seed + 2 * a + 1), D, D) - 0.5;
        e.covars = B * B' + 0.5 * eye(D);
    else
        e.covars = pseudo(D, seed + 2 * a + 1) + 0.2;
    end
    e.nin = D;
    h.emit{a} = e;
end
end

function [first, second] = model_sets(full, D)
first = {random_hmm(3, D, full, 1), random_hmm(1, D, full, 11), random_hmm(2, D, full, 21)};
second = {random_hmm(2, D, full, 31), random_hmm(3, D, full, 41)};
end

function [logDets, invCovs] = second_set_inverses(second)
logDets = cell(1, numel(second));
invCovs = cell(1, numel(second));
for j = 1:numel(second)
    K = size(second{j}.A, 1);
    D = second{j}.emit{1}.nin;
    logDets{j} = zeros(1, K);
    invCovs{j} = zeros(D, D, K);
    for b = 1:K
        S = second{j}.emit{b}.covars;
        if isvector(S) && D > 1
            S = diag(S);
        end
        logDets{j}(b) = log(det(S));
        invCovs{j}(:, :, b) = inv(S);
    end
end
end

function assert_close(x, y, tol)
assert(isequal(size(x), size(y)), 'sizes differ');
err = max(abs(x(:) - y(:)) ./ max(1, abs(y(:))));
assert(isempty(err) || err < tol, sprintf('relative difference %g', err));
end

function check_against_direct(first, second, T, divisor, full, logDets, invCovs, L, s2, s3, s4, s5, s6)
N1 = numel(first);
assert(isequal(size(L), [N1 numel(second)]));
for j = 1:numel(second)
    for i = 1:N1
        if full
            [l, r2, r3, r4, r5, r6] = direct_pair(first{i}, second{j}, T, divisor, full, logDets{j}, invCovs{j});
        else
            [l, r2, r3, r4, r5, r6] = direct_pair(first{i}, second{j}, T, divisor, full, [], []);
        end
        assert_close(L(i, j), l, 1e-11);
        assert_close(s2{i, j}, r2, 1e-11);
        assert_close(s3{i, j}, r3, 1e-11);
        assert_close(s4{i, j}, r4, 1e-11);
        assert_close(s5{i, j}, r5, 1e-11);
        assert_close(s6{i, j}, r6, 1e-11);
    end
end
end

function [lb, s2, s3, s4, s5, s6] = direct_pair(h1, h2, T, divisor, full, logDets, invCovs)
% The bound and statistics of one pair from their definitions: expected
% Gaussian log-densities, a backward pass of log-sum-exps weighted by the
% first set's transitions, and the forward sums of the joint posteriors.
K1 = size(h1.A, 1);
K2 = size(h2.A, 1);
D = h1.emit{1}.nin;
E = zeros(K1, K2);
for a = 1:K1
    m1 = h1.emit{a}.centres(:);
    if full
        S1 = reshape(h1.emit{a}.covars, D, D);
    else
        S1 = diag(h1.emit{a}.covars);
    end
    for b = 1:K2
        dm = m1 - h2.emit{b}.centres(:);
        if full
            W = invCovs(:, :, b);
            ld = logDets(b);
        else
            W = diag(1 ./ h2.emit{b}.covars);
            ld = sum(log(h2.emit{b}.covars));
        end
        E(a, b) = -0.5 * (D * log(2 * pi) + ld + trace(W' * S1) + dm' * W * dm);
    end
end
if divisor ~= 1
    E = E / divisor;
end

% post{s}(b, c, k): second-set state c at step s given b before and k at s.
F = zeros(K1, K2);
post = cell(1, max(T, 1));
for s = T - 1:-1:1
    Fn = zeros(K1, K2);
    P = zeros(K2, K2, K1);
    for b = 1:K2
        z = zeros(K1, 1);
        for k = 1:K1
            w = h2.A(b, :) .* exp(E(k, :) + F(k, :));
            z(k) = sum(w);
            P(b, :, k) = w / z(k);
        end
        Fn(:, b) = h1.A * log(z);
    end
    F = Fn;
    post{s} = P;
end

w0 = repmat(h2.prior(:)', K1, 1) .* exp(E + F);
z0 = sum(w0, 2);
lb = h1.prior(:)' * log(z0);
R = repmat(h1.prior(:), 1, K2) .* (w0 ./ repmat(z0, 1, K2));
s2 = sum(R, 1);
summed = R;
s6 = zeros(K2, K2);
for s = 1:T - 1
    P = post{s};
    prop = h1.A' * R;
    Rn = zeros(K1, K2);
    for b = 1:K2
        for c = 1:K2
            for k = 1:K1
                t = prop(k, b) * P(b, c, k);
                s6(b, c) = s6(b, c) + t;
                Rn(k, c) = Rn(k, c) + t;
            end
        end
    end
    R = Rn;
    summed = summed + R;
end
s3 = sum(summed, 1)';
M = zeros(K1, D);
for a = 1:K1
    M(a, :) = h1.emit{a}.centres(:)';
end
s4 = summed' * M;
if full
    s5 = zeros(K2, D, D);
    for a = 1:K1
        S1 = reshape(h1.emit{a}.covars, D, D);
        mom = M(a, :)' * M(a, :) + S1;
        for b = 1:K2
            s5(b, :, :) = reshape(reshape(s5(b, :, :), D, D) + summed(a, b) * mom, [1 D D]);
        end
    end
else
    V = zeros(K1, D);
    for a = 1:K1
        V(a, :) = h1.emit{a}.covars(:)';
    end
    s5 = summed' * (M .^ 2 + V);
end
end
