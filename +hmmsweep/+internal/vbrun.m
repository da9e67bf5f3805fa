function run = vbrun(data, K, seed, pr, settings)
%VBRUN One fit of a K-state Gaussian HMM by variational Bayes or EM (a run of hmmsweep.fit).
%   run = hmmsweep.internal.vbrun(data, K, seed, pr, settings) fits from
%   k-means labels seeded with rng(seed) (or from settings.init) and
%   returns the run's result. It
%   raises no error: a failure comes back as run.error (identifier,
%   message, stack), so that the run can be a job on a parallel engine.
%
%   data      fields seqs (1-by-N cell of T_n-by-D sequences, centred by the
%             caller), lengths (1-by-N), cov ('full', 'diag', 'spherical'
%             or 'tied')
%   pr        the priors in the same centred coordinates: alpha0 (a
%             number or 1-by-K), a0 (a number or K-by-K; zeros make those
%             weights 0 throughout), beta0, nu0, m0 (D-by-1), W0inv
%             (D-by-D; 'diag', 'spherical': only its diagonal is read)
%   settings  maxIter, tol (a run ends when its bound, 'ml' its
%             log-likelihood, changes by less than tol times the number of
%             observations), and optionally init (a model to start from,
%             hmmsweep.internal.hmm's form in centred coordinates), update
%             (1-by-4 logical: prior, A, means, covs estimated), perturb
%             (move init's means), verbose (2: print each iteration),
%             label (the run's name in those lines), method ('vb', or
%             'ml' for EM) and minVar (EM's floor of the eigenvalues)
%
%   run has fields post (alpha 1-by-K, a K-by-K, beta K-by-1, nu K-by-1,
%   m D-by-K and, 'full', Winv D-by-D-by-K (the inverse Wishart scales),
%   'diag', winv D-by-K (their diagonals); 'ml': hmmsweep.internal.hmm's
%   form of the estimates), bound and logLik (one value per iteration;
%   'ml': both the log-likelihood), iterations, converged, emptied (the
%   number of states whose posterior weight, summed over all steps at the
%   last E-step, is below one observation), gamma (K-by-N-by-maxT, the
%   state posteriors of the last E-step), seconds, error ([] on success).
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
             'emptied', 0, 'gamma', [], 'seconds', 0, 'error', []);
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
st.bands = band_plan(st, data.lengths, K);
N = st.N;
D = st.D;
maxT = st.maxT;
% 'tied' is a full form, 'spherical' a diagonal one (their statistics).
isFull = any(strcmp(data.cov, {'full', 'tied'}));
pr.form = data.cov;
[pr.fixed, start] = warm_start(settings, K, D, seed, data.cov);
pr = constants(pr, K, D);
% Where the K D-by-D blocks sit in a DK-by-DK block-diagonal matrix.
[r, c] = ndgrid(1:D, 1:D);
offsets = reshape(D * (0:K - 1), 1, 1, K);
st.blocks = bsxfun(@plus, r, offsets) + D * K * (bsxfun(@plus, c, offsets) - 1);

if ~isempty(start)
    % A warm start: the state posteriors of one forward-backward pass under
    % the given model give the first posteriors.
    pass = hmmsweep.internal.sweep(start, data.seqs, data.lengths, false);
    firstG = valid_steps(pass.G, st);
    firstXi = sum(pass.Xi, 3);
else
    [firstG, firstXi] = kmeans_start(st, K, seed, pr);
end
if isfield(settings, 'method') && strcmp(settings.method, 'ml')
    run = em(run, data, st, K, pr, settings, firstG, firstXi, start);
    return;
end
post = m_step(firstG, firstXi, st, pr, K, isFull);
loud = isfield(settings, 'verbose') && settings.verbose >= 2;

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
    [Gm, Xi, ll, G] = e_pass(st, data.seqs, K, {post.m, W, nu, post.beta, lambda, g, ...
                                                exp(logInitial), exp(logTransition)});
    logLik(it) = sum(ll);
    bound(it) = logLik(it) - kl;
    if loud
        fprintf('fit: %s: iteration %d, lower bound %.10g\n', settings.label, it, bound(it));
        if exist('OCTAVE_VERSION', 'builtin')
            fflush(stdout);
        end
    end

    % M-step from all state posteriors at once.
    post = m_step(Gm, sum(Xi, 3), st, pr, K, isFull);

    if settled(bound, it, settings.tol, size(st.X, 1))
        converged = true;
        break;
    end
end
if isempty(G)
    G = zeros(K, N, maxT);
    G(:, st.valid) = Gm;
end
run = ended(run, post, bound(1:it), logLik(1:it), converged, Gm, G);
end

function [Gm, Xi, ll, G] = e_pass(st, seqs, K, args)
% One forward-backward pass over all sequences, seqsweep with args after
% its sizes: the state posteriors Gm (K-by-Ttot, in stack order), Xi
% (K-by-K-by-N) and ll (1-by-N) in the data's order; G the padded
% K-by-N-by-maxT posteriors of one call, [] when the pass ran in bands
% (one call per band; Gm, Xi and ll the same bits either way).
N = st.N;
D = st.D;
if numel(st.bands) == 1
    [~, G, Xi, ll] = seqsweep(seqs, K, N, D, st.maxT, args{:});
    Gm = valid_steps(G, st);
    return;
end
G = [];
Gm = zeros(K, size(st.X, 1));
Xi = zeros(K, K, N);
ll = zeros(1, N);
for band = st.bands
    [~, Gb, Xi(:, :, band.index), ll(band.index)] = seqsweep(seqs(band.index), K, numel(band.index), ...
                                                            D, band.maxT, args{:});
    Gm(:, band.columns) = Gb(:, band.valid);
end
end

function plan = band_plan(st, lengths, K)
% The bands of hmmsweep.internal.bands for K states, each with its
% sequences (index), its longest length, the columns of its valid steps
% in its seqsweep output's K-by-(Nb*maxTb) (valid) and their columns in
% the stack (columns). One band: a single call, nothing more needed.
lengths = lengths(:)';
cuts = hmmsweep.internal.bands(lengths, K);
plan = struct('index', cuts, 'maxT', [], 'valid', [], 'columns', []);
if numel(cuts) == 1
    return;
end
where = zeros(1, st.N * st.maxT);
where(st.valid) = 1:numel(st.valid);
for b = 1:numel(cuts)
    index = cuts{b};
    T = lengths(index);
    [i, t] = ndgrid(1:numel(index), 1:max(T));
    keep = t <= reshape(T(i), size(i));
    n = reshape(index(i(keep)), [], 1);
    plan(b).maxT = max(T);
    plan(b).valid = find(keep)';
    plan(b).columns = where(n + st.N * (t(keep) - 1));
end
end

function yes = settled(values, it, tol, steps)
% The stopping rule of both methods: the change per observation of the
% bound (EM: the log-likelihood) below tol, one tol for a short series and
% for a large data set alike.
yes = it > 1 && abs(values(it) - values(it - 1)) < tol * steps;
end

function run = ended(run, post, bound, logLik, converged, Gm, G)
% A run's record: the last posteriors (EM: estimates), the values of every
% iteration, and the states the data emptied (less than one observation).
run.post = post;
run.bound = bound;
run.logLik = logLik;
run.iterations = numel(bound);
run.converged = converged;
run.emptied = sum(sum(Gm, 2) < 1);
run.gamma = G;
end

function [onehot, transCounts] = kmeans_start(st, K, seed, pr)
% The first statistics: hard k-means assignments as state posteriors, and
% the transitions between their labels.
labels = kmeans_labels(st.X, K, seed);
if ~all(pr.support(:))
    % Under a topology (weights of concentration 0), the clusters numbered
    % by the mean position of their steps within their sequences: a
    % left-to-right chain starts in the order of time.
    position = accumarray(labels, st.position, [K 1]) ./ max(accumarray(labels, 1, [K 1]), 1);
    [~, order] = sort(position);
    rank = zeros(1, K);
    rank(order) = 1:K;
    labels = rank(labels)';
end
Ttot = size(st.X, 1);
onehot = zeros(K, Ttot);
onehot(labels' + K * (0:Ttot - 1)) = 1;
transCounts = accumarray([labels(st.prev) labels(st.next)], 1, [K K]);
end

function run = em(run, data, st, K, pr, settings, Gm, trans, start)
% Maximum likelihood by EM: each E-step one seqsweep call in its ordinary
% mode (nu = 1, W = inv(Sigma), kappa = Inf, lambda = ln det inv(Sigma),
% through hmmsweep.internal.sweep), each M-step the weighted averages,
% the covariances bounded below by the floor settings.minVar (acting only
% on those below it). Parameters held by settings.update keep the start's
% values.
D = st.D;
loud = isfield(settings, 'verbose') && settings.verbose >= 2;
h = start;
if isempty(h)
    h = struct('K', K, 'D', D, 'prior', ones(1, K) / K, 'A', ones(K) / K, ...
               'means', zeros(D, K), 'covs', repmat(eye(D), [1 1 K]));
end
h.K = K;
h.D = D;
maxIter = settings.maxIter;
logLik = zeros(maxIter, 1);
converged = false;
for it = 1:maxIter
    h = ml_step(h, Gm, trans, st, pr, settings);
    pass = hmmsweep.internal.sweep(h, data.seqs, data.lengths, false);
    G = pass.G;
    logLik(it) = sum(pass.ll);
    if loud
        fprintf('fit: %s: iteration %d, log-likelihood %.10g\n', settings.label, it, logLik(it));
        if exist('OCTAVE_VERSION', 'builtin')
            fflush(stdout);
        end
    end
    Gm = valid_steps(G, st);
    trans = sum(pass.Xi, 3);
    if settled(logLik, it, settings.tol, size(st.X, 1))
        converged = true;
        break;
    end
end
run = ended(run, h, logLik(1:it), logLik(1:it), converged, Gm, G);
end

function h = ml_step(h, Gm, trans, st, pr, settings)
% The M-step of EM: weighted averages of the state posteriors Gm and the
% transition sums trans; a state without weight, or a row of A without
% transitions, keeps its values. Weights where alpha0 or a0 is 0 stay 0.
K = h.K;
D = h.D;
update = settings.update;
Nk = sum(Gm, 2);
if update(1)
    starts = sum(Gm(:, 1:st.N), 2)';
    starts(~pr.support(1, :)) = 0;
    h.prior = starts / sum(starts);
end
if update(2)
    trans(~pr.support(2:end, :)) = 0;
    rows = sum(trans, 2);
    moved = rows > 0;
    h.A(moved, :) = bsxfun(@rdivide, trans(moved, :), rows(moved));
end
used = Nk > 0;
if update(3)
    sums = Gm * st.X;
    h.means(:, used) = bsxfun(@rdivide, sums(used, :), Nk(used))';
end
if ~update(4)
    return;
end
% Every state's scatter about its mean, from the centred data.
S = zeros(D, D, K);
for k = find(used)'
    c = bsxfun(@minus, st.X, h.means(:, k)');
    S(:, :, k) = c' * bsxfun(@times, c, Gm(k, :)') / Nk(k);
end
switch pr.form
    case 'diag'
        for k = 1:K
            S(:, :, k) = diag(diag(S(:, :, k)));
        end
    case 'spherical'
        for k = 1:K
            S(:, :, k) = mean(diag(S(:, :, k))) * eye(D);
        end
    case 'tied'
        S = repmat(sum(bsxfun(@times, S, reshape(Nk, 1, 1, K)), 3) / sum(Nk), [1 1 K]);
        used(:) = any(used);
end
% The floor F (settings.minVar, D-by-D, diagonal for 'diag' and
% 'spherical'): each covariance is the M-step's maximum subject to
% Sigma >= F, so the log-likelihood still never decreases, and one already
% above F is kept as computed.
F = settings.minVar;
for k = find(used)'
    C = (S(:, :, k) + S(:, :, k)') / 2;
    switch pr.form
        case 'diag'
            C = diag(max(diag(C), diag(F)));
        case 'spherical'
            C = max(C(1), max(diag(F))) * eye(D);
        otherwise
            [~, below] = chol(C - F);
            if below
                C = floored(C, F);
            end
    end
    h.covs(:, :, k) = C;
end
end

function C = floored(C, F)
% With L L' = F, the eigenvalues of inv(L) C inv(L)' below 1 raised to 1,
% the eigenvectors kept: the maximiser of -(ln det Sigma + tr(inv(Sigma) C))
% over Sigma >= F. For F = v I, the eigenvalues of C below v raised to v.
L = chol(F, 'lower');
Cw = L \ C / L';
[V, E] = eig((Cw + Cw') / 2);
e = diag(E);
if any(e < 1)
    C = L * (V * diag(max(e, 1)) * V') * L';
    C = (C + C') / 2;
end
end

function Gm = valid_steps(G, st)
% seqsweep's K-by-N-by-maxT state posteriors as K-by-Ttot, in stack order.
Gm = reshape(G, size(G, 1), st.N * st.maxT);
if ~isempty(st.valid)
    Gm = Gm(:, st.valid);
end
end

function [fixed, start] = warm_start(settings, K, D, seed, form)
% The parameters held at the start's values, and the model to start from
% (hmmsweep.internal.hmm's form, in centred coordinates); its means moved
% by half a standard deviation per dimension, drawn with rng(seed), when
% settings.perturb is true.
fixed = struct('prior', [], 'A', [], 'means', [], 'covs', []);
start = [];
if ~isfield(settings, 'init') || isempty(settings.init)
    return;
end
start = settings.init;
% The start's covariances in the form of the fit.
for k = 1:K
    S = start.covs(:, :, k);
    switch form
        case 'diag'
            start.covs(:, :, k) = diag(diag(S));
        case 'spherical'
            start.covs(:, :, k) = mean(diag(S)) * eye(D);
    end
end
if strcmp(form, 'tied')
    start.covs = repmat(mean(start.covs, 3), [1 1 K]);
end
names = {'prior', 'A', 'means', 'covs'};
for i = find(~settings.update)
    fixed.(names{i}) = start.(names{i});
end
if settings.perturb && settings.update(3)
    rng(seed);
    spread = zeros(D, K);
    for k = 1:K
        spread(:, k) = sqrt(diag(start.covs(:, :, k)));
    end
    start.means = start.means + 0.5 * spread .* randn(D, K);
end
if ~isempty(fixed.covs)
    % A fixed precision Lambda = inv(Sigma) and ln det Lambda per state.
    fixed.W = zeros(D, D, K);
    fixed.logdetW = zeros(1, K);
    for k = 1:K
        R = chol(fixed.covs(:, :, k));
        Ri = R \ eye(D);
        fixed.W(:, :, k) = Ri * Ri';
        fixed.logdetW(k) = -2 * sum(log(diag(R)));
    end
end
end

function pr = constants(pr, K, D)
% The prior's terms that every iteration reuses.
% The Dirichlets of the initial weights (row 1) and the transition rows:
% a concentration of 0 makes that weight 0 (a Dirichlet over the others).
pr.dir0 = [pr.alpha0 .* ones(1, K); pr.a0 .* ones(K)];
pr.support = pr.dir0 > 0;
pr.everywhere = all(pr.support(:));
% Which of prior, A, means, covs are held, and the form, tested once.
pr.known = ~[isempty(pr.fixed.prior), isempty(pr.fixed.A), isempty(pr.fixed.means), ...
             isempty(pr.fixed.covs)];
pr.tied = strcmp(pr.form, 'tied');
pr.spherical = strcmp(pr.form, 'spherical');
% The Dirichlets of the bound: those of the weights that are estimated.
pr.free = pr.support;
if ~isempty(pr.fixed.prior)
    pr.free(1, :) = false;
end
if ~isempty(pr.fixed.A)
    pr.free(2:end, :) = false;
end
rows = any(pr.free, 2);
pr.logDir0 = sum(gammaln(sum(pr.dir0(rows, :), 2))) - sum(gammaln(pr.dir0(pr.free)));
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
% Terms of every iteration's M-step and bound, formed once.
pr.bm0 = pr.beta0 * pr.m0';
pr.W0col = pr.W0inv(:);
pr.Dlog2 = D * log(2);
pr.halfD1log2 = D / 2 * (1 + log(2));
pr.dir0col = pr.dir0(:);
pr.plain = pr.everywhere && all(pr.free(:));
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
st.position = (t(order) ./ lengths(n(order)))';   % step / length, in (0, 1]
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
isFull = any(strcmp(data.cov, {'full', 'tied'}));
if isFull
    [i, j] = find(triu(ones(D)));
    % Every (r, c) of a D-by-D matrix, column-major, as a column of F.
    upper = zeros(D);
    upper(sub2ind([D D], i, j)) = 1:numel(i);
    upper = upper + triu(upper, 1)';
    st.pairs = D + upper(:)';
    P = D + numel(i);
else
    st.pairs = D + (1:D);
    P = 2 * D;
end
% F in blocks of 512 KB of rows (one block up to 2 MB; at least 128 rows,
% so that a product over few rows of many columns does not lose what the
% cache gains): a block's product with its columns of Gm runs in the
% processor's cache, where one product with all of F streams F from
% memory (m_sums).
Ttot = size(st.X, 1);
per = max(128, floor(2 ^ 16 / P));
if Ttot * P <= 2 ^ 18
    per = Ttot;
end
st.ends = [per:per:Ttot - 1, Ttot];
st.F = cell(1, numel(st.ends));
first = 1;
for b = 1:numel(st.ends)
    Xb = st.X(first:st.ends(b), :);
    if isFull
        st.F{b} = [Xb, Xb(:, i) .* Xb(:, j)];
    else
        st.F{b} = [Xb, Xb .^ 2];
    end
    first = st.ends(b) + 1;
end
end

function S = m_sums(Gm, st)
% S = Gm * F, summed block by block of F's rows.
if numel(st.F) == 1
    S = Gm * st.F{1};
    return;
end
S = Gm(:, 1:st.ends(1)) * st.F{1};
for b = 2:numel(st.F)
    S = S + Gm(:, st.ends(b - 1) + 1:st.ends(b)) * st.F{b};
end
end

function post = m_step(Gm, transCounts, st, pr, K, isFull)
% Conjugate updates from the posterior sums: S = Gm * F holds, per state,
% the weighted sums of x and of the products x_i*x_j.
D = st.D;
if numel(st.F) == 1
    S = Gm * st.F{1};
else
    S = m_sums(Gm, st);
end
starts = sum(Gm(:, 1:st.N), 2);
% A state's weight: its first steps and the transitions into it.
Nk = starts + sum(transCounts, 1)';
post.alpha = pr.alpha0 + starts';
post.a = pr.a0 + transCounts;
% Weights of concentration 0 stay 0 (the k-means start counts them).
if ~pr.everywhere
    post.alpha(~pr.support(1, :)) = 0;
    post.a(~pr.support(2:end, :)) = 0;
end
post.beta = pr.beta0 + Nk;
post.nu = pr.nu0 + Nk;
post.m = ((pr.bm0 + S(:, 1:D)) ./ post.beta)';
f = pr.fixed;
if pr.known(1)
    post.alpha = f.prior;
end
if pr.known(2)
    post.a = f.A;
end
if pr.known(3)
    % Known means: no mean posterior (beta = Inf, kappa = Inf in the E-step).
    post.m = f.means;
    post.beta = Inf(K, 1);
end
if pr.known(4)
    % Known precisions, as a Wishart of nu = 1 with W = Lambda: E[Lambda]
    % = Lambda, and the mean's posterior N(m, inv(beta Lambda)).
    post.nu = ones(K, 1);
    if isFull
        post.Winv = f.covs;
        post.W = f.W;
        post.logdetW = f.logdetW';
    else
        post.winv = reshape(f.covs(repmat(logical(eye(D)), [1 1 K])), D, K);
    end
elseif pr.known(3)
    % W_k^-1 = W0^-1 + sum_t g_tk (x_t - mu_k)(x_t - mu_k)', from the
    % centred data (no cancellation).
    Winv = zeros(D, D, K);
    winv = zeros(D, K);
    for k = 1:K
        c = bsxfun(@minus, st.X, f.means(:, k)');
        if isFull
            Winv(:, :, k) = pr.W0inv + c' * bsxfun(@times, c, Gm(k, :)');
            Winv(:, :, k) = (Winv(:, :, k) + Winv(:, :, k)') / 2;
        else
            winv(:, k) = pr.winv0 + (Gm(k, :) * c .^ 2)';
        end
    end
    if isFull
        if pr.tied
        [post.Winv, post.W, post.logdetW, post.nu] = precisions(Winv, Gm, st, pr, K, post.nu);
    else
        [post.Winv, post.W, post.logdetW] = inverses(Winv, Gm, st, pr, K);
    end
    else
        post.winv = winv;
    end
elseif isFull
    % W_k^-1 = W0^-1 + beta0*m0*m0' + sum_t g_tk x_t x_t' - beta_k m_k m_k'
    Winv = pr.C0 + reshape(S(:, st.pairs)', D, D, K) ...
           - reshape(post.beta, 1, 1, K) .* reshape(post.m, D, 1, K) .* reshape(post.m, 1, D, K);
    if pr.tied
        [post.Winv, post.W, post.logdetW, post.nu] = precisions(Winv, Gm, st, pr, K, post.nu);
    else
        [post.Winv, post.W, post.logdetW] = inverses(Winv, Gm, st, pr, K);
    end
else
    winv = pr.c0 + S(:, st.pairs)' - post.beta' .* post.m .^ 2;
    for k = find(any(winv <= 0, 1))
        % Cancellation of the sums: this state's scatter from centred data.
        [~, winv(:, k)] = exact_scatter(Gm(k, :), st, pr, false);
    end
    post.winv = winv;
end
end

function [Winv, W, logdetW, nu] = precisions(Winv, Gm, st, pr, K, nu)
% The Wishart posteriors from the states' W_k^-1: one per state, or for
% 'tied' one shared by all, W^-1 = W0^-1 + sum_k (W_k^-1 - W0^-1) and
% nu = nu0 + sum_k N_k, repeated for every state.
if ~pr.tied
    [Winv, W, logdetW] = inverses(Winv, Gm, st, pr, K);
    return;
end
D = st.D;
shared = sum(Winv, 3) - (K - 1) * pr.W0inv;
[R, p] = chol((shared + shared') / 2);
if p ~= 0
    % Cancellation of the sums: every state's scatter from centred data.
    for k = 1:K
        Winv(:, :, k) = exact_scatter(Gm(k, :), st, pr, true);
    end
    shared = sum(Winv, 3) - (K - 1) * pr.W0inv;
    R = chol((shared + shared') / 2);
end
Ri = R \ eye(D);
Winv = repmat((shared + shared') / 2, [1 1 K]);
W = repmat(Ri * Ri', [1 1 K]);
logdetW = repmat(-2 * sum(log(diag(R))), K, 1);
nu = repmat(pr.nu0 + sum(nu - pr.nu0), K, 1);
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
if pr.everywhere
    elogw = psi(weights) - psi(sums);
else
    rows = repmat(sums, 1, K);
    elogw = -Inf(K + 1, K);
    elogw(pr.support) = psi(weights(pr.support)) - psi(rows(pr.support));
end
logInitial = elogw(1, :);
logTransition = elogw(2:end, :);
f = pr.fixed;
% Known weights enter the E-step as they are and the bound without a KL.
if pr.known(1)
    logInitial = log(post.alpha);
end
if pr.known(2)
    logTransition = log(post.a);
end
nu = post.nu;
beta = post.beta;
dm = post.m - pr.m0;
% Per state: KL of the mean given the precision, and of the precision.
meanKnown = pr.known(3);
if meanKnown
    klStates = zeros(K, 1);
else
    klStates = D / 2 * (log(beta / pr.beta0) + pr.beta0 ./ beta - 1);
end
if pr.known(4)
    % Known precisions Lambda: the E-step's W = Lambda, nu = 1, lambda =
    % ln det Lambda; the mean's KL beta0/2 dm' Lambda dm beside the above.
    if isFull
        W = f.W;
        lambda = f.logdetW;
        quad = sum(reshape(reshape(dm, D, 1, K) .* reshape(dm, 1, D, K), D * D, K) ...
                   .* reshape(W, D * D, K), 1)';
    else
        prec = 1 ./ post.winv;
        Wd = zeros(D * D, K);
        Wd(1:D + 1:end, :) = prec;
        W = reshape(Wd, D, D, K);
        lambda = sum(log(prec), 1);
        quad = sum(prec .* dm .^ 2, 1)';
    end
    nu = ones(K, 1);
    if ~meanKnown
        klStates = klStates + pr.beta0 / 2 * quad;
    end
elseif pr.tied
    % One Wishart for all states (its KL once), a Normal mean per state.
    halves = (nu + 1 - (1:D)) / 2;
    elogdet = sum(psi(halves), 2) + D * log(2) + post.logdetW;
    Wflat = reshape(post.W, D * D, K);
    Q = pr.beta0 * reshape(reshape(dm, D, 1, K) .* reshape(dm, 1, D, K), D * D, K);
    if meanKnown
        Q = zeros(D * D, K);
    end
    wishart = nu(1) / 2 * sum(pr.W0inv(:) .* Wflat(:, 1)) + (nu(1) - pr.nu0) / 2 * elogdet(1) ...
              - nu(1) * (D / 2 * (1 + log(2))) - nu(1) / 2 * post.logdetW(1) ...
              - sum(gammaln(halves(1, :))) + pr.constWishart;
    klStates = klStates + nu / 2 .* sum(Q .* Wflat, 1)';
    klStates(1) = klStates(1) + wishart;
    W = post.W;
    lambda = elogdet';
elseif pr.spherical
    % One Gamma(D nu/2, sum_d winv_d/2) precision tau per state, tau*I:
    % E[tau] = shape/rate, E[ln tau] = psi(shape) - ln rate.
    shape = D * nu / 2;
    rate = sum(post.winv, 1)' / 2;
    shape0 = D * pr.nu0 / 2;
    rate0 = sum(pr.winv0) / 2;
    prec = shape ./ rate;
    meanTerm = pr.beta0 / 2 * prec .* sum(dm .^ 2, 1)';
    if meanKnown
        meanTerm = 0;
    end
    klStates = klStates + meanTerm + (shape - shape0) .* psi(shape) - gammaln(shape) + gammaln(shape0) ...
               + shape0 * log(rate / rate0) + shape .* (rate0 ./ rate - 1);
    Wd = zeros(D * D, K);
    Wd(1:D + 1:end, :) = repmat(prec', D, 1);
    W = reshape(Wd, D, D, K);
    nu = ones(K, 1);
    lambda = D * (psi(shape') - log(rate'));
elseif isFull
    % Wishart: E[ln det Lambda] = sum_i psi((nu+1-i)/2) + D ln 2 + ln det W;
    % tr(W0^-1 W) + beta0 dm' W dm in one sum over the entries.
    halves = (nu + 1 - (1:D)) / 2;
    elogdet = sum(psi(halves), 2) + pr.Dlog2 + post.logdetW;
    Q = pr.W0col + pr.beta0 * reshape(reshape(dm, D, 1, K) .* reshape(dm, 1, D, K), D * D, K);
    if meanKnown
        Q = repmat(pr.W0col, 1, K);
    end
    klStates = klStates + nu / 2 .* sum(Q .* reshape(post.W, D * D, K), 1)' ...
               + (nu - pr.nu0) / 2 .* elogdet - nu * pr.halfD1log2 ...
               - nu / 2 .* post.logdetW - sum(gammaln(halves), 2) + pr.constWishart;
    W = post.W;
    lambda = elogdet';
else
    % Independent Gamma(nu/2, winv/2) precisions: E[lambda] = nu/winv,
    % E[ln lambda] = psi(nu/2) + ln 2 - ln winv.
    shape = nu / 2;
    prec = nu' ./ post.winv;
    ratio = post.winv ./ pr.winv0;
    meanTerm = pr.beta0 / 2 * sum(prec .* dm .^ 2, 1)';
    if meanKnown
        meanTerm = 0;
    end
    klStates = klStates + meanTerm ...
               + D * ((shape - pr.shape0) .* psi(shape) - gammaln(shape) + pr.gammalnShape0) ...
               + pr.shape0 * sum(log(ratio), 1)' + shape .* sum(1 ./ ratio - 1, 1)';
    Wd = zeros(D * D, K);
    Wd(1:D + 1:end, :) = prec;
    W = reshape(Wd, D, D, K);
    nu = ones(K, 1);
    lambda = sum(psi(shape') + log(2) - log(post.winv), 1);
end
if pr.plain
    kl = sum(gammaln(sums)) - sum(gammaln(weights(:))) - pr.logDir0 ...
         + sum((weights(:) - pr.dir0col) .* elogw(:)) + sum(klStates);
else
    on = pr.free;
    kl = sum(gammaln(sums(any(on, 2)))) - sum(gammaln(weights(on))) - pr.logDir0 ...
         + sum((weights(on) - pr.dir0(on)) .* elogw(on)) + sum(klStates);
end
end

function labels = kmeans_labels(X, K, seed)
% k-means with farthest-point-weighted seeding (k-means++) and Lloyd steps,
% on a random sample of at most max(1000, 100 K) observations; then every
% observation takes the nearest centre. The squared distance to centre c,
% |c|^2 - 2 x'c (|x|^2 is common to all centres), is one matrix product
% of [x, 1] with [-2 c; |c|^2] for all observations and centres at once,
% and a state's sum and count are one product with its indicator. The
% steps end when at most one in 500 labels changed, or after 30.
rng(seed);
Ttot = size(X, 1);
D = size(X, 2);
S = max(1000, 100 * K);
Xall = [];
if Ttot > S
    Xall = [X, ones(Ttot, 1)];
    X = X(sort(randperm(Ttot, S)), :);
end
n = size(X, 1);
centres = zeros(K, D);
centres(1, :) = X(randi(n), :);
d2 = sum(bsxfun(@minus, X, centres(1, :)) .^ 2, 2);
for k = 2:K
    c = find(cumsum(d2) >= rand * sum(d2), 1);
    centres(k, :) = X(c, :);
    d2 = min(d2, sum(bsxfun(@minus, X, centres(k, :)) .^ 2, 2));
end
X1 = [X, ones(n, 1)];
few = floor(n / 500);
labels = zeros(n, 1);
for step = 1:30
    [~, newLabels] = min(X1 * [-2 * centres'; sum(centres .^ 2, 2)'], [], 2);
    changed = sum(newLabels ~= labels);
    labels = newLabels;
    if changed <= few
        break;
    end
    sums = double(bsxfun(@eq, labels, 1:K))' * X1;   % K-by-(D+1): sums, counts
    used = sums(:, end) > 0;
    centres(used, :) = bsxfun(@rdivide, sums(used, 1:D), sums(used, end));
end
if Ttot > S
    [~, labels] = min(Xall * [-2 * centres'; sum(centres .^ 2, 2)'], [], 2);
end
end
