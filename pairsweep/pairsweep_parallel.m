function varargout = pairsweep_parallel(engine, varargin)
%PAIRSWEEP_PARALLEL pairsweep split over several workers, bit-identical to one call.
%   [lowerBound, initSums, stateSums, meanSums, momentSums, transSums] = ...
%       pairsweep_parallel(engine, hmms1, hmms2, T, divisor, maxK1, maxK2)
%   [...] = pairsweep_parallel(engine, hmms1, hmms2, T, divisor, maxK1, maxK2, ...
%                              logDets, invCovs)
%   takes the inputs of PAIRSWEEP after a first input that names the
%   engine (see HMMSWEEP_ENGINE): a number of local workers, connections
%   from pconnect, or a struct of options. Pairs are independent, so one of
%   the two sets (the larger, or the one that the engine's field cut names)
%   is cut into contiguous chunks of about equal work, pairsweep runs on
%   each chunk against the whole other set in a worker, and the outputs are
%   joined along that set's dimension. They are the same, bit for bit, as
%   those of one pairsweep call on the same machine and build.
%
%   The HMMs travel packed into a few numeric arrays (the values pairsweep
%   reads: A, the first K values of prior, the first D of centres and the
%   first D, or D*D, of covars) and the outputs come back likewise, since
%   sending structs and cells costs more than the work of a light call.
%
%   One plain pairsweep call is made instead when the work
%   max(T,1)*sum(K1)*sum(K2.^2) is below the threshold (default 1e7, about
%   0.4 s of one call; each engine call costs ~0.1-0.2 s), with one
%   worker, or when the call is not an ordinary one: a wrong number of
%   inputs or outputs, a scalar input that is not a real full double, sizes
%   beyond 32 bits, or any HMM record (or element of logDets and invCovs)
%   that the packing cannot take as it is. pairsweep checks everything
%   before it computes, so such a call fails at once with the module's own
%   error. A chunk that fails on its worker is rerun here, the first in
%   input order, and raises its error here.
%
%   Each worker must find pairsweep and HMMSWEEP_PAIRSWEEP_JOB (local worker
%   processes share this path; servers need reval('addpath(...)')). The
%   MATLAB engines (parfor, parfeval) are written but untested here.
%
%   See also PAIRSWEEP, SEQSWEEP_PARALLEL, HMMSWEEP_ENGINE.

e = hmmsweep_engine(engine);
if isempty(e.threshold)
    e.threshold = 1e7;
end
[ok, sets, extra, work] = ordinary_call(varargin, nargout);
if ok
    N = [numel(sets{1}.K), numel(sets{2}.K)];
    cut = e.cut;
    if ~(cut == 1 || cut == 2)
        cut = 1 + (N(2) > N(1));
    end
end
if ~ok || e.workers <= 1 || e.chunks <= 1 || work < e.threshold || N(cut) < 2
    [varargout{1:nargout}] = pairsweep(varargin{:});
    return;
end
full = numel(varargin) == 8;
other = 3 - cut;
T = max(fix(varargin{3}(1)), 1);
% Work of each HMM of the cut set against the whole other set, plus the
% output cells of its pairs.
if cut == 1
    perItem = T * sets{1}.K * sum(sets{2}.K .^ 2) + N(2);
else
    perItem = T * sum(sets{1}.K) * sets{2}.K .^ 2 + N(1);
end
ranges = hmmsweep_cut(perItem, e.chunks);
chunks = size(ranges, 2);
scalars = varargin(3:6);
jobs = cell(1, chunks);
for c = 1:chunks
    part = cell(1, 2);
    part{cut} = subset(sets{cut}, ranges(1, c):ranges(2, c));
    part{other} = sets{other};
    ex = extra;
    if full && cut == 2
        ex = subset(extra, ranges(1, c):ranges(2, c));
    end
    jobs{c} = {part{1}, part{2}, scalars, ex};
end
results = hmmsweep_map(e, @hmmsweep_pairsweep_job, jobs);

% Rebuild each chunk's outputs; the cells of pair (i, j) have K2(j) rows.
D = sets{1}.D;
K2 = sets{2}.K;
bounds = cell(1, chunks);
blocks = cell(5, chunks);
for c = 1:chunks
    r = results{c};
    items = ranges(1, c):ranges(2, c);
    if ~(iscell(r) && numel(r) == 7 && isequal(r{1}, true))
        args = varargin;
        args{cut} = varargin{cut}(items);
        if full && cut == 2
            args{7} = varargin{7}(items);
            args{8} = varargin{8}(items);
        end
        out = cell(1, 6);
        [out{:}] = pairsweep(args{:});
        warning('pairsweep_parallel:worker', 'chunk %d failed on its worker and ran here: %s', ...
                c, failure_text(r));
        bounds{c} = out{1};
        blocks(:, c) = out(2:6)';
        continue;
    end
    if cut == 1
        n1 = numel(items);
        k2 = K2;
    else
        n1 = N(1);
        k2 = K2(items);
    end
    bounds{c} = r{2};
    shapes = {@(k) [1 k 1], @(k) [k 1 1], @(k) [k D 1], [], @(k) [k k 1]};
    if full
        shapes{4} = @(k) [k D D];
    else
        shapes{4} = @(k) [k D 1];
    end
    for o = 1:5
        blocks{o, c} = rebuild(r{o + 2}, n1, k2, shapes{o});
    end
end
if cut == 1
    varargout = {vertcat(bounds{:}), vertcat(blocks{1, :}), vertcat(blocks{2, :}), ...
                 vertcat(blocks{3, :}), vertcat(blocks{4, :}), vertcat(blocks{5, :})};
else
    varargout = {horzcat(bounds{:}), horzcat(blocks{1, :}), horzcat(blocks{2, :}), ...
                 horzcat(blocks{3, :}), horzcat(blocks{4, :}), horzcat(blocks{5, :})};
end
end

function cells = rebuild(data, n1, k2, shape)
% The n1-by-numel(k2) cells of one output from the data of all its
% matrices, pair after pair in column-major pair order (i fastest).
n2 = numel(k2);
cells = cell(n1, n2);
offset = 0;
for j = 1:n2
    s = shape(k2(j));
    count = n1 * prod(s);
    column = reshape(data(offset + (1:count)), [s n1]);
    offset = offset + count;
    % Stack the pairs of column j along the rows, then cut them apart.
    stacked = reshape(permute(column, [1 4 2 3]), [s(1) * n1, s(2), s(3)]);
    if s(3) == 1
        cells(:, j) = mat2cell(stacked, repmat(s(1), n1, 1), s(2));
    else
        cells(:, j) = mat2cell(stacked, repmat(s(1), n1, 1), s(2), s(3));
    end
end
end

function [ok, sets, extra, work] = ordinary_call(args, outputs)
% A call that pairsweep would take or reject the same way whichever set is
% cut: the scalars and every record are plain, and all nin agree.
ok = false;
sets = {};
extra = [];
work = 0;
count = numel(args);
if ~(count == 6 || count == 8) || outputs ~= 6 || ~iscell(args{1}) || ~iscell(args{2})
    return;
end
v = zeros(1, 4);
for s = 1:4
    a = args{s + 2};
    if ~(isa(a, 'double') && isreal(a) && ~issparse(a) && ~isempty(a))
        return;
    end
    v(s) = a(1);
end
counts = v([1 3 4]);
if ~all(isfinite(counts) & counts >= 0 & counts < 2^31)
    return;
end
full = count == 8;
maxK = fix(v([3 4]));
limit = 2^31 - 1;
N1 = numel(args{1});
N2 = numel(args{2});
if N1 * N2 > limit || N1 * maxK(1) > limit || N2 * maxK(2) > limit
    return;
end
D = [];
sets = cell(1, 2);
for s = [2 1]
    [sets{s}, D, good] = pack_set(args{s}, maxK(s), full && s == 1, ~(full && s == 2), D);
    if ~good
        return;
    end
end
if isempty(D)
    return;  % no state anywhere: no work either
end
T = max(fix(v(1)), 1);
if T * maxK(2) * maxK(2) * max(maxK(1), 1) > limit || ...
   max(maxK(1), 1) * D * (1 + (D - 1) * full) * maxK(2) > limit
    return;
end
for s = 1:2
    sets{s}.D = D;
end
if full
    [extra, good] = pack_inverses(args{7}, args{8}, sets{2}.K, D);
    if ~good
        return;
    end
end
work = T * sum(sets{1}.K) * sum(sets{2}.K .^ 2);
ok = true;
end

function [p, D, good] = pack_set(set, maxK, fullCovars, readCovars, D)
% The values pairsweep reads from each record, stacked: A(:), the first K
% values of prior, and per state the first D values of centres and the
% first D (D*D with full covariances) of covars.
n = numel(set);
p = struct('K', zeros(1, n), 'A', [], 'prior', [], 'centres', [], 'covars', []);
A = cell(1, n);
prior = cell(1, n);
centres = cell(1, n);
covars = cell(1, n);
good = false;
for h = 1:n
    rec = set{h};
    if ~(isstruct(rec) && ~isempty(rec) && isfield(rec, 'A') && isfield(rec, 'prior') && ...
         isfield(rec, 'emit'))
        return;
    end
    rec = rec(1);
    K = size(rec.A, 1);
    if ~(plain(rec.A) && ndims(rec.A) == 2 && size(rec.A, 2) == K && K <= maxK && ...
         plain(rec.prior) && numel(rec.prior) >= K && iscell(rec.emit) && numel(rec.emit) >= K)
        return;
    end
    p.K(h) = K;
    A{h} = rec.A(:);
    prior{h} = rec.prior(1:K);
    prior{h} = prior{h}(:);
    centres{h} = cell(K, 1);
    covars{h} = cell(K, 1);
    for a = 1:K
        em = rec.emit{a};
        if ~(isstruct(em) && ~isempty(em) && isfield(em, 'centres') && isfield(em, 'covars') && ...
             isfield(em, 'nin'))
            return;
        end
        em = em(1);
        nin = em.nin;
        if ~(plain(nin) && ~isempty(nin) && isfinite(nin(1)) && nin(1) >= 0 && nin(1) < 2^31)
            return;
        end
        if isempty(D)
            D = fix(nin(1));
        elseif fix(nin(1)) ~= D
            return;
        end
        if ~(plain(em.centres) && numel(em.centres) >= D)
            return;
        end
        centres{h}{a} = reshape(em.centres(1:D), D, 1);
        if readCovars
            need = D * (1 + (D - 1) * fullCovars);
            if ~(plain(em.covars) && numel(em.covars) >= need)
                return;
            end
            covars{h}{a} = reshape(em.covars(1:need), need, 1);
        end
    end
    centres{h} = vertcat(centres{h}{:}, zeros(0, 1));
    covars{h} = vertcat(covars{h}{:}, zeros(0, 1));
end
p.A = vertcat(A{:}, zeros(0, 1));
p.prior = vertcat(prior{:}, zeros(0, 1));
p.centres = vertcat(centres{:}, zeros(0, 1));
p.covars = vertcat(covars{:}, zeros(0, 1));
p.readCovars = readCovars;
p.fullCovars = fullCovars;
good = true;
end

function [x, good] = pack_inverses(logDets, invCovs, K2, D)
% Inputs 7 and 8: the first K2(j) log-determinants and K2(j)*D*D inverse
% covariance values of each second-set HMM.
x = struct('K', K2, 'perState', D * D, 'logDets', [], 'invCovs', []);
good = false;
n = numel(K2);
if ~(iscell(logDets) && iscell(invCovs) && numel(logDets) >= n && numel(invCovs) >= n)
    return;
end
L = cell(1, n);
V = cell(1, n);
for j = 1:n
    a = logDets{j};
    b = invCovs{j};
    if ~(plain(a) && numel(a) >= K2(j) && plain(b) && numel(b) >= K2(j) * D * D)
        return;
    end
    L{j} = reshape(a(1:K2(j)), K2(j), 1);
    V{j} = reshape(b(1:K2(j) * D * D), K2(j) * D * D, 1);
end
x.logDets = vertcat(L{:}, zeros(0, 1));
x.invCovs = vertcat(V{:}, zeros(0, 1));
good = true;
end

function p = subset(p, items)
% HMMs items(1) ... items(end) of a packed set (or of packed inputs 7, 8).
K = p.K;
if isfield(p, 'A')
    D = p.D;
    per = D * (1 + (D - 1) * p.fullCovars) * p.readCovars;
    p.A = p.A(range_of(K .^ 2, items));
    p.prior = p.prior(range_of(K, items));
    p.centres = p.centres(range_of(K * D, items));
    p.covars = p.covars(range_of(K * per, items));
else
    p.logDets = p.logDets(range_of(K, items));
    p.invCovs = p.invCovs(range_of(K * p.perState, items));
end
p.K = K(items);
end

function r = range_of(sizes, items)
% Positions of items(1) ... items(end) in data stacked by the given sizes.
ends = cumsum(sizes);
r = ends(items(1)) - sizes(items(1)) + 1:ends(items(end));
end

function yes = plain(a)
yes = isa(a, 'double') && isreal(a) && ~issparse(a);
end

function text = failure_text(r)
text = 'no result';
if iscell(r) && numel(r) == 3 && ischar(r{3})
    text = r{3};
end
end
