function [jobs, plan] = pairsweep_split(args, outputs, chunks, cut, threshold)
%PAIRSWEEP_SPLIT A pairsweep call cut into chunks of one HMM set, packed for workers.
%   [jobs, plan] = hmmsweep.internal.pairsweep_split(args, outputs, chunks, cut, threshold)
%   takes the inputs of one PAIRSWEEP call (args, a cell), its number of
%   outputs, the most chunks wanted, the set to cut (1, 2, or 0 for the
%   larger) and a work threshold, and cuts that set into at most chunks
%   contiguous chunks of about equal work (HMMSWEEP_CUT): each HMM's work
%   against the whole other set, plus the output cells of its pairs.
%   jobs{c} holds the arguments of HMMSWEEP_PAIRSWEEP_JOB for chunk c: the
%   two sets packed into a few numeric arrays (the values pairsweep reads:
%   A, the first K values of prior, the first D of centres and the first D,
%   or D*D, of covars), the chunk's part of the cut set and the whole other
%   one, inputs 3-6, packed inputs 7 and 8 (the chunk's part when set 2 is
%   cut) and whether the pairs come back row after row (set 1 cut).
%   HMMSWEEP.INTERNAL.PAIRSWEEP_JOIN joins the chunks' results into the
%   outputs of one call, bit for bit.
%
%   plan has the fields ok (true when the call was cut), cut (the set cut),
%   ranges (2-by-C, the first and last HMM of each chunk), N ([N1 N2]), K2
%   (the state counts of set 2), D, full (the 8-input form) and work
%   (max(T,1)*sum(K1)*sum(K2.^2)). The call is not cut (ok false, jobs
%   empty) when chunks < 2, the cut set has fewer than 2 HMMs, the work is
%   below the threshold, or the call is not an ordinary one: a wrong
%   number of inputs or outputs, a scalar input that is not a real full
%   double, sizes beyond 32 bits, or any HMM record (or element of logDets
%   and invCovs) that the packing cannot take as it is. pairsweep checks
%   everything before it computes, so such a call fails at once with the
%   module's own error.
%
%   Used by HMMSWEEP.BATCH; the cutting and packing of PAIRSWEEP_PARALLEL.

jobs = {};
plan = struct('ok', false, 'cut', 0, 'ranges', zeros(2, 0), 'N', [0 0], 'K2', [], 'D', 0, ...
              'full', numel(args) == 8, 'work', 0);
% The work first, from the state counts alone: below the threshold nothing
% else is looked at.
[ok, K, T] = state_counts(args, outputs);
if ~ok
    return;
end
work = T * sum(K{1}) * sum(K{2} .^ 2);
plan.work = work;
if ~(cut == 1 || cut == 2)
    cut = 1 + (numel(K{2}) > numel(K{1}));
end
if ~(chunks > 1 && work >= threshold && numel(K{cut}) >= 2)
    return;
end
[ok, sets, extra] = pack_call(args, K);
if ~ok
    return;
end
full = plan.full;
other = 3 - cut;
N = [numel(K{1}), numel(K{2})];
% Work of each HMM of the cut set against the whole other set, plus the
% output cells of its pairs.
if cut == 1
    perItem = T * K{1} * sum(K{2} .^ 2) + N(2);
else
    perItem = T * sum(K{1}) * K{2} .^ 2 + N(1);
end
ranges = hmmsweep_cut(perItem, chunks);
count = size(ranges, 2);
scalars = args(3:6);
jobs = cell(1, count);
for c = 1:count
    part = cell(1, 2);
    part{cut} = subset(sets{cut}, ranges(1, c):ranges(2, c));
    part{other} = sets{other};
    ex = extra;
    if full && cut == 2
        ex = subset(extra, ranges(1, c):ranges(2, c));
    end
    % Cutting set 1, the pairs come back row after row, so that the chunks
    % stack into the whole set's order.
    jobs{c} = {part{1}, part{2}, scalars, ex, cut == 1};
end
plan.ok = true;
plan.cut = cut;
plan.ranges = ranges;
plan.N = N;
plan.K2 = K{2};
plan.D = sets{1}.D;
end

function [ok, K, T] = state_counts(args, outputs)
% The state count of every record, for a call whose counts and scalars are
% plain; whatever else is wrong with it is for pack_call to find.
ok = false;
K = {};
T = 0;
count = numel(args);
if ~(count == 6 || count == 8) || outputs ~= 6 || ~iscell(args{1}) || ~iscell(args{2})
    return;
end
scalars = args(3:6);
if ~(all(cellfun('isclass', scalars, 'double')) && all(cellfun('isreal', scalars)) && ...
     ~any(cellfun('isempty', scalars)) && ~any(cellfun(@issparse, scalars)))
    return;
end
v = [scalars{1}(1), scalars{2}(1), scalars{3}(1), scalars{4}(1)];
if ~all(isfinite(v([1 3 4])) & v([1 3 4]) >= 0 & v([1 3 4]) < 2^31)
    return;
end
T = max(fix(v(1)), 1);
K = cell(1, 2);
for s = 1:2
    set = args{s}(:)';
    if ~all(cellfun('isclass', set, 'struct')) || ~all(cellfun('prodofsize', set) >= 1)
        return;
    end
    if isempty(set)
        K{s} = zeros(1, 0);
        continue;
    end
    % Records with the same fields concatenate into one struct array.
    if all(cellfun('prodofsize', set) == 1)
        try
            records = [set{:}];
            K{s} = cellfun('size', {records.A}, 1);
            continue;
        catch
        end
    end
    K{s} = zeros(1, numel(set));
    for h = 1:numel(set)
        if ~isfield(set{h}, 'A')
            return;
        end
        K{s}(h) = size(set{h}(1).A, 1);
    end
