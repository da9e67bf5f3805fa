function tests = test_seqsweep
%TEST_SEQSWEEP The seqsweep module as built for this host.
tests = {@matches_reference_forward_backward, @argument_errors, @empty_and_sparse_scalars, ...
         @reduces_to_gaussian_hmm};
end

function matches_reference_forward_backward
[args, P] = small_case();
[ll, post, xi, seqll] = seqsweep(args{:});
assert(isequal(size(ll), [P.K P.N P.maxT]) && isequal(size(post), [P.K P.N P.maxT]));
assert(isequal(size(xi), [P.K P.K P.N]) && isequal(size(seqll), [1 P.N]));
for n = 1:P.N
    x = args{1}{n};
    T = size(x, 1);
    [rll, rpost, rxi, rseq] = reference(x, P);
    close_to(squeeze(ll(:, n, 1:T)), rll, 1e-12);
    close_to(squeeze(post(:, n, 1:T)), rpost, 1e-12);
    close_to(xi(:, :, n), rxi, 1e-12);
    close_to(seqll(n), rseq, 1e-12);
    % steps beyond the sequence are never written
    assert(all(all(ll(:, n, T + 1:end) == 0)) && all(all(post(:, n, T + 1:end) == 0)));
end
end

function argument_errors
[args, P] = small_case();
id = 'seqsweep:invalidinput';
expect_error(@() seqsweep(args{1:12}), 'MyToolbox:arrayProduct:nrhs', '13 inputs required.');
expect_error(@() seqsweep(args{:}), 'MyToolbox:arrayProduct:nlhs', '4 outputs required.');
bad = args;
bad{1} = zeros(2);
expect_error(@() call4(bad), id, '1st arg must be cell');
bad = args;
bad{2} = NaN;
expect_error(@() call4(bad), id, 'input 2 (stateCount) must be finite and within the 32-bit range.');
bad = args;
bad{2} = 0;
expect_error(@() call4(bad), id, 'parseMatrix3: invalid num dimensions.');
bad = args;
bad{1}{2} = zeros(P.maxT + 1, P.D);
expect_error(@() call4(bad), id, 'input 1 (sequences): each sequence must have at most maxLength (input 5) rows.');
bad = args;
bad{1} = bad{1}(1);
expect_error(@() call4(bad), id, 'input 1 (sequences) must have at least sequenceCount elements.');
end

function empty_and_sparse_scalars
% A scalar input must hold its value as its first element: an empty array
% has none, and a sparse one would be read at its first nonzero.
args = small_case();
empty = 'arg must not be empty.';
sparse_msg = 'arg must not be sparse.';
rows = {{2, [], empty}, {3, sparse([0 2]), sparse_msg}, {4, zeros(1, 0), empty}, ...
        {5, sparse(1, 0), sparse_msg}, {11, zeros(0, 1), empty}, {11, sparse(0, 0), sparse_msg}};
for r = 1:numel(rows)
    bad = args;
    bad{rows{r}{1}} = rows{r}{2};
    expect_error(@() call4(bad), 'seqsweep:invalidinput', rows{r}{3});
    expect_error(@() call4(bad, @seqsweep_fallback), 'seqsweep:invalidinput', rows{r}{3});
end
end

function reduces_to_gaussian_hmm
% With nu = 1, W = inv(Sigma), kappa = Inf, lambda = log det inv(Sigma) and
% g = (D/2) log(2 pi) each emission term is a Gaussian log-density.
K = 3;
D = 2;
rng(5);
m = [0 3 -3; 0 1 2];
L = zeros(D, D, K);
W = zeros(D, D, K);
lambda = zeros(1, K);
for k = 1:K
    L(:, :, k) = [0.5 + rand() 0; rand() - 0.5 0.5 + rand()];
    S = L(:, :, k) * L(:, :, k)';
    W(:, :, k) = inv(S);
    lambda(k) = -2 * sum(log(diag(L(:, :, k))));
