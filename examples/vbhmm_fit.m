function fit = vbhmm_fit(X, K, opts)
%VBHMM_FIT Variational-Bayes fit of a K-state HMM with Gaussian emissions.
%   fit = vbhmm_fit(X, K) fits a K-state HMM with full-covariance Gaussian
%   emissions to the sequences in the cell array X (element n is a T_n-by-D
%   matrix, one observation per row) by variational Bayes. The priors are
%   conjugate: a Dirichlet on the initial weights and on every row of the
%   transition matrix, and a Normal-Wishart (m0, beta0, W0, nu0) on every
%   state's mean and precision. The E-step is one seqsweep call per
%   iteration; the M-step updates the variational posteriors from its state
%   posteriors and transition statistics.
%
%   fit = vbhmm_fit(X, K, opts) takes options (all optional):
%     verbose   print one line per iteration (default false)
%     maxIter   iteration limit (default 300)
%     tol       stop when the lower bound changes by less than tol times its
%               magnitude (default 1e-9)
%     seed      seed of the k-means initialisation (default 1)
%     alpha0    Dirichlet concentration of the initial weights (default 1)
%     a0        Dirichlet concentration of each transition row (default 1)
%     beta0     mean-precision scale of the prior (default 1)
%     nu0       degrees of freedom of the prior (default D + 1)
%     m0        prior mean, D-by-1 (default the mean of all observations)
%     W0        prior scale matrix (default inv(nu0 * covariance of all
%               observations))
%
%   fit holds the variational posteriors (alpha 1-by-K, a K-by-K, beta K-by-1,
%   m D-by-K, W D-by-D-by-K, nu K-by-1), the point estimates derived from them
%   (prior, A, means, covs = inv(nu_k * W_k)), the state posteriors gamma
%   (cell, T_n-by-K each) and most probable states (cell, T_n-by-1), the
%   per-iteration total log-likelihood of the E-step (logLik) and variational
%   lower bound (bound), the number of iterations and whether the bound
%   converged.

if nargin < 3
    opts = struct();
end
N = numel(X);
D = size(X{1}, 2);
lengths = zeros(N, 1);
for n = 1:N
    lengths(n) = size(X{n}, 1);
end
maxT = max(lengths);
Xall = cat(1, X{:});
Ttot = size(Xall, 1);

