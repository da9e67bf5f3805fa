function run = vbrun(data, K, seed, pr, settings)
%VBRUN One variational-Bayes fit of a K-state Gaussian HMM (a run of hmmsweep.fit).
%   run = hmmsweep.internal.vbrun(data, K, seed, pr, settings) fits from
%   k-means labels seeded with rng(seed) and returns the run's result. It
%   raises no error: a failure comes back as run.error (identifier,
%   message, stack), so that the run can be a job on a parallel engine.
%
%   data      fields seqs (1-by-N cell of T_n-by-D sequences, centred by the
%             caller), lengths (1-by-N), cov ('full' or 'diag')
%   pr        the priors in the same centred coordinates: alpha0, a0,
%             beta0, nu0, m0 (D-by-1), W0inv (D-by-D; 'diag': only its
%             diagonal is read)
%   settings  maxIter, tol
%
%   run has fields post (alpha 1-by-K, a K-by-K, beta K-by-1, nu K-by-1,
%   m D-by-K and, 'full', Winv D-by-D-by-K (the inverse Wishart scales),
%   'diag', winv D-by-K (their diagonals)), bound and logLik (one value per
%   iteration), iterations, converged, gamma (K-by-N-by-maxT, the state
%   posteriors of the last E-step), seconds, error ([] on success).
%
%   The variational lower bound of an iteration is the E-step's total
%   log-likelihood under the expected log-parameters of the current
%   posteriors minus their KL divergence from the priors; the M-step then
%   updates the posteriors from the E-step's state posteriors and
%   transition statistics. The sufficient statistics are matrix products
%   of all state posteriors at once with a precomputed stack of the
%   observations and their pairwise products (time-major, the order of
%   seqsweep's K-by-N-by-maxT output).

started = tic();
run = struct('post', [], 'bound', [], 'logLik', [], 'iterations', 0, 'converged', false, ...
             'gamma', [], 'seconds', 0, 'error', []);
try
    saved = rng();
    try
        run = iterate(run, data, K, seed, pr, settings);
    catch err
        rng(saved);
        rethrow(err);
    end
    rng(saved);
catch err
    run.error = struct('identifier', err.identifier, 'message', err.message, 'stack', err.stack);
end
run.seconds = toc(started);
end

function run = iterate(run, data, K, seed, pr, settings)
st = stacks(data);
N = st.N;
D = st.D;
maxT = st.maxT;
isFull = strcmp(data.cov, 'full');
pr = constants(pr, K, D);

% Initialisation: hard k-means assignments give the first posteriors.
labels = kmeans_labels(st.X, K, seed);
Ttot = size(st.X, 1);
onehot = zeros(K, Ttot);
onehot(labels' + K * (0:Ttot - 1)) = 1;
transCounts = accumarray([labels(st.prev) labels(st.next)], 1, [K K]);
post = m_step(onehot, transCounts, st, pr, K, isFull);

maxIter = settings.maxIter;
logLik = zeros(maxIter, 1);
bound = zeros(maxIter, 1);
converged = false;
g = D / 2 * log(2 * pi);
for it = 1:maxIter
    % E-step under the expected log-parameters of the current posteriors.
    [ex, kl] = expectations(post, pr, K, D, isFull);
    [~, G, Xi, ll] = seqsweep(data.seqs, K, N, D, maxT, post.m, ex.W, ex.nu, post.beta, ...
                              ex.lambda, g, ex.initial, ex.transition);
    logLik(it) = sum(ll);
    bound(it) = logLik(it) - kl;

    % M-step from all state posteriors at once.
    Gm = reshape(G, K, N * maxT);
    if ~isempty(st.valid)
        Gm = Gm(:, st.valid);
    end
    post = m_step(Gm, sum(Xi, 3), st, pr, K, isFull);

    if it > 1 && abs(bound(it) - bound(it - 1)) < settings.tol * abs(bound(it))
        converged = true;
        break;
    end
end
run.post = post;
run.bound = bound(1:it);
run.logLik = logLik(1:it);
run.iterations = it;
run.converged = converged;
run.gamma = G;
end

function pr = constants(pr, K, D)
% The prior's terms that every iteration reuses.
pr.logDirAlpha0 = gammaln(K * pr.alpha0) - K * gammaln(pr.alpha0);
pr.logDirA0 = gammaln(K * pr.a0) - K * gammaln(pr.a0);
pr.W0inv = (pr.W0inv + pr.W0inv') / 2;
pr.C0 = pr.W0inv + pr.beta0 * (pr.m0 * pr.m0');
R = chol(pr.W0inv);
logdetW0 = -2 * sum(log(diag(R)));
pr.logB0 = -pr.nu0 / 2 * logdetW0 - pr.nu0 * D / 2 * log(2) - D * (D - 1) / 4 * log(pi) ...
           - sum(gammaln((pr.nu0 + 1 - (1:D)) / 2));
pr.winv0 = diag(pr.W0inv);
pr.c0 = pr.winv0 + pr.beta0 * pr.m0 .^ 2;
pr.shape0 = pr.nu0 / 2;
pr.gammalnShape0 = gammaln(pr.shape0);
end

function st = stacks(data)
% The observations stacked in time-major order (step t of sequence n at
% column n + N*(t-1) of seqsweep's output, padding left out), with the
% columns of the sufficient statistics: x, the products x_i*x_j (i <= j;
% 'diag': x_i^2) and 1.
seqs = data.seqs;
lengths = data.lengths(:)';
N = numel(seqs);
D = size(seqs{1}, 2);
maxT = max(lengths);
Xcat = cat(1, seqs{:});
ends = cumsum(lengths);
steps = ones(1, ends(end));
steps(ends(1:end - 1) + 1) = 1 - lengths(1:end - 1);
t = cumsum(steps);                        % step within its sequence
n = zeros(1, ends(end));
n(ends(1:end - 1) + 1) = 1;
n = cumsum(n) + 1;                        % sequence of each stacked row
[lin, order] = sort(n + N * (t - 1));
st.X = Xcat(order, :);
st.N = N;
st.D = D;
st.maxT = maxT;
st.valid = [];
if numel(lin) < N * maxT
    st.valid = lin;
end
% Rows of the stack with a predecessor in their sequence, and that
% predecessor's row (rows 1..N are the first steps).
where = zeros(1, N * maxT);
where(lin) = 1:numel(lin);
st.next = find(lin > N)';
st.prev = where(lin(st.next) - N)';
if strcmp(data.cov, 'full')
    [i, j] = find(triu(ones(D)));
    st.F = [st.X, st.X(:, i) .* st.X(:, j), ones(size(st.X, 1), 1)];
    % Every (r, c) of a D-by-D matrix, column-major, as a column of F.
    upper = zeros(D);
    upper(sub2ind([D D], i, j)) = 1:numel(i);
    upper = upper + triu(upper, 1)';
    st.pairs = D + upper(:)';
else
    st.F = [st.X, st.X .^ 2, ones(size(st.X, 1), 1)];
    st.pairs = D + (1:D);
end
end

function post = m_step(Gm, transCounts, st, pr, K, isFull)
% Conjugate updates from the posterior sums: S = Gm * F holds, per state,
% the sums of x, of the products x_i*x_j and of the weights.
N = st.N;
D = st.D;
S = Gm * st.F;
Nk = S(:, end);
post.alpha = pr.alpha0 + sum(Gm(:, 1:N), 2)';
post.a = pr.a0 + transCounts;
post.beta = pr.beta0 + Nk;
post.nu = pr.nu0 + Nk;
post.m = bsxfun(@rdivide, bsxfun(@plus, pr.beta0 * pr.m0', S(:, 1:D)), post.beta)';
% W_k^-1 = W0^-1 + beta0*m0*m0' + sum_t g_tk x_t x_t' - beta_k m_k m_k'
if isFull
    mm = reshape(bsxfun(@times, reshape(post.m, D, 1, K), reshape(post.m, 1, D, K)), D * D, K);
    Winv = bsxfun(@plus, pr.C0(:), S(:, st.pairs)' - bsxfun(@times, mm, post.beta'));
    post.Winv = reshape(Winv, D, D, K);
    [post.W, post.logdetW] = inverses(post, Gm, st, pr, K);
else
    winv = bsxfun(@plus, pr.c0, S(:, st.pairs)' - bsxfun(@times, post.m .^ 2, post.beta'));
    bad = find(any(winv <= 0, 1));
    for k = bad
        % Cancellation of the sums: this state's scatter from centred data.
        [~, winv(:, k)] = exact_scatter(Gm(k, :), st, pr, false);
    end
    post.winv = winv;
end
end

function [W, logdetW] = inverses(post, Gm, st, pr, K)
% The Wishart scales W_k = inv(Winv_k) and ln det W_k, by Cholesky factors.
D = st.D;
W = zeros(D, D, K);
logdetW = zeros(K, 1);
eyeD = eye(D);
for k = 1:K
    [R, p] = chol(post.Winv(:, :, k));
    if p ~= 0
        % Cancellation of the sums: this state's scatter from centred data.
        post.Winv(:, :, k) = exact_scatter(Gm(k, :), st, pr, true);
        R = chol(post.Winv(:, :, k));
    end
    Ri = R \ eyeD;
    W(:, :, k) = Ri * Ri';
    logdetW(k) = -2 * sum(log(diag(R)));
end
end

function [Winv, winv] = exact_scatter(gk, st, pr, isFull)
% W^-1 of one state as W0^-1 + sum_t g_t (x_t-xbar)(x_t-xbar)'
% + beta0*Nk/(beta0+Nk) (xbar-m0)(xbar-m0)', without cancellation.
Nk = sum(gk);
xbar = pr.m0;
if Nk > 0
    xbar = (gk * st.X)' / Nk;
end
centred = bsxfun(@minus, st.X, xbar');
dm = xbar - pr.m0;
shrink = pr.beta0 * Nk / (pr.beta0 + Nk);
Winv = [];
winv = [];
if isFull
    Winv = pr.W0inv + centred' * bsxfun(@times, centred, gk') + shrink * (dm * dm');
    Winv = (Winv + Winv') / 2;
else
    winv = pr.winv0 + (gk * centred .^ 2)' + shrink * dm .^ 2;
end
end

function [ex, kl] = expectations(post, pr, K, D, isFull)
% The E-step's inputs of seqsweep and the KL divergence of the posteriors
% from the priors.
psiAlpha = psi(post.alpha) - psi(sum(post.alpha));
ex.initial = exp(psiAlpha);
rowSums = sum(post.a, 2);
psiA = bsxfun(@minus, psi(post.a), psi(rowSums));
ex.transition = exp(psiA);
kl = gammaln(sum(post.alpha)) - sum(gammaln(post.alpha)) - pr.logDirAlpha0 ...
     + sum((post.alpha - pr.alpha0) .* psiAlpha) ...
     + sum(gammaln(rowSums)) - sum(gammaln(post.a(:))) - K * pr.logDirA0 ...
     + sum((post.a(:) - pr.a0) .* psiA(:));
nu = post.nu;
beta = post.beta;
dm = bsxfun(@minus, post.m, pr.m0);
klMean = D * log(beta / pr.beta0) + D * pr.beta0 ./ beta - D;
if isFull
    % Wishart: E[ln det Lambda] = sum_i psi((nu+1-i)/2) + D ln 2 + ln det W.
    halves = bsxfun(@minus, nu + 1, 1:D) / 2;
    elogdet = sum(psi(halves), 2) + D * log(2) + post.logdetW;
    Wf = reshape(post.W, D * D, K);
    quad = sum(reshape(bsxfun(@times, reshape(dm, D, 1, K), reshape(dm, 1, D, K)), D * D, K) .* Wf, 1)';
    traces = (pr.W0inv(:)' * Wf)';
    logB = -nu / 2 .* post.logdetW - nu * (D / 2 * log(2)) - D * (D - 1) / 4 * log(pi) ...
           - sum(gammaln(halves), 2);
    klMean = klMean + pr.beta0 * nu .* quad;
    klPrecision = (nu - pr.nu0) / 2 .* elogdet - nu * D / 2 + nu / 2 .* traces + logB - pr.logB0;
    ex.W = post.W;
    ex.nu = nu;
    ex.lambda = elogdet';
else
    % Independent Gamma(nu/2, winv/2) precisions: E[lambda] = nu/winv,
    % E[ln lambda] = psi(nu/2) + ln 2 - ln winv.
    shape = nu / 2;
    prec = bsxfun(@rdivide, nu', post.winv);
    elog = bsxfun(@minus, psi(shape') + log(2), log(post.winv));
    klMean = klMean + pr.beta0 * sum(prec .* dm .^ 2, 1)';
    ratio = bsxfun(@rdivide, post.winv, pr.winv0);
    klPrecision = D * ((shape - pr.shape0) .* psi(shape) - gammaln(shape) + pr.gammalnShape0) ...
                  + pr.shape0 * sum(log(ratio), 1)' + shape .* sum(1 ./ ratio - 1, 1)';
    Wd = zeros(D * D, K);
    Wd(1:D + 1:end, :) = prec;
    ex.W = reshape(Wd, D, D, K);
    ex.nu = ones(K, 1);
    ex.lambda = sum(elog, 1);
end
kl = kl + sum(klMean) / 2 + sum(klPrecision);
end

function labels = kmeans_labels(X, K, seed)
% k-means with farthest-point-weighted seeding (k-means++) and Lloyd steps.
rng(seed);
Ttot = size(X, 1);
centres = zeros(K, size(X, 2));
centres(1, :) = X(randi(Ttot), :);
d2 = sum(bsxfun(@minus, X, centres(1, :)) .^ 2, 2);
for k = 2:K
    c = find(cumsum(d2) >= rand * sum(d2), 1);
    centres(k, :) = X(c, :);
    d2 = min(d2, sum(bsxfun(@minus, X, centres(k, :)) .^ 2, 2));
end
labels = zeros(Ttot, 1);
for step = 1:100
    [~, newLabels] = min(bsxfun(@minus, sum(centres .^ 2, 2)', 2 * (X * centres')), [], 2);
    if isequal(newLabels, labels)
        break;
    end
    labels = newLabels;
    counts = accumarray(labels, 1, [K 1]);
    sums = sparse(labels, (1:Ttot)', 1, K, Ttot) * X;
    used = counts > 0;
    centres(used, :) = bsxfun(@rdivide, full(sums(used, :)), counts(used));
end
end
