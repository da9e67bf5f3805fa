function [jobs, plan] = pairsweep_split(args, outputs, e)
%PAIRSWEEP_SPLIT A pairsweep call cut into blocks of both HMM sets, packed for workers.
%   [jobs, plan] = hmmsweep.internal.pairsweep_split(args, outputs, e)
%   takes the inputs of one PAIRSWEEP call (args, a cell), its number of
%   outputs and an engine struct (the fields workers, chunks, threshold and
%   cut of HMMSWEEP.INTERNAL.ENGINE), and decides whether the call is cut: not when
%   the work max(T,1)*sum(K1)*sum(K2.^2) is below e.threshold, with one
%   worker or one chunk, with fewer than 2 blocks possible, or when the
%   call is not an ordinary one (a wrong number of inputs or outputs, a
%   scalar input that is not a real full double, sizes beyond 32 bits, or
%   any HMM record, or element of logDets and invCovs, that the packing
%   cannot take as it is). Then plan.ok is false and jobs is empty, and one
%   plain pairsweep call is what the caller makes.
%
%   Otherwise the pairs are cut into blocks: contiguous HMMs of set 1
%   (rows) by contiguous HMMs of set 2 (columns), each set cut evenly by
%   its work (T*K1(i) for the rows, K2(j)^2 for the columns), as many
%   blocks as e.chunks allows, and of those grids the one whose blocks
%   carry the fewest HMM values; with e.cut 1 or 2 only that set is cut.
%   The HMMs are packed into a few numeric arrays (the values pairsweep
%   reads: A, the first K values of prior, the first D of centres and the
%   first D, or D*D, of covars), each block of each set packed once.
%   jobs{c} holds the arguments of HMMSWEEP.INTERNAL.PAIRSWEEP_JOB for
%   block c, and plan what HMMSWEEP.INTERNAL.PAIRSWEEP_JOIN needs to join
%   the blocks' results into the outputs of one call, bit for bit:
%   the fields ok, work, N ([N1 N2]), K2, D, full (the 8-input form), rows
%   and columns (2-by-R and 2-by-S, the first and last HMM of each block of
%   rows and of columns), block (2-by-C, the row and column block of each
%   job) and runs (per column block, its runs of columns of equal K2).
%
%   Used by HMMSWEEP.INTERNAL.PARALLEL_CALL and HMMSWEEP.BATCH.

jobs = {};
plan = struct('ok', false, 'work', 0, 'N', [0 0], 'K2', [], 'D', 0, 'full', numel(args) == 8, ...
              'rows', zeros(2, 0), 'columns', zeros(2, 0), 'block', zeros(2, 0), 'runs', {{}});
% The work first, from the state counts alone: below the threshold nothing
% else is looked at.
[ok, K, T] = state_counts(args, outputs);
if ok
    work = T * sum(K{1}) * sum(K{2} .^ 2);
    plan.work = work;
    N = [numel(K{1}), numel(K{2})];
    % The most blocks each set can be cut into: cut 1 or 2 cuts that set
    % alone.
    most = min(N, e.chunks);
    if e.cut == 1 || e.cut == 2
        most(3 - e.cut) = min(most(3 - e.cut), 1);
    end
    ok = e.workers > 1 && e.chunks > 1 && work >= e.threshold && prod(most) >= 2;
end
if ok
    [ok, sets, extra] = pack_call(args, K);
end
if ~ok
    return;
end
full = plan.full;
% The pairs are cut into blocks: contiguous rows (HMMs of set 1) by
% contiguous columns (HMMs of set 2), each block a chunk that gets only
% its own HMMs of both sets. The work of pair (i, j) is T*K1(i)*K2(j)^2
% plus its output cells, so even row and column cuts make even blocks.
grid = block_grid(e.chunks, most, [numel(sets{1}.A) + numel(sets{1}.centres) + numel(sets{1}.covars), ...
                                   numel(sets{2}.A) + numel(sets{2}.centres) + numel(sets{2}.covars)]);
rows = hmmsweep.internal.cut(T * K{1} + 1, grid(1));
columns = hmmsweep.internal.cut(K{2} .^ 2 + 1, grid(2));
R = size(rows, 2);
S = size(columns, 2);
% Each row block and column block packed once; the jobs share them.
rowSets = cell(1, R);
for b = 1:R
    rowSets{b} = subset(sets{1}, rows(1, b):rows(2, b));
end
columnSets = cell(1, S);
columnExtra = repmat({extra}, 1, S);
runs = cell(1, S);
run = cumsum([1, K{2}(2:end) ~= K{2}(1:end - 1)]);
head = find([true, K{2}(2:end) ~= K{2}(1:end - 1)]);
for b = 1:S
    j = columns(1, b):columns(2, b);
    columnSets{b} = subset(sets{2}, j);
    if full
        columnExtra{b} = subset(extra, j);
    end
    % The block's runs of columns of equal K2(j): the whole set's run each
    % lies in, its first column within that run (from 0), its columns and
    % its K2.
    k2 = K{2}(j);
    ends = [find(k2(1:end - 1) ~= k2(2:end)), numel(k2)];
    starts = [1, ends(1:end - 1) + 1];
    g = run(j(starts));
    runs{b} = struct('run', num2cell(g), 'first', num2cell(j(starts) - head(g)), ...
                     'count', num2cell(ends - starts + 1), 'k', num2cell(k2(starts)));