verbose = option(opts, 'verbose', false);
maxIter = option(opts, 'maxIter', 300);
tol = option(opts, 'tol', 1e-9);
seed = option(opts, 'seed', 1);
pr.alpha0 = option(opts, 'alpha0', 1);
pr.a0 = option(opts, 'a0', 1);
pr.beta0 = option(opts, 'beta0', 1);
pr.nu0 = option(opts, 'nu0', D + 1);
pr.m0 = option(opts, 'm0', mean(Xall, 1)');
pr.W0 = option(opts, 'W0', inv(pr.nu0 * cov(Xall)));
pr.W0inv = inv(pr.W0);

% Initialisation: hard k-means assignments give the first posteriors.
labels = kmeans_labels(Xall, K, seed);
Gall = zeros(Ttot, K);
Gall(sub2ind([Ttot K], (1:Ttot)', labels)) = 1;
starts = cumsum([1; lengths(1:end - 1)]);
startCounts = sum(Gall(starts, :), 1);
transCounts = zeros(K, K);
for n = 1:N
    z = labels(starts(n) + (0:lengths(n) - 1));
    for t = 2:lengths(n)
        transCounts(z(t - 1), z(t)) = transCounts(z(t - 1), z(t)) + 1;
    end
end
post = m_step(Xall, Gall, startCounts, transCounts, pr);

logLik = zeros(maxIter, 1);
bound = zeros(maxIter, 1);
converged = false;
g = D / 2 * log(2 * pi);
for it = 1:maxIter
    % E-step: the expected log-parameters of the current posteriors.
    lambda = zeros(1, K);
    for k = 1:K
        lambda(k) = sum(psi((post.nu(k) + 1 - (1:D)) / 2)) + D * log(2) + log(det(post.W(:, :, k)));
    end
    initialWeights = exp(psi(post.alpha) - psi(sum(post.alpha)));
    transWeights = exp(bsxfun(@minus, psi(post.a), psi(sum(post.a, 2))));
    [~, G, Xi, ll] = seqsweep(X, K, N, D, maxT, post.m, post.W, post.nu, post.beta, ...
                              lambda, g, initialWeights, transWeights);
    logLik(it) = sum(ll);
    bound(it) = logLik(it) - kl_terms(post, pr);
    if verbose
        fprintf('  iteration %3d   total log-likelihood %12.4f   lower bound %12.4f\n', ...
                it, logLik(it), bound(it));
    end

    % M-step from the state posteriors and transition statistics.
    for n = 1:N
        Gall(starts(n) + (0:lengths(n) - 1), :) = reshape(G(:, n, 1:lengths(n)), K, lengths(n))';
    end
    startCounts = sum(reshape(G(:, :, 1), K, N), 2)';
    transCounts = sum(Xi, 3);
    post = m_step(Xall, Gall, startCounts, transCounts, pr);

    if it > 1 && abs(bound(it) - bound(it - 1)) < tol * abs(bound(it))
        converged = true;
        break;
    end
end

% The posteriors of the last E-step belong to the parameters that produced
% them; the parameters reported are those of the final M-step.
fit = post;
fit.iterations = it;
fit.converged = converged;
fit.logLik = logLik(1:it);
fit.bound = bound(1:it);
fit.prior = post.alpha / sum(post.alpha);
fit.A = bsxfun(@rdivide, post.a, sum(post.a, 2));
fit.means = post.m;
fit.covs = zeros(D, D, K);
for k = 1:K
    fit.covs(:, :, k) = inv(post.nu(k) * post.W(:, :, k));
end
fit.gamma = cell(N, 1);
fit.states = cell(N, 1);
for n = 1:N
    fit.gamma{n} = Gall(starts(n) + (0:lengths(n) - 1), :);
    [~, fit.states{n}] = max(fit.gamma{n}, [], 2);
end
end

function post = m_step(Xall, Gall, startCounts, transCounts, pr)
% Conjugate updates from the posterior sums.
[~, D] = size(Xall);
K = size(Gall, 2);
Nk = sum(Gall, 1);
post.alpha = pr.alpha0 + startCounts;
post.a = pr.a0 + transCounts;
post.beta = pr.beta0 + Nk';
post.nu = pr.nu0 + Nk';
post.m = zeros(D, K);
post.W = zeros(D, D, K);
for k = 1:K
    if Nk(k) > 0
        xbar = (Gall(:, k)' * Xall)' / Nk(k);
        centred = bsxfun(@minus, Xall, xbar');
        S = (centred' * bsxfun(@times, centred, Gall(:, k))) / Nk(k);
    else
        xbar = pr.m0;
        S = zeros(D);
    end
    post.m(:, k) = (pr.beta0 * pr.m0 + Nk(k) * xbar) / post.beta(k);
    dm = xbar - pr.m0;
    Winv = pr.W0inv + Nk(k) * S + (pr.beta0 * Nk(k) / (pr.beta0 + Nk(k))) * (dm * dm');
    Winv = (Winv + Winv') / 2;
    post.W(:, :, k) = inv(Winv);
end
end

function kl = kl_terms(post, pr)
% KL divergence of the variational posteriors from the priors.
[D, K] = size(post.m);
kl = kl_dirichlet(post.alpha, pr.alpha0 * ones(1, K));
for i = 1:K
    kl = kl + kl_dirichlet(post.a(i, :), pr.a0 * ones(1, K));
end
for k = 1:K
    W = post.W(:, :, k);
    nu = post.nu(k);
    beta = post.beta(k);
    elogdet = sum(psi((nu + 1 - (1:D)) / 2)) + D * log(2) + log(det(W));
    dm = post.m(:, k) - pr.m0;
    klMean = 0.5 * (D * log(beta / pr.beta0) + D * pr.beta0 / beta - D + pr.beta0 * nu * (dm' * W * dm));
    klPrecision = (nu - pr.nu0) / 2 * elogdet - nu * D / 2 + nu / 2 * trace(pr.W0inv * W) ...
                  + log_wishart_norm(W, nu) - log_wishart_norm(pr.W0, pr.nu0);
    kl = kl + klMean + klPrecision;
end
end

function kl = kl_dirichlet(alpha, alpha0)
kl = gammaln(sum(alpha)) - sum(gammaln(alpha)) - gammaln(sum(alpha0)) + sum(gammaln(alpha0)) ...
     + sum((alpha - alpha0) .* (psi(alpha) - psi(sum(alpha))));
end

function lb = log_wishart_norm(W, nu)
% Logarithm of the Wishart normaliser B(W, nu).
D = size(W, 1);
lb = -nu / 2 * log(det(W)) - nu * D / 2 * log(2) - D * (D - 1) / 4 * log(pi) ...
     - sum(gammaln((nu + 1 - (1:D)) / 2));
end

function labels = kmeans_labels(X, K, seed)
% k-means with farthest-point-weighted seeding (k-means++) and Lloyd steps.
rng(seed);
Ttot = size(X, 1);
centres = zeros(K, size(X, 2));
centres(1, :) = X(randi(Ttot), :);
for k = 2:K
    d2 = min(sq_dist(X, centres(1:k - 1, :)), [], 2);
    c = find(cumsum(d2) >= rand * sum(d2), 1);
    centres(k, :) = X(c, :);
end
labels = zeros(Ttot, 1);
for step = 1:100
    [~, newLabels] = min(sq_dist(X, centres), [], 2);
    if isequal(newLabels, labels)
        break;
    end
    labels = newLabels;
    for k = 1:K
        if any(labels == k)
            centres(k, :) = mean(X(labels == k, :), 1);
        end
    end
end
end

function d2 = sq_dist(X, C)
d2 = zeros(size(X, 1), size(C, 1));
for k = 1:size(C, 1)
    d2(:, k) = sum(bsxfun(@minus, X, C(k, :)) .^ 2, 2);
end
end

function v = option(opts, name, default)
if isfield(opts, name) && ~isempty(opts.(name))
    v = opts.(name);
else
    v = default;
end
end
