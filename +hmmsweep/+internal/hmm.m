function h = hmm(caller, m)
%HMM A Gaussian HMM in one form, from a fit or an HMM record, checked.
%   h = hmmsweep.internal.hmm(caller, m) takes what hmmsweep.fit returns,
%   or a model written in the same layout (fields prior, A, means K-by-D
%   with one state per row, covs in the layout of gmdistribution's Sigma:
%   D-by-D-by-K full, 1-by-D-by-K diagonal, or one D-by-D or 1-by-D shared
%   by all states), or an HMM record (fields A, prior and emit, emit{k}
%   with centres, covars (D variances or a D-by-D matrix) and nin), and
%   returns h with fields K, D, prior (1-by-K), A (K-by-K), means (D-by-K,
%   a state per column) and covs (D-by-D-by-K): the form the kernels read,
%   made here and nowhere else. K is the size of A. Weights must be finite
%   and not negative, the prior and every row of A must have a positive
%   sum, covariances must be symmetric positive definite; otherwise
%   hmmsweep:<caller>:invalidModel, with a message that names the field
%   and the size it expected.

id = ['hmmsweep:' caller ':invalidModel'];
if ~isstruct(m) || ~isscalar(m)
    error(id, '%s: a model must be a 1-by-1 struct (a fit or a record with A, prior and emit).', caller);
end
if all(isfield(m, {'prior', 'A', 'means', 'covs'})) && usual(m.A, m.prior, m.means, m.covs)
    means = m.means';
    covs = m.covs;
else
    [means, covs] = checked(m, id, caller);
end
[D, K] = size(means);
A = m.A;
prior = m.prior;
if any(sum(A, 2) <= 0) || sum(prior(:)) <= 0
    error(id, '%s: fields prior and A: the prior and every row of A must have a positive sum.', caller);
end
% The symmetry of all states at once; the factorisations state by state.
T = permute(covs, [2 1 3]);
asymmetric = max(max(abs(covs - T), [], 1), [], 2) > 1e-10 * max(1, max(max(abs(covs), [], 1), [], 2));
for k = 1:K
    [~, p] = chol((covs(:, :, k) + T(:, :, k)) / 2);
    if p ~= 0 || asymmetric(k)
        error(id, '%s: field covs: the covariance of state %d is not symmetric positive definite.', ...
              caller, k);
    end
end
h = struct('K', K, 'D', D, 'prior', double(reshape(prior, 1, K)), 'A', double(A), ...
           'means', double(means), 'covs', double(covs));
end

function [means, covs] = checked(m, id, caller)
% Every field tested on its own, so that a refusal names it: a fit's
% layout (through states and layout) or an HMM record.
real = @(v) isnumeric(v) && isreal(v) && ~issparse(v) && all(isfinite(double(v(:))));
if all(isfield(m, {'prior', 'A', 'means', 'covs'}))
    K = states(m.A, id, caller, real);
    [means, covs] = layout(m.means, m.covs, K, id, caller, real);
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

if ~real(means) || ndims(means) ~= 2 || isempty(means)
    error(id, '%s: the centres of emit must be finite real values.', caller);
end
[D, K] = size(means);
A = m.A;
prior = m.prior;
if ~real(A) || ndims(A) ~= 2 || size(A, 1) ~= K || size(A, 2) ~= K || any(A(:) < 0)
    error(id, '%s: field A must be a %d-by-%d matrix of finite weights of at least 0 (K = %d states).', ...
          caller, K, K, K);
end
if ~real(prior) || numel(prior) ~= K || any(prior(:) < 0)
    error(id, '%s: field prior must hold K = %d finite weights of at least 0.', caller, K);
end
end

function yes = usual(A, prior, mu, S)
% The usual model in the fit's layout, taken in one test: full real
% doubles, all finite, A K-by-K and prior K weights of at least 0, means
% K-by-D and covs D-by-D-by-K with D >= 2. It is what checked accepts
% with these fields, and checked then gives means' and covs unchanged.
[K, k2] = size(A);
[k3, D] = size(mu);
yes = isa(A, 'double') && isa(prior, 'double') && isa(mu, 'double') && isa(S, 'double') ...
      && isreal(A) && isreal(prior) && isreal(mu) && isreal(S) ...
      && ~issparse(A) && ~issparse(prior) && ~issparse(mu) && ~issparse(S) ...
      && ndims(A) == 2 && ndims(mu) == 2 && ndims(S) <= 3 && K >= 1 && k2 == K && k3 == K ...
      && numel(prior) == K && D >= 2 && size(S, 1) == D && size(S, 2) == D && size(S, 3) == K ...
      && all(isfinite([A(:); prior(:); mu(:); S(:)])) && all(A(:) >= 0) && all(prior(:) >= 0);
end

function K = states(A, id, caller, real)
% The number of states: the size of A.
if ~real(A) || ndims(A) ~= 2 || size(A, 1) ~= size(A, 2) || isempty(A) || any(A(:) < 0)
    error(id, ['%s: field A must be a square K-by-K matrix of finite weights of at least 0 ' ...
               '(K the number of states); it is %s.'], caller, size_text(A));
end
K = size(A, 1);
end

function [means, covs] = layout(mu, Sigma, K, id, caller, real)
% From the users' layout (means K-by-D; covs as gmdistribution's Sigma) to
% the kernels' (D-by-K and D-by-D-by-K).
if ~real(mu) || ndims(mu) ~= 2 || size(mu, 1) ~= K || size(mu, 2) < 1
    error(id, ['%s: field means must be a finite real K-by-D matrix with K = %d rows, ' ...
               'one state per row (K from A); it is %s.'], caller, K, size_text(mu));
end
D = size(mu, 2);
means = double(mu');
sz = size(Sigma);
sz(end + 1:3) = 1;
if ~real(Sigma) || numel(sz) > 3 || ~(all(sz == [D D K]) || all(sz == [1 D K]) ...
                                      || all(sz == [D D 1]) || all(sz == [1 D 1]))
    error(id, ['%s: field covs must be finite real and %d-by-%d-by-%d (full), 1-by-%d-by-%d ' ...
               '(diagonal), %d-by-%d or 1-by-%d (shared by all states), for K = %d states ' ...
               'in D = %d dimensions; it is %s.'], caller, D, D, K, D, K, D, D, D, K, D, ...
          size_text(Sigma));
end
Sigma = double(Sigma);
if sz(1) == 1 && D > 1 || D == 1
    % Variances, one row per state (or one row shared).
    v = reshape(Sigma, D, sz(3));
    if any(v(:) <= 0)
        error(id, '%s: field covs holds a variance that is not above 0.', caller);
    end
    covs = zeros(D, D, sz(3));
    covs(repmat(logical(eye(D)), [1 1 sz(3)])) = v;
else
    covs = Sigma;
end
if sz(3) == 1 && K > 1
    covs = repmat(covs, [1 1 K]);
end
end

function text = size_text(v)
text = sprintf('%d-by-', size(v));
text = text(1:end - 4);
end
