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
% Where the K D-by-D blocks sit in a DK-by-DK block-diagonal matrix.
[r, c] = ndgrid(1:D, 1:D);
offsets = reshape(D * (0:K - 1), 1, 1, K);
st.blocks = bsxfun(@plus, r, offsets) + D * K * (bsxfun(@plus, c, offsets) - 1);

% Initialisation: hard k-means assignments give the first posteriors.
labels = kmeans_labels(st.X, K, seed);
Ttot = size(st.X, 1);
onehot = zeros(K, Ttot);
onehot(labels' + K * (0:Ttot - 1)) = 1;
transCounts = accumarray([labels(st.prev) labels(st.next)], 1, [K K]);
post = m_step(onehot, transCounts, st, pr, K, isFull);

maxIter = settings.maxIter;
% Grown as the iterations happen (doubling): maxIter is a limit, not a size.
logLik = zeros(min(maxIter, 64), 1);
bound = logLik;
converged = false;
g = D / 2 * log(2 * pi);
for it = 1:maxIter
    if it > numel(bound)
        bound(2 * it) = 0;
        logLik(2 * it) = 0;
    end
    % E-step under the expected log-parameters of the current posteriors.
    [kl, W, nu, lambda, logInitial, logTransition] = expectations(post, pr, K, D, isFull);
    [~, G, Xi, ll] = seqsweep(data.seqs, K, N, D, maxT, post.m, W, nu, post.beta, ...
                              lambda, g, exp(logInitial), exp(logTransition));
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
pr.logDir0 = gammaln(K * pr.alpha0) - K * gammaln(pr.alpha0) + K * (gammaln(K * pr.a0) - K * gammaln(pr.a0));
pr.dir0 = [pr.alpha0 * ones(1, K); pr.a0 * ones(K)];
pr.W0inv = (pr.W0inv + pr.W0inv') / 2;
pr.C0 = pr.W0inv + pr.beta0 * (pr.m0 * pr.m0');
R = chol(pr.W0inv);
logdetW0 = -2 * sum(log(diag(R)));
logB0 = -pr.nu0 / 2 * logdetW0 - pr.nu0 * D / 2 * log(2) - D * (D - 1) / 4 * log(pi) ...
        - sum(gammaln((pr.nu0 + 1 - (1:D)) / 2));
% The terms of a state's Wishart KL that do not depend on its posterior:
% ln B(W, nu) = -nu/2 ln det W - nu D/2 ln 2 - D(D-1)/4 ln pi - sum gammaln.
pr.constWishart = -D * (D - 1) / 4 * log(pi) - logB0;
pr.winv0 = diag(pr.W0inv);
pr.c0 = pr.winv0 + pr.beta0 * pr.m0 .^ 2;
pr.shape0 = pr.nu0 / 2;
pr.gammalnShape0 = gammaln(pr.shape0);
end

function st = stacks(data)
% The observations stacked in time-major order (step t of sequence n at
% column n + N*(t-1) of seqsweep's output, padding left out), with the
% columns of the sufficient statistics: x and the products x_i*x_j
% (i <= j; 'diag': x_i^2).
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
    st.F = [st.X, st.X(:, i) .* st.X(:, j)];
    % Every (r, c) of a D-by-D matrix, column-major, as a column of F.
    upper = zeros(D);
    upper(sub2ind([D D], i, j)) = 1:numel(i);
    upper = upper + triu(upper, 1)';
    st.pairs = D + upper(:)';
else
    st.F = [st.X, st.X .^ 2];
    st.pairs = D + (1:D);
end
end

function post = m_step(Gm, transCounts, st, pr, K, isFull)
% Conjugate updates from the posterior sums: S = Gm * F holds, per state,
% the weighted sums of x and of the products x_i*x_j.
D = st.D;
S = Gm * st.F;
starts = sum(Gm(:, 1:st.N), 2);
% A state's weight: its first steps and the transitions into it.
Nk = starts + sum(transCounts, 1)';
post.alpha = pr.alpha0 + starts';
post.a = pr.a0 + transCounts;
post.beta = pr.beta0 + Nk;
post.nu = pr.nu0 + Nk;
post.m = ((pr.beta0 * pr.m0' + S(:, 1:D)) ./ post.beta)';
% W_k^-1 = W0^-1 + beta0*m0*m0' + sum_t g_tk x_t x_t' - beta_k m_k m_k'
if isFull
    Winv = pr.C0 + reshape(S(:, st.pairs)', D, D, K) ...
           - reshape(post.beta, 1, 1, K) .* reshape(post.m, D, 1, K) .* reshape(post.m, 1, D, K);
    [post.Winv, post.W, post.logdetW] = inverses(Winv, Gm, st, pr, K);
else
    winv = pr.c0 + S(:, st.pairs)' - post.beta' .* post.m .^ 2;
    for k = find(any(winv <= 0, 1))
        % Cancellation of the sums: this state's scatter from centred data.
        [~, winv(:, k)] = exact_scatter(Gm(k, :), st, pr, false);
    end
    post.winv = winv;
end
end

function [Winv, W, logdetW] = inverses(Winv, Gm, st, pr, K)
% The Wishart scales W_k = inv(Winv_k) and ln det W_k, by Cholesky factors:
% of the block-diagonal matrix of all K when it is small, else one by one.
D = st.D;
if D * K <= 40
    B = zeros(D * K);
    B(st.blocks) = Winv;
    [R, p] = chol(B);
    if p == 0 && all(isfinite(R(:)))
        Ri = R \ eye(D * K);
        B = Ri * Ri';
        W = B(st.blocks);
        logdetW = -2 * sum(reshape(log(diag(R)), D, K), 1)';
        return;
    end
end
W = zeros(D, D, K);
logdetW = zeros(K, 1);
eyeD = eye(D);
for k = 1:K
    [R, p] = chol(Winv(:, :, k));
    if p ~= 0 || ~all(isfinite(R(:)))
        % Cancellation of the sums: this state's scatter from centred data.
        Winv(:, :, k) = exact_scatter(Gm(k, :), st, pr, true);
        [R, p] = chol(Winv(:, :, k));
        if p ~= 0 || ~all(isfinite(R(:)))
            error('hmmsweep:fit:invalidData', ['fit: the scatter of state %d is not positive ' ...
                  'definite in floating point (observations too large, or too close together ' ...
                  'for the prior scale W0).'], k);
        end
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

function [kl, W, nu, lambda, logInitial, logTransition] = expectations(post, pr, K, D, isFull)
% The E-step's inputs of seqsweep (W, nu, lambda and the logarithms of the
% weights) and the KL divergence of the posteriors from the priors.
% Dirichlets: the initial weights (row 1) and the transition rows.
weights = [post.alpha; post.a];
sums = sum(weights, 2);
elogw = psi(weights) - psi(sums);
logInitial = elogw(1, :);
logTransition = elogw(2:end, :);
nu = post.nu;
beta = post.beta;
dm = post.m - pr.m0;
% Per state: KL of the mean given the precision, and of the precision.
klStates = D / 2 * (log(beta / pr.beta0) + pr.beta0 ./ beta - 1);
if isFull
    % Wishart: E[ln det Lambda] = sum_i psi((nu+1-i)/2) + D ln 2 + ln det W;
    % tr(W0^-1 W) + beta0 dm' W dm in one sum over the entries.
    halves = (nu + 1 - (1:D)) / 2;
    elogdet = sum(psi(halves), 2) + D * log(2) + post.logdetW;
    Q = pr.W0inv(:) + pr.beta0 * reshape(reshape(dm, D, 1, K) .* reshape(dm, 1, D, K), D * D, K);
    klStates = klStates + nu / 2 .* sum(Q .* reshape(post.W, D * D, K), 1)' ...
               + (nu - pr.nu0) / 2 .* elogdet - nu * (D / 2 * (1 + log(2))) ...
               - nu / 2 .* post.logdetW - sum(gammaln(halves), 2) + pr.constWishart;
    W = post.W;
    lambda = elogdet';
else
    % Independent Gamma(nu/2, winv/2) precisions: E[lambda] = nu/winv,
    % E[ln lambda] = psi(nu/2) + ln 2 - ln winv.
    shape = nu / 2;
    prec = nu' ./ post.winv;
    ratio = post.winv ./ pr.winv0;
    klStates = klStates + pr.beta0 / 2 * sum(prec .* dm .^ 2, 1)' ...
               + D * ((shape - pr.shape0) .* psi(shape) - gammaln(shape) + pr.gammalnShape0) ...
               + pr.shape0 * sum(log(ratio), 1)' + shape .* sum(1 ./ ratio - 1, 1)';
    Wd = zeros(D * D, K);
    Wd(1:D + 1:end, :) = prec;
    W = reshape(Wd, D, D, K);
    nu = ones(K, 1);
    lambda = sum(psi(shape') + log(2) - log(post.winv), 1);
end
kl = sum(gammaln(sums)) - sum(gammaln(weights(:))) - pr.logDir0 ...
     + sum((weights(:) - pr.dir0(:)) .* elogw(:)) + sum(klStates);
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
