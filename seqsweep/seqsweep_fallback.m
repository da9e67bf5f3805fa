function varargout = seqsweep_fallback(varargin)
%SEQSWEEP_FALLBACK Pure m-code version of the seqsweep module.
%   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] = ...
%       seqsweep_fallback(sequences, K, N, D, maxT, means, scaleMatrices, ...
%                         degreesOfFreedom, meanPrecisionScales, logDetTerms, ...
%                         logConstant, initialWeights, transitionWeights)
%   takes the inputs of seqsweep and returns its outputs, for hosts without
%   a compiler. It checks the same things and raises the same identifiers;
%   its sums run in other orders, so results agree with the module to
%   rounding, not bit for bit. See HELP SEQSWEEP for the arguments.

if nargin ~= 13
    error('MyToolbox:arrayProduct:nrhs', '13 inputs required.');
end
if nargout ~= 4
    error('MyToolbox:arrayProduct:nlhs', '4 outputs required.');
end
[x, K, N, D, maxT, m, W, nu, kappa, lambda, g, piw, A] = deal(varargin{:});

bad = 'seqsweep:invalidinput';
if ~iscell(x)
    error(bad, '1st arg must be cell');
end
% K and D may be negative here (the array checks refuse them); N and maxT
% are counts.
counts = zeros(1, 4);
scalars = {K, N, D, maxT};
names = {'input 2 (stateCount)', 'input 3 (sequenceCount)', 'input 4 (dimension)', 'input 5 (maxLength)'};
isCount = [false, true, false, true];
for s = 1:4
    v = fix(scalar_arg(scalars{s}));
    if isCount(s) && (~isfinite(v) || v < 0 || v > 2^31 - 1)
        error(bad, [names{s} ' must be finite, not negative and within the 32-bit range.']);
    end
    if ~isfinite(v) || v < -2^31 || v > 2^31 - 1
        error(bad, [names{s} ' must be finite and within the 32-bit range.']);
    end
    counts(s) = v;
end
K = counts(1); N = counts(2); D = counts(3); maxT = counts(4);
matrix_arg(m, D, K);
matrix3_arg(W, D, D, K);
matrix_arg(nu, K, 1);
matrix_arg(kappa, K, 1);
matrix_arg(lambda, 1, K);
g = scalar_arg(g);
matrix_arg(piw, 1, K);
matrix_arg(A, K, K);
% The module's bounds on its 32-bit index arithmetic, in its order. Input 7
% has passed, so K >= 1 and D >= 0, and a product of these whole numbers
% (each below 2^31) in doubles passes 2^31 - 1 exactly when the exact
% product does.
limit = 2^31 - 1;
if K * N * maxT > limit
    error(bad, ['inputs 2, 3 and 5 (stateCount*sequenceCount*maxLength) must be within the ' ...
                '32-bit range.']);
end
if K * K * N > limit
    error(bad, ['inputs 2 and 3 (stateCount*stateCount*sequenceCount) must be within the ' ...
                '32-bit range.']);
end
if K * K > limit
    error(bad, 'input 2 (stateCount*stateCount) must be within the 32-bit range.');
end
if K * maxT > limit
    error(bad, 'inputs 2 and 5 (stateCount*maxLength) must be within the 32-bit range.');
end
if D * maxT > limit
    error(bad, 'inputs 4 and 5 (dimension*maxLength) must be within the 32-bit range.');
end
% Every sequence, in input order, before any work.
for n = 1:N
    if n > numel(x)
        error(bad, 'input 1 (sequences) must have at least sequenceCount elements.');
    end
    matrix_arg(x{n}, 0, D);
    if size(x{n}, 1) > maxT
        error(bad, 'input 1 (sequences): each sequence must have at most maxLength (input 5) rows.');
    end
end

stateLogLik = zeros(K, N, maxT);
statePosteriors = zeros(K, N, maxT);
transitionStats = zeros(K, K, N);
sequenceLogLik = zeros(1, N);
for n = 1:N
    xn = x{n};
    T = size(xn, 1);
    if T == 0
        continue;
    end
    L = emission_loglik(xn(:, 1:D), m, W, nu, kappa, lambda, g, K, D);
    stateLogLik(:, n, 1:T) = reshape(L, K, 1, T);
    [mu, r] = scaled_weights(L);
    [gamma, Xi, c] = forward_backward(r, piw(:), A);
    statePosteriors(:, n, 1:T) = reshape(gamma, K, 1, T);
    transitionStats(:, :, n) = Xi;
    sequenceLogLik(n) = sum(log(c) + mu);
end
varargout = {stateLogLik, statePosteriors, transitionStats, sequenceLogLik};
end