end
p0 = [0.6 0.3 0.1];
A = [0.8 0.1 0.1; 0.2 0.7 0.1; 0.1 0.3 0.6];
lens = [40 7 1];
x = cell(1, numel(lens));
for n = 1:numel(lens)
    states = mod(0:lens(n) - 1, K) + 1;
    x{n} = m(:, states)' + 2 * (rand(lens(n), D) - 0.5);
end
[~, ~, ~, seqll] = seqsweep(x, K, numel(lens), D, max(lens), m, W, ones(K, 1), Inf(K, 1), ...
                            lambda, D / 2 * log(2 * pi), p0, A);
for n = 1:numel(lens)
    T = lens(n);
    logb = zeros(K, T);
    for k = 1:K
        z = L(:, :, k) \ bsxfun(@minus, x{n}', m(:, k));
        logb(k, :) = -0.5 * (D * log(2 * pi) + 2 * sum(log(diag(L(:, :, k)))) + sum(z .^ 2, 1));
    end
    la = log(p0(:)) + logb(:, 1);
    for t = 2:T
        la = logsumexp(bsxfun(@plus, la, log(A)), 1)' + logb(:, t);
    end
    want = logsumexp(la, 1);
    assert(abs(seqll(n) - want) <= 1e-10 * abs(want), sprintf('sequence %d: %.17g vs %.17g', n, seqll(n), want));
end
end

% ---- helpers ----

function [args, P] = small_case()
P.K = 3;
P.N = 2;
P.D = 2;
P.maxT = 6;
rng(1);
P.m = 2 * rand(P.D, P.K) - 1;
P.W = zeros(P.D, P.D, P.K);
for k = 1:P.K
    B = rand(P.D) - 0.5;
    P.W(:, :, k) = B * B' + 0.5 * eye(P.D);
end
P.nu = 2 + 3 * rand(P.K, 1);
P.kappa = 0.5 + rand(P.K, 1);
P.lambda = 2 * rand(1, P.K) - 1;
P.g = 1.3;
P.p0 = 0.1 + rand(1, P.K);
P.A = 0.05 + rand(P.K);
x = {4 * rand(5, P.D) - 2, 4 * rand(3, P.D) - 2};
args = {x, P.K, P.N, P.D, P.maxT, P.m, P.W, P.nu, P.kappa, P.lambda, P.g, P.p0, P.A};
end

function call4(args, f)
% Calls seqsweep (or f, e.g. the fallback) with all four outputs.
if nargin < 2
    f = @seqsweep;
end
[a, b, c, d] = f(args{:}); %#ok<ASGLU>
end

% Scaled forward-backward on the unnormalised weights.
function [ll, post, xi, seqll] = reference(x, P)
K = P.K;
T = size(x, 1);
ll = zeros(K, T);
for t = 1:T
    for k = 1:K
        c = x(t, :)' - P.m(:, k);
        ll(k, t) = 0.5 * (P.lambda(k) - P.D / P.kappa(k) - P.nu(k) * (c' * P.W(:, :, k) * c)) - P.g;
    end
end
mu = max(ll, [], 1);
r = exp(bsxfun(@minus, ll, mu));
alpha = zeros(K, T);
cs = zeros(1, T);
a = P.p0(:) .* r(:, 1);
cs(1) = sum(a);
alpha(:, 1) = a / cs(1);
for t = 2:T
    a = (P.A' * alpha(:, t - 1)) .* r(:, t);
    cs(t) = sum(a);
    alpha(:, t) = a / cs(t);
end
beta = ones(K, T);
xi = zeros(K);
for t = T - 1:-1:1
    p = beta(:, t + 1) .* r(:, t + 1);
    beta(:, t) = (P.A * p) / cs(t + 1);
    xi = xi + (P.A .* (alpha(:, t) * p')) / cs(t + 1);
end
post = alpha .* beta;
seqll = sum(log(cs) + mu);
end

function close_to(got, want, tol)
err = max(abs(got(:) - want(:)) ./ max(1, abs(want(:))));
assert(isequal(size(got), size(want)), 'sizes differ');
assert(err <= tol, sprintf('relative error %g', err));
end

function s = logsumexp(v, dim)
mx = max(v, [], dim);
s = mx + log(sum(exp(bsxfun(@minus, v, mx)), dim));
end