end
chunks = R * S;
block = [kron(1:R, ones(1, S)); repmat(1:S, 1, R)];
scalars = args(3:6);
jobs = cell(1, chunks);
for c = 1:chunks
    jobs{c} = {rowSets{block(1, c)}, columnSets{block(2, c)}, scalars, columnExtra{block(2, c)}};
end
plan.ok = true;
plan.N = N;
plan.K2 = K{2};
plan.D = sets{1}.D;
plan.rows = rows;
plan.columns = columns;
plan.block = block;
plan.runs = runs;
end

function grid = block_grid(chunks, most, values)
% Rows and columns of blocks: as many blocks as the chunks allow (each set
% cut into at most most(s) blocks), and of those grids the one whose
% chunks carry the fewest packed values (values(s) for the whole set s).
best = [inf, inf];
grid = [1, 1];
for r = 1:most(1)
    c = min(floor(chunks / r), most(2));
    score = [-r * c, values(1) / r + values(2) / c];
    if score(1) < best(1) || (score(1) == best(1) && score(2) < best(2))
        best = score;
        grid = [r, c];
    end
end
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
[A, prior, emit] = fields_of(set, {'A', 'prior', 'emit'});
if isempty(A) && n > 0
    return;
end
if ~(all(cellfun('ndims', A) == 2) && all(cellfun('size', A, 2) == K) && all(K <= maxK) && ...
     all(cellfun('prodofsize', prior) >= K) && all(cellfun('isclass', emit, 'cell')) && ...
     all(cellfun('prodofsize', emit) >= K))
    return;
end
for h = find(cellfun('prodofsize', emit) ~= K | cellfun('size', emit, 1) ~= 1)
    emit{h} = reshape(emit{h}(1:K(h)), 1, K(h));
end
[p.A, goodA] = take(A, K .* K);
[p.prior, goodPrior] = take(prior, K);
if ~(goodA && goodPrior)
    return;
end
states = [emit{:}];
if isempty(states)
    good = true;
    return;
end
if ~all(cellfun('isclass', states, 'struct')) || ~all(cellfun('prodofsize', states) >= 1)
    return;
end
[nin, centres, covars] = fields_of(states, {'nin', 'centres', 'covars'});
if isempty(nin)
    return;
end
if ~all(cellfun('prodofsize', nin) >= 1)
    return;
end
[first, good] = take(nin, ones(size(nin)));
if ~good
    return;
end
good = false;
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
if ~all(cellfun('prodofsize', centres) >= D)
    return;
end
[p.centres, good] = take(centres, D * ones(size(centres)));
if ~good
    return;
end
good = false;
if readCovars
    if ~all(cellfun('prodofsize', covars) >= per)
        return;
    end
    [p.covars, good] = take(covars, per * ones(size(covars)));
    if ~good
        return;
    end
end
good = true;
end

function varargout = fields_of(structs, names)
% The named fields of the first element of each struct, one cell array per
% name (in the order of structs); empty cells when a struct lacks one.
n = numel(structs);
varargout = cell(1, numel(names));
if all(cellfun('prodofsize', structs) == 1)
    % Structs with the same fields concatenate into one struct array.
    try
        array = [structs{:}];
        if isstruct(array) && numel(array) == n
            if ~all(isfield(array, names))
                return;
            end
            for f = 1:numel(names)
                varargout{f} = {array.(names{f})};
            end
            return;
        end
    catch
    end
end
for f = 1:numel(names)
    varargout{f} = cell(1, n);
end
for k = 1:n
    s = structs{k}(1);
    if ~all(isfield(s, names))
        varargout = cell(1, numel(names));
        return;
    end
    for f = 1:numel(names)
        varargout{f}{k} = s.(names{f});
    end
end
end

function [x, good] = take(values, counts)
% The first counts(k) values of each values{k} (which has as many at
% least), one after the other, as a column; good when every array of the
% cell is a real, full double. Arrays of one size concatenate at once
% (a sparse one makes that fail, or its result sparse).
x = zeros(sum(counts), 1);
good = all(cellfun('isclass', values, 'double')) && all(cellfun('isreal', values));
if ~good || isempty(values)
    return;
end
rows = cellfun('size', values, 1);
columns = cellfun('size', values, 2);
if all(cellfun('prodofsize', values) == counts) && all(rows == rows(1)) && ...
   all(columns == columns(1)) && all(cellfun('ndims', values) == 2)
    try
        joined = cat(3, values{:});
        good = ~issparse(joined);
        x = joined(:);
        return;
    catch
    end
end
good = ~any(cellfun(@issparse, values));
if ~good
    return;
end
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
if ~(all(cellfun('prodofsize', logDets) >= K2) && all(cellfun('prodofsize', invCovs) >= K2 * D * D))
    return;
end
[x.logDets, goodLogDets] = take(logDets, K2);
[x.invCovs, goodInvCovs] = take(invCovs, K2 * D * D);
good = goodLogDets && goodInvCovs;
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
