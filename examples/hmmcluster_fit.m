function res = hmmcluster_fit(base, C, opts)
%HMMCLUSTER_FIT Cluster Gaussian HMMs by variational hierarchical EM.
%   res = hmmcluster_fit(base, C) reduces the HMMs in the cell array base
%   (structs with fields A, prior and emit; emit{k} has centres, covars and
%   nin, covars being the D variances of a diagonal covariance or a D-by-D
%   matrix) to C cluster-centre HMMs. Each base HMM stands for Nv virtual
%   sequences of T steps. Every iteration is one pairsweep call (base HMMs
%   against the current centres) that gives the expected log-likelihood
%   bounds L(i, j) and the re-estimation statistics of every pair:
%     E-step  z(i, j) proportional to w(j) * exp(Nv * L(i, j)), normalised
%             over j in the log domain;
%     M-step  the centres' initial weights, transitions, state means and
%             (co)variances from the z-weighted statistics, w(j) = mean_i z(i, j).
%
%   res = hmmcluster_fit(base, C, opts) takes options (all optional):
%     form     'diag' (6-input pairsweep, diagonal covariances; the default)
%              or 'full' (8-input pairsweep, full covariances)
%     states   number of states of every centre (default 3)
%     T        length of the virtual sequences (default 10)
%     Nv       virtual sequences per base HMM (default 10)
%     maxIter  iteration limit (default 100)
%     tol      stop when the objective changes by less than tol times its
%              magnitude (default 1e-10)
%     minVar   floor of the centres' variances (default 1e-6)
%     verbose  print the objective of every iteration (default false)
%     parallel engine for PAIRSWEEP_PARALLEL (a number of workers, a struct
%              or connections from pconnect; default: none, plain
%              pairsweep calls); the results are the same bit for bit
%
%   The initial centres are base HMMs: the first one, then repeatedly the one
%   with the lowest bound under the centres chosen so far.
%
%   res holds assign (N1-by-1 cluster of each base HMM), z (N1-by-C
%   responsibilities), weights (1-by-C), centres (cell of C HMM structs, the
%   form's covars: variances or D-by-D matrices), L (N1-by-C bounds of the
%   last E-step), objective (per iteration: sum_i log sum_j w(j) *
%   exp(Nv * L(i, j))), iterations, converged and init (indices of the base
%   HMMs that started the centres).

if nargin < 3
    opts = struct();
end
form = option(opts, 'form', 'diag');
full = strcmp(form, 'full');
if ~full && ~strcmp(form, 'diag')
    error('hmmcluster_fit:form', 'form must be ''diag'' or ''full''.');
end
K = option(opts, 'states', 3);
T = option(opts, 'T', 10);
Nv = option(opts, 'Nv', 10);
maxIter = option(opts, 'maxIter', 100);
tol = option(opts, 'tol', 1e-10);
minVar = option(opts, 'minVar', 1e-6);
verbose = option(opts, 'verbose', false);
engine = option(opts, 'parallel', []);

N1 = numel(base);
base = base(:)';
D = base{1}.emit{1}.nin;
maxK1 = 0;
for i = 1:N1
    maxK1 = max(maxK1, size(base{i}.A, 1));
    for a = 1:size(base{i}.A, 1)
        c = base{i}.emit{a}.covars;
        if full && numel(c) == D
            base{i}.emit{a}.covars = diag(c);
        elseif ~full && numel(c) == D * D
            base{i}.emit{a}.covars = reshape(diag(reshape(c, D, D)), 1, D);
        end
    end
end

% Farthest-point initialisation with the bounds themselves.
init = zeros(1, C);
init(1) = 1;
centres = cell(1, C);
centres{1} = base{1};
for j = 2:C
    L = sweep(base, centres(1:j - 1), T, maxK1, full, engine);
    [~, init(j)] = min(max(L, [], 2));
    centres{j} = base{init(j)};
end
weights = ones(1, C) / C;

