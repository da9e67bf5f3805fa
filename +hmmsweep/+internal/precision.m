function [P, logDet] = precision(S, how)
%PRECISION Precisions and log-determinants of covariances, from their Cholesky factors.
%   [P, logDet] = hmmsweep.internal.precision(S) takes covariances S
%   (D-by-D-by-K, each symmetric positive definite) and returns, with
%   R = chol(S(:, :, k)) (R'*R = S(:, :, k); its upper triangle is read),
%   the precisions P(:, :, k) = inv(R)*inv(R)' = inv(S(:, :, k)) and the
%   log-determinants logDet(k) = 2*sum(log(diag(R))) = ln det S(:, :, k)
%   (1-by-K); inv(R) is LAPACK's triangular inverse.
%   [P, logDet] = hmmsweep.internal.precision(S, 'solve') takes each
%   covariance as (S + S')/2 and inv(R) as R \ I (triangular solves). The
%   two agree to rounding, not bit for bit: the point estimates' sweeps
%   (hmmsweep.internal.sweep) solve, the clustering's centres invert, and
%   each keeps the numbers of its own results.

[D, ~, K] = size(S);
P = zeros(D, D, K);
logDet = zeros(1, K);
solve = nargin > 1 && strcmp(how, 'solve');
eyeD = eye(D);
for k = 1:K
    if solve
        R = chol((S(:, :, k) + S(:, :, k)') / 2);
        Ri = R \ eyeD;
    else
        R = chol(S(:, :, k));
        Ri = inv(R);
    end
    P(:, :, k) = Ri * Ri';
    logDet(k) = 2 * sum(log(diag(R)));
end
end