function L = emission_loglik(x, m, W, nu, kappa, lambda, g, K, D)
% Expected log-density of each row of x under each state's Gaussian-Wishart
% posterior: (lambda_k - nu_k*(x-m_k)'W_k(x-m_k) - D/kappa_k)/2 - g.
T = size(x, 1);
L = zeros(K, T);
for k = 1:K
    centred = x - repmat(m(:, k)', T, 1);
    q = sum((centred * W(:, :, k)) .* centred, 2);
    L(k, :) = ((lambda(k) - (q' * nu(k) + D / kappa(k))) * 0.5) - g;
end
end

function [mu, r] = scaled_weights(L)
% Step maxima taken as the module takes them (a NaN in the first state
% stays the maximum, later NaNs are passed over), and exp(L - mu).
mu = L(1, :);
for k = 2:size(L, 1)
    up = L(k, :) > mu;
    mu(up) = L(k, up);
end
r = exp(L - repmat(mu, size(L, 1), 1));
end

function [gamma, Xi, c] = forward_backward(r, piw, A)
% Scaled forward-backward recursion on emission weights r (K-by-T).
[K, T] = size(r);
alpha = zeros(K, T);
beta = ones(K, T);
c = zeros(1, T);
a = piw .* r(:, 1);
c(1) = sum(a);
alpha(:, 1) = a / c(1);
for t = 2:T
    a = (A' * alpha(:, t - 1)) .* r(:, t);
    c(t) = sum(a);
    alpha(:, t) = a / c(t);
end
Xi = zeros(K, K);
for t = T - 1:-1:1
    p = beta(:, t + 1) .* r(:, t + 1);
    beta(:, t) = (A * p) / c(t + 1);
    Xi = Xi + (A .* (alpha(:, t) * p')) / c(t + 1);
end
gamma = alpha .* beta;
end

function v = scalar_arg(a)
if ~isa(a, 'double') || ~isreal(a)
    error('seqsweep:invalidinput', 'arg must be scalar.');
end
if issparse(a)
    error('seqsweep:invalidinput', 'arg must not be sparse.');
end
if isempty(a)
    error('seqsweep:invalidinput', 'arg must not be empty.');
end
v = a(1);
end

function matrix_arg(a, rows, cols)
if ~isa(a, 'double') || ~isreal(a)
    error('seqsweep:invalidinput', 'arg must be double.');
end
if issparse(a)
    error('seqsweep:invalidinput', 'arg must not be sparse.');
end
if ndims(a) ~= 2
    error('seqsweep:invalidinput', 'parseMatrix: invalid num dimensions.');
end
if (rows ~= 0 && size(a, 1) ~= rows) || (cols ~= 0 && size(a, 2) ~= cols)
    error('seqsweep:invalidinput', 'parseMatrix: invalid size.');
end
end

function matrix3_arg(a, d0, d1, d2)
if ~isa(a, 'double') || ~isreal(a)
    error('seqsweep:invalidinput', 'arg must be double.');
end
if issparse(a)
    error('seqsweep:invalidinput', 'arg must not be sparse.');
end
nd = ndims(a);
if ~((nd == 3 && d2 > 1) || (nd == 2 && d2 == 1))
    error('seqsweep:invalidinput', 'parseMatrix3: invalid num dimensions.');
end
if size(a, 1) ~= d0 || size(a, 2) ~= d1 || (d2 > 1 && size(a, 3) ~= d2)
    error('seqsweep:invalidinput', 'parseMatrix3: invalid size.');
end
end

%!test
%! % The forward-backward pass of an ordinary Gaussian HMM (see seqsweep).
%! x = {[0.2; 2.9; 3.1; -0.4]};
%! p0 = [0.6 0.4];
%! A = [0.8 0.2; 0.3 0.7];
%! [L, G, Xi, ll] = seqsweep_fallback(x, 2, 1, 1, 4, [0 3], cat(3, 1, 1), [1; 1], [Inf; Inf], ...
%!                                    [0 0], log(2 * pi) / 2, p0, A);
%! B = exp(-(repmat(x{1}, 1, 2) - repmat([0 3], 4, 1)) .^ 2 / 2) / sqrt(2 * pi);
%! alpha = p0 .* B(1, :);
%! for t = 2:4
%!   alpha = (alpha * A) .* B(t, :);
%! end
%! assert(ll, log(sum(alpha)), -1e-12);
%! assert(squeeze(L)', log(B), 1e-12);
%! assert(sum(Xi(:)), 3, 1e-12);
%!test
%! % The module's outputs to rounding, on sequences of different lengths
%! % (one empty) and a Wishart posterior.
%! rng(11);
%! x = {randn(5, 2) + 0.5, zeros(0, 2), randn(7, 2)};
%! W = cat(3, [2 0.3; 0.3 1], [1.5 -0.2; -0.2 2.5], [3 0; 0 1]);
%! args = {x, 3, 3, 2, 9, randn(2, 3), W, [3; 4; 2.5], [1.5; 1.2; 2], randn(1, 3), ...
%!         log(2 * pi), [0.2 0.5 0.3], [0.8 0.1 0.1; 0.2 0.7 0.1; 0.1 0.3 0.6]};
%! out = cell(1, 4);
%! ref = cell(1, 4);
%! [out{:}] = seqsweep(args{:});
%! [ref{:}] = seqsweep_fallback(args{:});
%! for o = 1:4
%!   assert(ref{o}, out{o}, -1e-12);
%! end
%!error id=MyToolbox:arrayProduct:nrhs seqsweep_fallback({1}, 1, 1, 1, 1, 0, 1, 1, Inf, 0, 0, 1)
%!error id=MyToolbox:arrayProduct:nlhs seqsweep_fallback({1}, 1, 1, 1, 1, 0, 1, 1, Inf, 0, 0, 1, 1)
%!error <1st arg must be cell> [a, b, c, d] = seqsweep_fallback(zeros(2), 1, 1, 1, 1, 0, 1, 1, Inf, 0, 0, 1, 1)
%!error <input 5 \(maxLength\) must be finite, not negative> [a, b, c, d] = seqsweep_fallback({1}, 1, 1, 1, -1, 0, 1, 1, Inf, 0, 0, 1, 1)