objective = zeros(maxIter, 1);
converged = false;
for it = 1:maxIter
    [L, initSums, stateSums, meanSums, momentSums, transSums] = sweep(base, centres, T, maxK1, full, engine);

    % E-step in the log domain.
    logits = bsxfun(@plus, log(weights), Nv * L);
    top = max(logits, [], 2);
    lse = top + log(sum(exp(bsxfun(@minus, logits, top)), 2));
    z = exp(bsxfun(@minus, logits, lse));
    objective(it) = sum(lse);
    if verbose
        fprintf('  iteration %3d   objective %14.6f\n', it, objective(it));
    end
    if it > 1 && abs(objective(it) - objective(it - 1)) < tol * abs(objective(it))
        converged = true;
        break;
    end

    % M-step.
    for j = 1:C
        prior = zeros(1, K);
        trans = zeros(K, K);
        occ = zeros(K, 1);
        m1 = zeros(K, D);
        if full
            m2 = zeros(K, D, D);
        else
            m2 = zeros(K, D);
        end
        for i = 1:N1
            w = z(i, j);
            prior = prior + w * initSums{i, j};
            trans = trans + w * transSums{i, j};
            occ = occ + w * stateSums{i, j};
            m1 = m1 + w * meanSums{i, j};
            m2 = m2 + w * momentSums{i, j};
        end
        h = centres{j};
        h.prior = prior / sum(prior);
        h.A = bsxfun(@rdivide, trans, sum(trans, 2));
        for b = 1:K
            mu = m1(b, :) / occ(b);
            if full
                S = reshape(m2(b, :, :), D, D) / occ(b) - mu' * mu;
                S = (S + S') / 2;
                [V, E] = eig(S);
                S = V * diag(max(diag(E), minVar)) * V';
                h.emit{b}.covars = (S + S') / 2;
            else
                h.emit{b}.covars = max(m2(b, :) / occ(b) - mu .^ 2, minVar);
            end
            h.emit{b}.centres = mu;
            h.emit{b}.nin = D;
        end
        centres{j} = h;
    end
    weights = sum(z, 1) / N1;
end

[~, assign] = max(z, [], 2);
res.assign = assign;
res.z = z;
res.weights = weights;
res.centres = centres;
res.L = L;
res.objective = objective(1:it);
res.iterations = it;
res.converged = converged;
res.init = init;
res.form = form;
end

function varargout = sweep(base, centres, T, maxK1, full, engine)
% One pairsweep call of the base HMMs against the centres, divisor 1,
% split over the engine's workers when there is one.
maxK2 = 0;
for j = 1:numel(centres)
    maxK2 = max(maxK2, size(centres{j}.A, 1));
end
args = {base, centres, T, 1, maxK1, maxK2};
if full
    [logDets, invCovs] = second_set_terms(centres);
    args = [args, {logDets, invCovs}];
end
out = cell(1, 6);
if isempty(engine)
    [out{:}] = pairsweep(args{:});
else
    [out{:}] = pairsweep_parallel(engine, args{:});
end
varargout = out(1:max(nargout, 1));
end

function [logDets, invCovs] = second_set_terms(centres)
% Log-determinants and inverses of the centres' full covariances.
N2 = numel(centres);
logDets = cell(1, N2);
invCovs = cell(1, N2);
for j = 1:N2
    K2 = size(centres{j}.A, 1);
    D = centres{j}.emit{1}.nin;
    logDets{j} = zeros(1, K2);
    invCovs{j} = zeros(D, D, K2);
    for b = 1:K2
        S = centres{j}.emit{b}.covars;
        if numel(S) == D
            S = diag(S);
        end
        R = chol(S);
        logDets{j}(b) = 2 * sum(log(diag(R)));
        Ri = inv(R);
        invCovs{j}(:, :, b) = Ri * Ri';
    end
end
end

function v = option(opts, name, default)
if isfield(opts, name) && ~isempty(opts.(name))
    v = opts.(name);
else
    v = default;
end
end
