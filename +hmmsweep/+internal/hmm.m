function h = hmm(caller, m)
%HMM A Gaussian HMM in one form, from a fit or an HMM record, checked.
%   h = hmmsweep.internal.hmm(caller, m) takes what hmmsweep.fit returns
%   (fields prior, A, means D-by-K, covs D-by-D-by-K) or an HMM record
%   (fields A, prior and emit, emit{k} with centres, covars (D variances or
%   a D-by-D matrix) and nin) and returns h with fields K, D, prior
%   (1-by-K), A (K-by-K), means (D-by-K) and covs (D-by-D-by-K). Weights
%   must be finite and not negative, the prior and every row of A must
%   have a positive sum, covariances must be symmetric positive definite;
%   otherwise hmmsweep:<caller>:invalidModel.

id = ['hmmsweep:' caller ':invalidModel'];
if ~isstruct(m) || ~isscalar(m)
    error(id, '%s: a model must be a 1-by-1 struct (a fit or a record with A, prior and emit).', caller);
end
if all(isfield(m, {'prior', 'A', 'means', 'covs'}))
    means = m.means;
    covs = m.covs;
elseif all(isfield(m, {'prior', 'A', 'emit'}))
    if ~iscell(m.emit) || isempty(m.emit)
        error(id, '%s: field emit must be a non-empty cell of emission records.', caller);
    end
    K = numel(m.emit);
    for k = 1:K
        e = m.emit{k};
        if ~isstruct(e) || ~all(isfield(e, {'centres', 'covars'}))
            error(id, '%s: emit{%d} must be a struct with fields centres and covars.', caller, k);
        end
        if k == 1
            D = numel(e.centres);
            means = zeros(D, K);
            covs = zeros(D, D, K);
        end
        if ~isnumeric(e.centres) || numel(e.centres) ~= D
            error(id, '%s: emit{%d}.centres must hold %d values.', caller, k, D);
        end
        means(:, k) = e.centres(:);
        if isnumeric(e.covars) && numel(e.covars) == D
            covs(:, :, k) = diag(e.covars(:));
        elseif isnumeric(e.covars) && numel(e.covars) == D * D
            covs(:, :, k) = reshape(e.covars, D, D);
        else
            error(id, '%s: emit{%d}.covars must hold %d variances or a %d-by-%d matrix.', ...
                  caller, k, D, D, D);
        end
    end
else
    error(id, '%s: a model must be a fit (prior, A, means, covs) or a record (A, prior, emit).', caller);
end

real = @(v) isnumeric(v) && isreal(v) && ~issparse(v) && all(isfinite(double(v(:))));
if ~real(means) || ndims(means) ~= 2 || isempty(means)
    error(id, '%s: the state means must be a finite real D-by-K matrix.', caller);
end
[D, K] = size(means);
A = m.A;
prior = m.prior;
if ~real(A) || ~isequal(size(A), [K K]) || any(A(:) < 0)
    error(id, '%s: A must be a %d-by-%d matrix of finite weights of at least 0.', caller, K, K);
end
if ~real(prior) || numel(prior) ~= K || any(prior(:) < 0)
    error(id, '%s: prior must hold %d finite weights of at least 0.', caller, K);
end
if any(sum(A, 2) <= 0) || sum(prior(:)) <= 0
    error(id, '%s: prior and every row of A must have a positive sum.', caller);
end
if ~real(covs) || size(covs, 1) ~= D || size(covs, 2) ~= D || size(covs, 3) ~= K
    error(id, '%s: the covariances must be finite real %d-by-%d matrices, one per state.', caller, D, D);
end
for k = 1:K
    S = covs(:, :, k);
    [~, p] = chol((S + S') / 2);
    if p ~= 0 || max(max(abs(S - S'))) > 1e-10 * max(1, max(abs(S(:))))
        error(id, '%s: the covariance of state %d is not symmetric positive definite.', caller, k);
    end
end
h = struct('K', K, 'D', D, 'prior', double(reshape(prior, 1, K)), 'A', double(A), ...
           'means', double(means), 'covs', double(covs));
end