end
ok = true;
end

function [ok, sets, extra] = pack_call(args, K)
% The packed sets of a call that pairsweep would take or reject the same
% way whichever set is cut: every record plain, all nin equal, no size
% beyond 32 bits (the products that pairsweep bounds, of the whole call:
% a chunk's may fit where the whole call's do not).
ok = false;
sets = {};
extra = [];
full = numel(args) == 8;
maxK = fix([args{5}(1), args{6}(1)]);
limit = 2^31 - 1;
N1 = numel(K{1});
N2 = numel(K{2});
if N1 > limit || N2 > limit || N1 * N2 > limit || N1 * maxK(1) > limit || N2 * maxK(2) > limit
    return;
end
D = [];
sets = cell(1, 2);
for s = [2 1]
    [sets{s}, D, good] = pack_set(args{s}(:)', K{s}, maxK(s), full && s == 1, ~(full && s == 2), D);
    if ~good
        return;
    end
end
if isempty(D)
    return;  % no state anywhere: no work either
end
T = max(fix(args{3}(1)), 1);
if T * maxK(2) * maxK(2) * max(maxK(1), 1) > limit || ...
   max(maxK(1), 1) * D * (1 + (D - 1) * full) * maxK(2) > limit || (full && D * D > limit)
    return;
end
for s = 1:2
    sets{s}.D = D;
end
if full
    [extra, good] = pack_inverses(args{7}, args{8}, K{2}, D);
    if ~good
        return;
    end
end
ok = true;
end

function [p, D, good] = pack_set(set, K, maxK, fullCovars, readCovars, D)
% The values pairsweep reads from each record, stacked: A(:), the first K
% values of prior, and per state the first D values of centres and the
% first D (D*D with full covariances) of covars.
n = numel(set);
p = struct('K', K, 'A', [], 'prior', [], 'centres', [], 'covars', [], ...
           'readCovars', readCovars, 'fullCovars', fullCovars);
good = false;
A = cell(1, n);
prior = cell(1, n);
emit = cell(1, n);
for h = 1:n
    rec = set{h}(1);
    if ~(isfield(rec, 'prior') && isfield(rec, 'emit'))
        return;
    end
    k = K(h);
    A{h} = rec.A;
    prior{h} = rec.prior;
    emit{h} = rec.emit;
    if ~(ndims(A{h}) == 2 && size(A{h}, 2) == k && k <= maxK && numel(prior{h}) >= k && ...
         iscell(emit{h}) && numel(emit{h}) >= k)
        return;
    end
    emit{h} = reshape(emit{h}(1:k), 1, k);
end
if ~(plain(A) && plain(prior))
    return;
end
p.A = stack(A, K .* K);
p.prior = stack(prior, K);
states = [emit{:}];
if isempty(states)
    good = true;
    return;
end
if ~all(cellfun('isclass', states, 'struct')) || ~all(cellfun('prodofsize', states) >= 1)
    return;
end
nin = cell(size(states));
centres = cell(size(states));
covars = cell(size(states));
for a = 1:numel(states)
    em = states{a}(1);
    if ~(isfield(em, 'centres') && isfield(em, 'covars') && isfield(em, 'nin'))
        return;
    end
    nin{a} = em.nin;
    centres{a} = em.centres;
    covars{a} = em.covars;
end
if ~plain(nin) || ~all(cellfun('prodofsize', nin) >= 1)
    return;
end
first = stack(nin, ones(size(nin)));
if ~all(isfinite(first) & first >= 0 & first < 2^31)
    return;
end
first = fix(first);
if isempty(D)
    D = first(1);
end
if any(first ~= D)
    return;
end
per = D * (1 + (D - 1) * fullCovars);
if ~plain(centres) || ~all(cellfun('prodofsize', centres) >= D)
    return;
end
p.centres = stack(centres, D * ones(size(centres)));
if readCovars
    if ~plain(covars) || ~all(cellfun('prodofsize', covars) >= per)
        return;
    end
    p.covars = stack(covars, per * ones(size(covars)));
end
good = true;
end

function x = stack(values, counts)
% The first counts(k) values of each values{k}, one after the other, as a
% column.
rows = cellfun('size', values, 1);
columns = cellfun('size', values, 2);
if ~isempty(values) && all(cellfun('prodofsize', values) == counts) && all(rows == rows(1)) && ...
   all(columns == columns(1)) && all(cellfun('ndims', values) == 2)
    x = reshape(cat(3, values{:}), [], 1);
    return;
end
x = zeros(sum(counts), 1);
offset = 0;
for k = 1:numel(values)
    x(offset + (1:counts(k))) = values{k}(1:counts(k));
    offset = offset + counts(k);
end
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
logDets = logDets(1:n);
invCovs = invCovs(1:n);
if ~(plain(logDets) && plain(invCovs) && all(cellfun('prodofsize', logDets) >= K2) && ...
     all(cellfun('prodofsize', invCovs) >= K2 * D * D))
    return;
end
x.logDets = stack(logDets, K2);
x.invCovs = stack(invCovs, K2 * D * D);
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

function yes = plain(values)
% Every array of the cell a real, full double.
yes = all(cellfun('isclass', values, 'double')) && all(cellfun('isreal', values)) && ...
      ~any(cellfun(@issparse, values));
end
