function varargout = pairsweep_fallback(varargin)
%PAIRSWEEP_FALLBACK Pure m-code version of the pairsweep module.
%   [lowerBound, initSums, stateSums, meanSums, momentSums, transSums] = ...
%       pairsweep_fallback(hmms1, hmms2, T, divisor, maxK1, maxK2)
%   [...] = pairsweep_fallback(hmms1, hmms2, T, divisor, maxK1, maxK2, logDets, invCovs)
%   takes the inputs of pairsweep and returns its outputs, for hosts without
%   a compiler. It raises the same identifiers on the same bad inputs; its
%   sums run in other orders, so results agree with the module to rounding,
%   not bit for bit. See HELP PAIRSWEEP for the arguments.

if nargin ~= 6 && nargin ~= 8
    error('MyToolbox:arrayProduct:nrhs', '6 or 8 inputs required.');
end
if nargout ~= 6
    error('MyToolbox:arrayProduct:nlhs', '6 output required.');
end
bad = 'seqsweep:invalidinput';
hmms1 = varargin{1};
hmms2 = varargin{2};
if ~iscell(hmms1)
    error(bad, '1st arg must be cell');
end
if ~iscell(hmms2)
    error(bad, '2nd arg must be cell');
end
T = scalar_arg(varargin{3});
divisor = scalar_arg(varargin{4});
maxK1 = scalar_arg(varargin{5});
maxK2 = scalar_arg(varargin{6});
full = nargin == 8;
counts = {T, 'input 3 (T)'; maxK1, 'input 5 (maxK1)'; maxK2, 'input 6 (maxK2)'};
for s = 1:3
    v = counts{s, 1};
    if ~isfinite(v) || v < 0 || fix(v) > 2^31 - 1
        error(bad, [counts{s, 2} ' must be finite, not negative and within the 32-bit range.']);
    end
end
T = fix(T);
maxK1 = fix(maxK1);
maxK2 = fix(maxK2);
N1 = numel(hmms1);
N2 = numel(hmms2);
% The module's bounds on its 32-bit index arithmetic, in its order, before
% any record is read. The factors are whole numbers below 2^31, so a
% product in doubles passes 2^31 - 1 exactly when the exact product does;
% T = 0 and maxK1 = 0 count as 1 (one step's and one state's buffers).
limit = 2^31 - 1;
if N1 > limit || N2 > limit || N1 * N2 > limit
    error(bad, 'inputs 1 and 2 (N1*N2) must be within the 32-bit range.');
end
if N1 * maxK1 > limit
    error(bad, 'inputs 1 and 5 (N1*maxK1) must be within the 32-bit range.');
end
if N2 * maxK2 > limit
    error(bad, 'inputs 2 and 6 (N2*maxK2) must be within the 32-bit range.');
end
if max(T, 1) * maxK2 * maxK2 * max(maxK1, 1) > limit
    error(bad, 'inputs 3, 5 and 6 (T*maxK2*maxK2*maxK1) must be within the 32-bit range.');
end

% Models, second set first: the dimension is the last "nin" read.
D = [];
[models2, D] = read_set(hmms2, maxK2, false, full, D);
[models1, D] = read_set(hmms1, maxK1, true, full, D);
if isempty(D)
    D = 0;
end
models1 = check_dimensions(models1, D, true, full);
models2 = check_dimensions(models2, D, false, full);
if ~full && max(maxK1, 1) * D * maxK2 > limit
    error(bad, 'inputs 1, 2, 5 and 6 (maxK1*D*maxK2) must be within the 32-bit range.');
