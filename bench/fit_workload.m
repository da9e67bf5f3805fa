function [X, args] = fit_workload(K, D, N, T, seed)
%FIT_WORKLOAD N sequences of T steps from a K-state HMM with well-apart
% means, and the seqsweep inputs of the E-step of a fit on them after 3
% iterations (bench_fit, bench_setup).
rng(seed);
means = 4 * randn(D, K);
covs = zeros(D, D, K);
for k = 1:K
    R = randn(D, D) / sqrt(D);
    covs(:, :, k) = R * R' + eye(D);
end
A = 0.8 * eye(K) + 0.2 * rand(K, K) / K;
A = bsxfun(@rdivide, A, sum(A, 2));
h = struct('prior', ones(1, K) / K, 'A', A, 'means', means', 'covs', covs);
X = hmmsweep.sample(h, T * ones(1, N), seed);
p = getfield(hmmsweep.fit(X, K, 'restarts', 1, 'tol', 0, 'maxIter', 3), 'posterior');
lambda = zeros(1, K);
for k = 1:K
    lambda(k) = sum(psi((p.nu(k) + 1 - (1:D)) / 2)) + D * log(2) + log(det(p.W(:, :, k)));
end
initial = exp(psi(p.alpha) - psi(sum(p.alpha)));
transition = exp(bsxfun(@minus, psi(p.a), psi(sum(p.a, 2))));
args = {X, K, N, D, T, p.m', p.W, p.nu, p.beta, lambda, D / 2 * log(2 * pi), initial, transition};
end
