function run = cluster_run(base, G, o, r, engine)
%CLUSTER_RUN One restart of hmmsweep.cluster: its initial centres, then EM.
%   run = hmmsweep.internal.cluster_run(base, G, o, r, engine) clusters the
%   HMM records base (1-by-N, in the form o.form) into G centres with the
%   options o of hmmsweep.cluster (and o.maxK1, the most states of any
%   record), starting as restart r does. engine, when not empty, is the
%   first input of PAIRSWEEP_PARALLEL for every pairsweep call. run has
%   the fields centres, assign, z, weights, L, objective, iterations,
%   converged, init and seconds.
%
%   The centres live in arrays between the iterations, state b of centre
%   j in row (or page) b + K*(j - 1): prior K-by-G, A (K*G)-by-K (the rows
%   of every centre's A), mu (K*G)-by-D, C the variances (K*G)-by-D or
%   the covariances D-by-D-by-(K*G) with, for the full form, their
%   inverses P and log-determinants logDet ((K*G)-by-1).

started = tic();
% 'tied' centres are full ones, 'spherical' diagonal ones (pairsweep's forms).
full = any(strcmp(o.form, {'full', 'tied'}));
N = numel(base);
[centres, init, z0] = initial_centres(base, G, o, r, full, engine);
% Centre j has Kc(j) states; the arrays give every centre K rows, those
% beyond Kc(j) unused (pairsweep sees only the first Kc(j)).
Kc = cellfun(@(c) size(c.A, 1), centres);
K = max(Kc);
padded = any(Kc < K);
[prior, A, mu, C, P, logDet] = arrays_of(centres, full, K);
states = arrayfun(@(j) K * (j - 1) + (1:Kc(j)), 1:G, 'UniformOutput', false);
[logDets, invCovs] = per_centre(P, logDet, states);
[KG, D] = size(mu);
n = N * G;
[B, at, from, parts] = weighting(N, G, K, D, full);
weights = ones(1, G) / G;
z = zeros(N, G);
calm = 0;
% Grown as the iterations happen (doubling): maxIter is a limit, not a size.
objective = zeros(min(o.maxIter, 64), 1);
converged = false;
[T, Nv, tol, minVar, maxK1] = deal(o.T, o.Nv, o.tol, o.minVar, o.maxK1);
for it = 1:o.maxIter
    if it > numel(objective)
        objective(2 * it) = 0;
    end
    [L, s1, s2, s3, s4, s5] = sweep(base, centres, T, maxK1, K, full, engine, logDets, invCovs);
    if padded
        [s1, s2, s3, s4, s5] = pad(Kc, K, N, s1, s2, s3, s4, s5);
    end

    % E-step in the log domain; from given assignments, they are the
    % first responsibilities and the objective their lower bound.
    logits = log(weights) + Nv * L;
    top = max(logits, [], 2);
    lse = top + log(sum(exp(logits - top), 2));
    bad = find(~isfinite(lse), 1);
    if ~isempty(bad)
        error('hmmsweep:cluster:invalidModel', ['cluster: model %d: its bound under the centres ' ...
              'is not finite (%s); its means or covariances are beyond double precision.'], ...
              bad, mat2str(L(bad, :), 4));
    end
    zBefore = z;
    if it == 1 && ~isempty(z0)
        z = z0;
        objective(it) = sum(sum(z .* logits));
    else
        z = exp(logits - lse);
        objective(it) = sum(lse);
    end
    if it > 1 && abs(objective(it) - objective(it - 1)) < tol * abs(objective(it))
        converged = true;
        break;
    end
    % Settled: for 10 iterations no responsibility has moved by 1e-4 and
    % the objective by 1e-6 of itself; what still creeps then (states of a
    % centre that no model tells apart drifting apart) cannot change the
    % groups.
    if it > 1 && tol > 0
        quiet = max(abs(z(:) - zBefore(:))) < 1e-4 ...
                && abs(objective(it) - objective(it - 1)) < 1e-6 * abs(objective(it));
        calm = quiet * (calm + 1);
        if calm >= 10
            converged = true;
            break;
        end
    end

    % M-step: every statistic of all pairs side by side, weighted and
    % summed over the models for all centres by one matrix product.
    B(at) = z(from);
    if full
        sums = [reshape([s1{:}], K, n), s2{:}, s3{:}, s5{:}] * B;
    else
        sums = [reshape([s1{:}], K, n), s2{:}, s3{:}, s4{:}, s5{:}] * B;
    end
    newPrior = sums(:, parts{1});
    occ = reshape(sums(:, parts{2}), KG, 1);
    newMu = reshape(sums(:, parts{3}), KG, D) ./ occ;
    trans = reshape(sums(:, parts{end}), KG, K);
    rows = sum(trans, 2);
    if full
        [newC, newP, newLogDet, finite] = covariances(reshape(cat(3, s4{:}), K * D * D, n) * B(1:n, 1:G), ...
                                                      occ, newMu, minVar, strcmp(o.form, 'tied'));
    else
        raw = reshape(sums(:, parts{4}), KG, D) ./ occ - newMu .^ 2;
        if strcmp(o.form, 'spherical')
            % One variance per state: the mean of its D variances.
            raw = repmat(mean(raw, 2), 1, D);
        end
        newC = max(raw, minVar);
        finite = true;
    end
    % A centre's initial weights sum to its share of the models' weight,
    % positive where its states' sums are.
    if all(finite) && all(occ > 0) && all(rows > 0) && all(isfinite(newMu(:)))
        prior = newPrior ./ sum(newPrior, 1);
        A = trans ./ rows;
        mu = newMu;
        C = newC;
        if full
            P = newP;
            logDet = newLogDet;
        end
    else
        % What gets no weight keeps its values.
        good = occ > 0 & all(isfinite(newMu), 2) & finite;
        total = sum(newPrior, 1);
        moved = total > 0;
        prior(:, moved) = newPrior(:, moved) ./ total(moved);
        moved = rows > 0;
        A(moved, :) = trans(moved, :) ./ rows(moved);
        mu(good, :) = newMu(good, :);
        if full
            C(:, :, good) = newC(:, :, good);
            P(:, :, good) = newP(:, :, good);
            logDet(good) = newLogDet(good);
        else
            C(good, :) = newC(good, :);
        end
    end

    % The records pairsweep reads.
    if full
        [logDets, invCovs] = per_centre(P, logDet, states);
        covars = reshape(num2cell(C, [1 2]), 1, KG);
    else
        covars = num2cell(C, 2)';
    end
    emit = num2cell(struct('centres', num2cell(mu, 2)', 'covars', covars, 'nin', D));
    for j = 1:G
        centres{j} = struct('A', A(states{j}, 1:Kc(j)), 'prior', prior(1:Kc(j), j)', ...
                            'emit', {emit(states{j})});
    end
    weights = sum(z, 1) / N;
end
[~, assign] = max(z, [], 2);
run = struct('centres', {centres}, 'assign', assign, 'z', z, 'weights', weights, 'L', L, ...
             'objective', objective(1:it), 'iterations', it, 'converged', converged, ...
             'init', init, 'seconds', toc(started));
end

function [centres, init, z0] = initial_centres(base, G, o, r, full, engine)
% The first centres, the models that start them (0: a given centre) and
% the first responsibilities when assignments are given. A centre's state
% count is o.states or else the median of its members' (rounded up): of
% the models nearest to its starting model, or of its given group.
N = numel(base);
counts = cellfun(@(h) size(h.A, 1), base);
z0 = [];
if iscell(o.init)
    centres = o.init;
    init = zeros(1, G);
    if ~isempty(o.states)
        for j = 1:G
            centres{j} = resized(centres{j}, o.states, o.T, full);
        end
    end
    return;
end
if ~isempty(o.init)
    % A member of each group starts its centre: the first with the group's
    % state count; the first M-step averages the group.
    assign = o.init(:);
    z0 = zeros(N, G);
    z0(sub2ind([N G], (1:N)', assign)) = 1;
    init = zeros(1, G);
    centres = cell(1, G);
    for j = 1:G
        members = find(assign == j);
        Kj = state_count(counts(members), o.states);
        [~, pick] = min(abs(counts(members) - Kj));
        init(j) = members(pick);
        centres{j} = resized(base{init(j)}, Kj, o.T, full);
    end
    return;
end
if r == 1
    [init, nearest] = medoids(base, G, o, full, engine);
else
    [init, bounds] = initial_models(base, G, o, r, full, engine);
    [~, nearest] = max(bounds, [], 2);
    nearest(init) = 1:G;
end
centres = cell(1, G);
for j = 1:G
    centres{j} = resized(base{init(j)}, state_count(counts(nearest == j), o.states), o.T, full);
end
end

function [init, assign] = medoids(base, G, o, full, engine)
% The start of restart 1: k-medoids on the symmetric divergence of the
% models' bounds under each other, d(i, j) = L(i, i) - L(i, j) + L(j, j)
% - L(j, i), from one pairsweep call of all N models against all N.
[logDets, invCovs] = second_set_terms(base, full);
Kmax = max(cellfun(@(h) size(h.A, 1), base));
L = sweep(base, base, o.T, Kmax, Kmax, full, engine, logDets, invCovs);
self = diag(L);
d = bsxfun(@minus, self, L) + bsxfun(@minus, self', L');
d = max(d, 0);
% What a model costs the medoids is capped at the median divergence of all
% pairs: a model far from every other (a fit that merged two states has a
% broad state that no narrow one covers, and the bound charges it heavily)
% lowers the cost of a group of its own by no more than a typical pair.
capped = d;
N = size(d, 1);
if N > 1
    capped = min(d, median(d(~eye(N))));
end
% Started from each of the 20 most central models; the least total capped
% divergence to the medoids wins.
[~, order] = sort(sum(d, 2));
best = Inf;
for first = order(1:min(20, end))'
    [m, a, cost] = pam(d, capped, G, first);
    if cost < best
        [init, assign, best] = deal(m, a, cost);
    end
end
end

function [init, assign, cost] = pam(d, capped, G, first)
% From one first medoid, each further one the model that lowers the total
% capped divergence to the nearest medoid most; then alternate assignments
% to the nearest medoid (by d) and each group's most central member (by
% the capped divergence).
init = first;
for j = 2:G
    nearest = min(capped(:, init), [], 2);
    gain = sum(max(bsxfun(@minus, nearest, capped), 0), 1);
    gain(init) = -Inf;
    [~, init(j)] = max(gain);
end
assign = zeros(size(d, 1), 1);
for step = 1:100
    [~, newAssign] = min(d(:, init), [], 2);
    newAssign(init) = 1:G;
    for j = 1:G
        members = find(newAssign == j);
        [~, c] = min(sum(capped(members, members), 2));
        init(j) = members(c);
    end
    if isequal(newAssign, assign)
        break;
    end
    assign = newAssign;
end
cost = sum(capped(sub2ind(size(d), (1:size(d, 1))', reshape(init(assign), [], 1))));
end

function K = state_count(members, states)
K = states;
if isempty(K)
    K = ceil(median(members));
end
end

function [init, bounds] = initial_models(base, G, o, r, full, engine)
% The models that start the centres of restart r > 1, drawn by how far
% each model is from the nearest chosen one, and the bounds of all models
% under each of them.
N = numel(base);
init = ones(1, G);
saved = rng();
rng(o.seed + r - 2);
init(1) = randi(N);
self = zeros(N, 1);
for i = 1:N
    [logDets, invCovs] = second_set_terms(base(i), full);
    Ki = size(base{i}.A, 1);
    self(i) = sweep(base(i), base(i), o.T, Ki, Ki, full, [], logDets, invCovs);
end
bounds = zeros(N, G);
for j = 2:G
    % Only the newest centre's column is new: pairs are independent.
    c = base(init(j - 1));
    [logDets, invCovs] = second_set_terms(c, full);
    bounds(:, j - 1) = sweep(base, c, o.T, o.maxK1, size(c{1}.A, 1), full, engine, logDets, invCovs);
    nearest = max(bounds(:, 1:j - 1), [], 2);
    gap = max(self - nearest, 0);
    gap(init(1:j - 1)) = 0;
    if ~any(gap > 0)
        gap = ones(N, 1);
        gap(init(1:j - 1)) = 0;
    end
    init(j) = find(cumsum(gap) > rand * sum(gap), 1);
end
rng(saved);
c = base(init(G));
[logDets, invCovs] = second_set_terms(c, full);
bounds(:, G) = sweep(base, c, o.T, o.maxK1, size(c{1}.A, 1), full, engine, logDets, invCovs);
end

function h = resized(h, K, T, full)
% A record with K states from one with another count: its K most occupied
% states over T steps, or its most occupied state split in two (the
% halves' means half a standard deviation apart from the mean along the
% widest axis) until there are K.
Ki = size(h.A, 1);
if Ki > K
    [~, order] = sort(occupancy(h.prior, h.A, T), 'descend');
    keep = sort(order(1:K));
    A = h.A(keep, keep);
    A(sum(A, 2) == 0, :) = 1;
    prior = h.prior(keep);
    if ~(sum(prior) > 0)
        prior = ones(1, K);
    end
    h = struct('A', bsxfun(@rdivide, A, sum(A, 2)), 'prior', prior / sum(prior), ...
               'emit', {h.emit(keep)});
end
while size(h.A, 1) < K
    [~, s] = max(occupancy(h.prior, h.A, T));
    k = size(h.A, 1) + 1;
    A = [h.A, zeros(k - 1, 1); h.A(s, :), 0];
    A(:, [s k]) = [A(:, s), A(:, s)] / 2;
    prior = [h.prior, 0];
    prior([s k]) = prior(s) / 2;
    e = h.emit{s};
    C = e.covars;
    if full
        [V, E] = eig((C + C') / 2);
        [widest, d] = max(diag(E));
        step = 0.5 * sqrt(widest) * V(:, d)';
    else
        [widest, d] = max(C);
        step = zeros(1, numel(C));
        step(d) = 0.5 * sqrt(widest);
    end
    h.emit{s}.centres = e.centres - step;
    e.centres = e.centres + step;
    h.emit{k} = e;
    h.A = A;
    h.prior = prior;
end
end

function occ = occupancy(prior, A, T)
% Expected steps in each state over T steps.
p = reshape(prior, 1, []);
occ = p;
for t = 2:T
    p = p * A;
    occ = occ + p;
end
end

function [C, P, logDet, finite] = covariances(m2, occ, mu, minVar, tied)
% The full covariances from the weighted second moments m2 ((K*D*D)-by-G),
% the state sums occ and the means mu (tied: every centre's states share
% their pooled covariance), their eigenvalues floored at minVar; their inverses and log-determinants from the same
% decomposition. States with no weight or a covariance that is not finite
% are left at 0 (finite false).
[KG, D] = size(mu);
G = size(m2, 2);
K = KG / G;
m2 = reshape(permute(reshape(m2, K, D, D, G), [2 3 1 4]), D, D, KG);
S = m2 ./ reshape(occ, 1, 1, KG) - reshape(mu', D, 1, KG) .* reshape(mu', 1, D, KG);
if tied
    % One covariance per centre: its states' scatters pooled by their sums.
    weighted = S;
    weighted(:, :, ~(occ > 0)) = 0;
    weighted = reshape(weighted .* reshape(occ, 1, 1, KG), D, D, K, G);
    pooled = sum(weighted, 3) ./ reshape(sum(reshape(occ, K, G), 1), 1, 1, 1, G);
    S = reshape(repmat(pooled, [1 1 K 1]), D, D, KG);
end
finite = occ > 0 & reshape(all(all(isfinite(S), 1), 2), KG, 1);
V = zeros(D, D, KG);
e = ones(D, KG);
for s = find(finite)'
    [V(:, :, s), E] = eig((S(:, :, s) + S(:, :, s)') / 2);
    e(:, s) = max(diag(E), minVar);
end
% V diag(e) V' and V diag(1 ./ e) V' of every state at once.
VV = reshape(V, D, 1, D, KG) .* reshape(V, 1, D, D, KG);
e = reshape(e, 1, 1, D, KG);
C = reshape(sum(VV .* e, 3), D, D, KG);
P = reshape(sum(VV ./ e, 3), D, D, KG);
C = (C + permute(C, [2 1 3])) / 2;
P = (P + permute(P, [2 1 3])) / 2;
logDet = reshape(sum(log(e), 3), KG, 1);
end

function [B, at, from, parts] = weighting(N, G, K, D, full)
% The matrix B that takes the statistics of all pairs, side by side, to
% their z-weighted sums for every centre, once B(at) = z(from). Pair
% (i, j) is p = i + N * (j - 1); a statistic of w columns per pair has
% them at (p - 1) * w + (1:w), and its sums for centre j at columns
% (d - 1) * G + j, d = 1:w, of its part of the result (reshaped to K*G
% rows, row b + K * (j - 1) is state b of centre j). parts{s} are the
% columns of statistic s in the result. The first part (the initial
% sums, one column per pair) alone weighs a statistic with one column
% per pair.
n = N * G;
p = (1:n)';
j = floor((p - 1) / N) + 1;
if full
    widths = [1, 1, D, K];
else
    widths = [1, 1, D, D, K];
end
at = cell(1, numel(widths));
from = cell(1, numel(widths));
parts = cell(1, numel(widths));
rows = 0;
cols = 0;
total = sum(widths);
for s = 1:numel(widths)
    w = widths(s);
    d = 1:w;
    r = rows + bsxfun(@plus, (p - 1) * w, d);
    q = cols + bsxfun(@plus, j, (d - 1) * G);
    at{s} = r(:) + n * total * (q(:) - 1);
    from{s} = repmat(p, w, 1);
    parts{s} = cols + (1:G * w);
    rows = rows + n * w;
    cols = cols + G * w;
end
B = zeros(n * total, G * total);
at = cat(1, at{:});
from = cat(1, from{:});
end

function [prior, A, mu, C, P, logDet] = arrays_of(centres, full, K)
% The centres' parameters as the arrays of the iterations, K rows per
% centre (rows beyond a centre's states: zero weights, unit covariances).
G = numel(centres);
D = centres{1}.emit{1}.nin;
prior = zeros(K, G);
A = zeros(K * G, K);
mu = zeros(K * G, D);
P = [];
logDet = [];
if full
    C = repmat(eye(D), [1 1 K * G]);
else
    C = ones(K * G, D);
end
for j = 1:G
    Kj = size(centres{j}.A, 1);
    prior(1:Kj, j) = centres{j}.prior(:);
    A(K * (j - 1) + (1:Kj), 1:Kj) = centres{j}.A;
    for b = 1:Kj
        s = b + K * (j - 1);
        e = centres{j}.emit{b};
        mu(s, :) = e.centres(:)';
        if full
            C(:, :, s) = e.covars;
        else
            C(s, :) = e.covars(:)';
        end
    end
end
if full
    [P, logDet] = hmmsweep.internal.precision(C);
    logDet = logDet';
end
end

function [logDets, invCovs] = per_centre(P, logDet, states)
% Inputs 7 and 8 of pairsweep (empty for the diagonal form).
logDets = [];
invCovs = [];
if isempty(P)
    return;
end
G = numel(states);
logDets = cell(1, G);
invCovs = cell(1, G);
for j = 1:G
    logDets{j} = logDet(states{j})';
    invCovs{j} = P(:, :, states{j});
end
end

function [s1, s2, s3, s4, s5] = pad(Kc, K, N, s1, s2, s3, s4, s5)
% The statistics of the pairs with centre j (Kc(j) states) at K states,
% zero for the unused ones.
for j = find(Kc < K)
    k = Kc(j);
    for p = N * (j - 1) + (1:N)
        s1{p} = [s1{p}, zeros(1, K - k)];
        s2{p} = [s2{p}; zeros(K - k, 1)];
        s3{p} = [s3{p}; zeros(K - k, size(s3{p}, 2))];
        m = zeros(K, size(s4{p}, 2), size(s4{p}, 3));
        m(1:k, :, :) = s4{p};
        s4{p} = m;
        m = zeros(K);
        m(1:k, 1:k) = s5{p};
        s5{p} = m;
    end
end
end

function varargout = sweep(first, second, T, maxK1, maxK2, full, engine, logDets, invCovs)
% One pairsweep call, divisor 1, split on the engine when there is one.
args = {first, second, T, 1, maxK1, maxK2};
if full
    args = [args, {logDets, invCovs}];
end
out = cell(1, 6);
if isempty(engine)
    [out{:}] = pairsweep(args{:});
else
    out = hmmsweep.internal.parallel_call('pairsweep', engine, args, 6);
end
varargout = out(1:max(nargout, 1));
end

function [logDets, invCovs] = second_set_terms(records, full)
% Log-determinants and inverses of the records' full covariances.
logDets = [];
invCovs = [];
if ~full
    return;
end
n = numel(records);
logDets = cell(1, n);
invCovs = cell(1, n);
for j = 1:n
    emit = [records{j}.emit{:}];
    [invCovs{j}, logDets{j}] = hmmsweep.internal.precision(cat(3, emit.covars));
end
end