end
if full
    if max(maxK1, 1) * D * D * maxK2 > limit
        error(bad, 'inputs 1, 2, 5 and 6 (maxK1*D*D*maxK2) must be within the 32-bit range.');
    end
    if D * D > limit
        error(bad, 'inputs 1 and 2 (D*D) must be within the 32-bit range.');
    end
    logDets = varargin{7};
    invCovs = varargin{8};
    if ~iscell(logDets) || numel(logDets) < N2
        error(bad, 'input 7 (logDets) must be a cell with at least N2 elements.');
    end
    if ~iscell(invCovs) || numel(invCovs) < N2
        error(bad, 'input 8 (invCovs) must be a cell with at least N2 elements.');
    end
    for j = 1:N2
        if ~is_real_double(logDets{j}) || numel(logDets{j}) < models2{j}.K
            error(bad, 'input 7 (logDets): element j must be a real double with at least K2(j) values.');
        end
    end
    for j = 1:N2
        if ~is_real_double(invCovs{j}) || numel(invCovs{j}) < models2{j}.K * D * D
            error(bad, ['input 8 (invCovs): element j must be a real double with at least ' ...
                        'K2(j)*D*D values.']);
        end
    end
end

lowerBound = zeros(N1, N2);
out = cell(5, 1);
for o = 1:5
    out{o} = cell(N1, N2);
end
logTwoPi = 1.8378770664093453;
for j = 1:N2
    h2 = models2{j};
    for i = 1:N1
        h1 = models1{i};
        K1 = h1.K;
        K2 = h2.K;
        E = zeros(K1, K2);
        for b = 1:K2
            m2 = h2.centres(b, :);
            for a = 1:K1
                d = h1.centres(a, :) - m2;
                if full
                    Wb = reshape(invCovs{j}((b - 1) * D * D + (1:D * D)), D, D);
                    S1 = reshape(h1.covars{a}(1:D * D), D, D);
                    acc = D * logTwoPi + logDets{j}(b) + sum(sum(Wb .* S1)) + d * Wb * d';
                else
                    s2 = h2.covars(b, :);
                    acc = D * logTwoPi + sum(log(s2)) + sum(h1.covars(a, :) ./ s2) + sum(d .* d ./ s2);
                end
                E(a, b) = acc * -0.5;
            end
        end
        if divisor ~= 1
            E = E / divisor;
        end
        [lowerBound(i, j), stats] = pair_statistics(h1, h2, E, T, D, full);
        for o = 1:5
            out{o}{i, j} = stats{o};
        end
    end
end
varargout = [{lowerBound}, out'];
end

function [lb, stats] = pair_statistics(h1, h2, E, T, D, full)
K1 = h1.K;
K2 = h2.K;
A1 = h1.A;
logA2 = log(h2.A);
% Backward: F(a, b) carries the bound on steps s+1 .. T-1; P(b, c, k, s)
% is the posterior of second-set state c after b, given first-set state k.
F = zeros(K1, K2);
P = zeros(K2, K2, K1, max(T, 1));
for s = T - 1:-1:1
    Fnext = zeros(K1, K2);
    for b = 1:K2
        terms = repmat(logA2(b, :)', 1, K1) + E' + F';
        ln = logsumexp(terms);
        Fnext(:, b) = A1 * ln';
        P(b, :, :, s) = reshape(exp(terms - repmat(ln, K2, 1)), 1, K2, K1);
    end
    F = Fnext;
end
% Initial step and bound.
terms = repmat(log(h2.prior(:)), 1, K1) + E' + F';
ln = logsumexp(terms);
prior1 = reshape(h1.prior(1:K1), 1, K1);
lb = sum(prior1 .* ln);
resp = repmat(prior1, K2, 1) .* exp(terms - repmat(ln, K2, 1));
initSums = sum(resp, 2)';
transSums = zeros(K2, K2);
summed = resp;
% Forward: carry the joint responsibilities through both chains.
for s = 1:T - 1
    propagated = resp * A1;
    for c = 1:K2
        moved = propagated .* reshape(P(:, c, :, s), K2, K1);
        transSums(:, c) = transSums(:, c) + sum(moved, 2);
        resp(c, :) = sum(moved, 1);
    end
    summed = summed + resp;
end
stateSums = sum(summed, 2);
M1 = h1.centres;
meanSums = summed * M1;
if full
    moments = zeros(K1, D, D);
    for a = 1:K1
        moments(a, :, :) = reshape(M1(a, :)' * M1(a, :) + reshape(h1.covars{a}(1:D * D), D, D), 1, D, D);
    end
    momentSums = reshape(summed * reshape(moments, K1, D * D), [K2, D, D]);
else
    momentSums = summed * (M1 .^ 2 + h1.covars);
end
stats = {initSums, stateSums, meanSums, momentSums, transSums};
end

function r = logsumexp(x)
% Column-wise log-sum-exp with the first largest value factored out (a NaN
% first element stays the maximum; later NaNs are passed over).
if isempty(x)
    r = -Inf(1, size(x, 2));
    return;
end
m = x(1, :);
for e = 2:size(x, 1)
    up = x(e, :) > m;
    m(up) = x(e, up);
end
r = log(sum(exp(x - repmat(m, size(x, 1), 1)), 1)) + m;
end

function [models, D] = read_set(hmms, maxK, first, full, D)
bad = 'seqsweep:invalidinput';
where = set_name(first);
models = cell(1, numel(hmms));
for n = 1:numel(hmms)
    h = hmms{n};
    if ~isstruct(h) || isempty(h) || ~isfield(h, 'A') || ~isfield(h, 'prior') || ~isfield(h, 'emit')
        error(bad, [where ': each element must be a struct with fields A, prior and emit.']);
    end
    h = h(1);
    if ~is_real_double(h.A) || ndims(h.A) ~= 2 || size(h.A, 1) ~= size(h.A, 2) || ...
       numel(h.A) > 2^31 - 1
        error(bad, [where ': field A must be a real double K-by-K matrix.']);
    end
    K = size(h.A, 1);
    if K > maxK
        if first
            error(bad, [where ': each HMM must have at most maxK1 (input 5) states.']);
        end
        error(bad, [where ': each HMM must have at most maxK2 (input 6) states.']);
    end
    if ~is_real_double(h.prior) || numel(h.prior) < K
        error(bad, [where ': field prior must be a real double with at least K values.']);
    end
    if ~iscell(h.emit) || numel(h.emit) < K
        error(bad, [where ': field emit must be a cell with at least K elements.']);
    end
    model.K = K;
    model.A = h.A;
    model.prior = h.prior(1:K);
    model.centresRaw = cell(1, K);
    model.covarsRaw = cell(1, K);
    for k = 1:K
        e = h.emit{k};
        if ~isstruct(e) || isempty(e) || ~isfield(e, 'centres') || ~isfield(e, 'covars') || ~isfield(e, 'nin')
            error(bad, [where ': each emit element must be a struct with fields centres, covars and nin.']);
        end
        e = e(1);
        if ~is_real_double(e.nin) || isempty(e.nin) || ~isfinite(e.nin(1)) || e.nin(1) < 0 || ...
           fix(e.nin(1)) > 2^31 - 1
            error(bad, [where ': field nin must be a real double, finite, not negative and within the 32-bit range.']);
        end
        nin = fix(e.nin(1));
        if ~isempty(D) && nin ~= D
            error(bad, [where ': field nin must be the same in every emission record of both sets.']);
        end
        D = nin;
        if ~is_real_double(e.centres)
            error(bad, [where ': field centres must be a real double with at least D values.']);
        end
        if (~full || first) && ~is_real_double(e.covars)
            error(bad, [where ': field covars must be a real double with at least D values.']);
        end
        model.centresRaw{k} = e.centres;
        model.covarsRaw{k} = e.covars;
    end
    models{n} = model;
end
end

function models = check_dimensions(models, D, first, full)
% Checks each state's arrays against the dimension and keeps them as
% K-by-D tables (full covariances as one column per state).
bad = 'seqsweep:invalidinput';
where = set_name(first);
for n = 1:numel(models)
    model = models{n};
    K = model.K;
    model.centres = zeros(K, D);
    if full
        model.covars = cell(1, K);
    else
        model.covars = zeros(K, D);
    end
    for k = 1:K
        if numel(model.centresRaw{k}) < D
            error(bad, [where ': field centres must be a real double with at least D values.']);
        end
        model.centres(k, :) = reshape(model.centresRaw{k}(1:D), 1, D);
        if full && first
            if numel(model.covarsRaw{k}) < D * D
                error(bad, [where ': field covars must be a real double with at least D*D values.']);
            end
            model.covars{k} = model.covarsRaw{k}(:);
        elseif ~full
            if numel(model.covarsRaw{k}) < D
                error(bad, [where ': field covars must be a real double with at least D values.']);
            end
            model.covars(k, :) = reshape(model.covarsRaw{k}(1:D), 1, D);
        end
    end
    models{n} = model;
end
end

function where = set_name(first)
if first
    where = 'input 1 (hmms1)';
else
    where = 'input 2 (hmms2)';
end
end

function v = scalar_arg(a)
if ~isa(a, 'double') || ~isreal(a)
    error('seqsweep:invalidinput', 'arg must be scalar.');
end
if issparse(a)
    error('seqsweep:invalidinput', 'arg must not be sparse.');
end
if isempty(a)
    error('seqsweep:invalidinput', 'arg must not be empty.');
end
v = a(1);
end

function ok = is_real_double(a)
ok = isa(a, 'double') && isreal(a) && ~issparse(a);
end

%!test
%! % One-state models, D = 1: the bound is T times E_h[ln N(x; 2, 1)] with x ~ N(0, 1).
%! e.centres = 0; e.covars = 1; e.nin = 1;
%! h.A = 1; h.prior = 1; h.emit = {e};
%! g = h; g.emit{1}.centres = 2;
%! [L, s2, s3, s4, s5, s6] = pairsweep_fallback({h}, {g}, 10, 1, 1, 1);
%! assert(L, 10 * (-log(2 * pi) / 2 - (1 + 4) / 2), -1e-12);
%!test
%! % The module's outputs to rounding, in both covariance forms.
%! e1 = struct('centres', [0 0], 'covars', [1 0.5], 'nin', 2);
%! e2 = struct('centres', [3 1], 'covars', [0.4 2], 'nin', 2);
%! e3 = struct('centres', [1 -1], 'covars', [0.8 0.3], 'nin', 2);
%! h1 = struct('A', [0.9 0.1; 0.2 0.8], 'prior', [0.7 0.3], 'emit', {{e1, e2}});
%! h2 = struct('A', [0.6 0.3 0.1; 0.2 0.5 0.3; 0.1 0.1 0.8], 'prior', [0.5 0.2 0.3], ...
%!             'emit', {{e2, e1, e3}});
%! f1 = h1;
%! f1.emit{1}.covars = [1 0.2; 0.2 0.5];
%! f1.emit{2}.covars = [0.4 -0.1; -0.1 2];
%! logDets = {log([0.4 * 2, 0.5, 0.8 * 0.3])};
%! invCovs = {cat(3, diag(1 ./ [0.4 2]), diag(1 ./ [1 0.5]), diag(1 ./ [0.8 0.3]))};
%! calls = {{{h1, h2}, {h2}, 4, 1, 3, 3}, {{f1}, {h2}, 4, 1, 2, 3, logDets, invCovs}};
%! for c = 1:2
%!   out = cell(1, 6);
%!   ref = cell(1, 6);
%!   [out{:}] = pairsweep(calls{c}{:});
%!   [ref{:}] = pairsweep_fallback(calls{c}{:});
%!   assert(ref{1}, out{1}, -1e-12);
%!   for o = 2:6
%!     for p = 1:numel(out{o})
%!       assert(ref{o}{p}, out{o}{p}, -1e-12);
%!     end
%!   end
%! end
%!shared h
%! e.centres = 0; e.covars = 1; e.nin = 1;
%! h.A = 1; h.prior = 1; h.emit = {e};
%!error id=MyToolbox:arrayProduct:nrhs pairsweep_fallback({h}, {h}, 10, 1, 1)
%!error id=MyToolbox:arrayProduct:nlhs pairsweep_fallback({h}, {h}, 10, 1, 1, 1)
%!error <2nd arg must be cell> [a, b, c, d, e, f] = pairsweep_fallback({h}, h, 10, 1, 1, 1)
%!error <input 1 \(hmms1\): each HMM must have at most maxK1> [a, b, c, d, e, f] = pairsweep_fallback({h}, {h}, 10, 1, 0, 1)
