function tests = test_parallel
%TEST_PARALLEL The cutting and joining of seqsweep_parallel and pairsweep_parallel.
%   Runs in this process (the 'serial' engine); the same table on worker
%   processes and servers runs in make test-parallel.
tests = {@cut_balances_work, @cut_covers_every_item_once, @split_calls_match_one_call, ...
         @threshold_decides_whether_to_split, @chunks_carry_their_own_part, ...
         @engine_argument_errors, @engine_forms_taken, @calls_that_cannot_be_split, ...
         @each_wrapper_needs_only_its_folder_and_the_root};
end

function cut_balances_work
% {work, chunks, expected [first; last] per chunk}
table = {{[1 1 1 1], 2, [1 3; 2 4]}, ...
         {[5 0 7 3 9 1 4], 3, [1 4 6; 3 5 7]}, ...
         {[1 2], 5, [1 2; 1 2]}, ...
         {[0 0 0 0 0], 2, [1 4; 3 5]}, ...
         {[1 100 1], 3, [1 2 3; 1 2 3]}, ...
         {[100 1 1 1], 2, [1 2; 1 4]}, ...
         {[1 1 1 1 1 1 100], 2, [1 7; 6 7]}, ...
         {[3 3 3], 1, [1; 3]}, ...
         {[4 4 4 4 4 4], 4, [1 3 4 6; 2 3 5 6]}, ...
         {ones(1, 10), 4, [1 4 6 9; 3 5 8 10]}, ...
         {[2 2 2 2 2 2 2 2 2 9], 3, [1 6 10; 5 9 10]}, ...
         {[], 4, zeros(2, 0)}};
for t = 1:numel(table)
    got = hmmsweep.internal.cut(table{t}{1}, table{t}{2});
    assert(isequal(got, table{t}{3}), sprintf('case %d: %s', t, mat2str(got)));
end
end

function cut_covers_every_item_once
% Whole and fractional work: every chunk used, and no contiguous cut into
% as many chunks has a lighter largest chunk.
rng(3);
for t = 1:300
    n = 1 + floor(30 * rand());
    work = floor(10 * rand(1, n)) .* (rand(1, n) > 0.3);
    if t > 200
        work = work .* rand(1, n) * 10 ^ (4 * rand());
    end
    chunks = 1 + floor(12 * rand());
    r = hmmsweep.internal.cut(work, chunks);
    assert(size(r, 2) == min(n, chunks));
    assert(r(1, 1) == 1 && r(2, end) == n && all(r(2, :) >= r(1, :)));
    assert(all(r(1, 2:end) == r(2, 1:end - 1) + 1));
    loads = zeros(1, size(r, 2));
    for c = 1:size(r, 2)
        loads(c) = sum(work(r(1, c):r(2, c)));
    end
    if sum(work) > 0
        assert(max(loads) <= best_largest(work, chunks) * (1 + 1e-12) + 1e-9, mat2str(work));
    end
end
% Items of equal work: chunks of floor(n / chunks) or one more items.
for n = 1:40
    for chunks = 1:n
        sizes = diff(hmmsweep.internal.cut(5 * ones(1, n), chunks), 1, 1) + 1;
        assert(all(sizes == floor(n / chunks) | sizes == ceil(n / chunks)), ...
               sprintf('%d items in %d chunks: %s', n, chunks, mat2str(sizes)));
    end
end
end

function split_calls_match_one_call
[ok, summary] = check_parallel(struct('engine', 'serial', 'workers', 3));
assert(ok, summary);
end

function threshold_decides_whether_to_split
% A split call leaves the record of its phases (hmmsweep.internal.phases);
% a plain one leaves none.
x = {randn(5, 1), randn(7, 1), randn(3, 1)};
args = {x, 1, 3, 1, 7, 0, 1, 1, 1, 0, 0, 1, 1};
h.A = 1;
h.prior = 1;
h.emit = {struct('centres', 0, 'covars', 1, 'nin', 1)};
pairs = {{h, h, h}, {h, h}, 3, 1, 1, 1};
% {threshold ([]: the module's default), seqsweep split?, pairsweep split?}:
% seqsweep's work (242) is above 5 but below 17.5*W/(W - 2) = 35 per value
% moved (57).
table = {{[], false, false}, {0, true, true}, {Inf, false, false}, {1e3, false, false}, ...
         {5, false, true}};
for t = 1:numel(table)
    engine = struct('engine', 'serial', 'workers', 4, 'threshold', table{t}{1});
    for module = 1:2
        if module == 1
            fn = @() call4(engine, args);
        else
            fn = @() call6(engine, pairs);
        end
        assert(split_call(fn) == table{t}{1 + module}, sprintf('case %d, module %d', t, module));
    end
end
% K = 8, D = 40: work 26760 for 936 values moved (28.6 each), enough for 8
% workers (23.3 each), not for 4 (35); 2 never split unless threshold 0.
D = 40;
K = 8;
x = {randn(5, D), randn(7, D), randn(3, D)};
args = {x, K, 3, D, 7, randn(D, K), repmat(eye(D), [1 1 K]), (D + 2) * ones(K, 1), ones(K, 1), ...
        zeros(1, K), D / 2 * log(2 * pi), ones(1, K) / K, ones(K) / K};
% {workers, threshold, split?}
table = {{8, 5, true}, {8, [], false}, {4, 5, false}, {3, 5, false}, {2, 5, false}, {2, 0, true}};
for t = 1:numel(table)
    engine = struct('engine', 'serial', 'workers', table{t}{1}, 'threshold', table{t}{2});
    assert(split_call(@() call4(engine, args)) == table{t}{3}, sprintf('case %d', t));
end
end

function chunks_carry_their_own_part
% The jobs of a split call, as its cutting makes them (the record of its
% phases has one row per job): pairsweep's chunks are blocks of both sets,
% each with its own HMMs only (or, with cut 1, a part of set 1 against the
% whole of set 2); seqsweep's chunks hold whole fours of sequences but the
% last.
rng(5);
e.centres = [0 1];
e.covars = [1 2];
e.nin = 2;
h.A = [0.9 0.1; 0.3 0.7];
h.prior = [0.6 0.4];
h.emit = {e, e};
first = cell(1, 12);
second = cell(1, 10);
for i = 1:12
    first{i} = h;
    first{i}.emit{1}.centres = randn(1, 2);
end
for j = 1:10
    second{j} = h;
    second{j}.emit{2}.centres = randn(1, 2);
end
pairs = {first, second, 5, 1, 2, 2};
one = cell(1, 6);
[one{:}] = pairsweep(pairs{:});
% {cut, chunks, blocks of set 1, blocks of set 2}
table = {{0, 12, 4, 3}, {0, 6, 3, 2}, {1, 12, 12, 1}, {2, 4, 1, 4}, {0, 200, 12, 10}};
for t = 1:numel(table)
    engine = struct('engine', 'serial', 'workers', 3, 'threshold', 0, 'cut', table{t}{1}, ...
                    'chunks', table{t}{2});
    split = cell(1, 6);
    [split{:}] = pairsweep_parallel(engine, pairs{:});
    assert(isequal(split, one), sprintf('case %d: outputs differ from one call', t));
    jobs = hmmsweep.internal.pairsweep_split(pairs, 6, hmmsweep.internal.engine(engine));
    phases = hmmsweep.internal.phases();
    assert(size(phases.jobs, 1) == numel(jobs), sprintf('case %d: jobs differ', t));
    counts = zeros(numel(jobs), 2);
    for c = 1:numel(jobs)
        counts(c, :) = [numel(jobs{c}{1}.K), numel(jobs{c}{2}.K)];
    end
    rows = unique(counts(:, 1))';
    columns = unique(counts(:, 2))';
    assert(numel(jobs) == table{t}{3} * table{t}{4} && sum(prod(counts, 2)) == 120 && ...
           max(rows) - min(rows) <= 1 && max(columns) - min(columns) <= 1 && ...
           max(rows) == ceil(12 / table{t}{3}) && max(columns) == ceil(10 / table{t}{4}), ...
           sprintf('case %d: chunks of %s HMMs', t, mat2str(counts)));
end
x = cell(1, 30);
for n = 1:30
    x{n} = randn(3 + mod(n, 5), 2);
end
args = {x, 2, 30, 2, 8, randn(2, 2), cat(3, eye(2), eye(2)), [3; 3], [2; 2], [0 0], 1, ...
        [0.5 0.5], [0.9 0.1; 0.2 0.8]};
one = cell(1, 4);
[one{:}] = seqsweep(args{:});
for chunks = [2 5 12]
    split = cell(1, 4);
    engine = struct('engine', 'serial', 'workers', 3, 'threshold', 0, 'chunks', chunks);
    [split{:}] = seqsweep_parallel(engine, args{:});
    assert(isequal(split, one), sprintf('%d chunks: outputs differ from one call', chunks));
    jobs = hmmsweep.internal.seqsweep_split(args, 4, hmmsweep.internal.engine(engine));
    phases = hmmsweep.internal.phases();
    assert(size(phases.jobs, 1) == numel(jobs), sprintf('%d chunks: jobs differ', chunks));
    counts = cellfun(@(job) numel(job{2}), jobs);
    assert(numel(counts) == min(chunks, 8) && sum(counts) == 30 && ...
           all(mod(counts(1:end - 1), 4) == 0), sprintf('%d chunks: %s', chunks, mat2str(counts)));
end
end

function split = split_call(fn)
% Whether fn makes a split call: it leaves the record of its phases.
hmmsweep.internal.phases([]);
fn();
split = ~isempty(hmmsweep.internal.phases());
end

function engine_argument_errors
% Every form of input 1 that HMMSWEEP.INTERNAL.ENGINE does not take, refused before
% the call is looked at, by both functions: {input 1, message ('': the
% identifier alone)}.
form = 'input 1 (engine) must be a number of workers, a struct of options or connections from pconnect.';
count = 'input 1 (engine): a number of workers must be a real full scalar, finite, whole and not negative.';
whole = ' must be a real full scalar, finite, whole and not negative.';
engines = 'input 1 (engine): field engine must be one of parcellfun, netcellfun, parfor, parfeval, serial.';
threshold = 'input 1 (engine): field threshold must be a real full scalar, not NaN and not negative.';
cut = 'input 1 (engine): field cut must be 0 (both sets), 1 or 2.';
connections = 'input 1 (engine): field connections must be connections from pconnect.';
table = {{'four', form}, {{2}, form}, {true, form}, {struct('workers', {2, 3}), form}, ...
         {-1, count}, {2.5, count}, {NaN, count}, {Inf, count}, {sparse(3), count}, ...
         {complex(2, 1), count}, {[2 3], count}, {[], count}, {int8(-2), count}, ...
         {struct('workrs', 2), ['input 1 (engine): unknown field workrs (the fields are engine, ' ...
                                'workers, connections, chunks, threshold, cut).']}, ...
         {struct('engine', 'threads'), engines}, {struct('engine', {{}}), engines}, ...
         {struct('engine', 3), engines}, {struct('engine', ['serial'; 'serial']), engines}, ...
         {struct('engine', 'netcellfun'), ''}, {struct('connections', 3), connections}, ...
         {struct('engine', 'serial', 'connections', {{}}), connections}};
values = {sparse(3), -1, 2.5, NaN, Inf, 'abc', {3}, [1 2], complex(2, 1), true};
for field = {'workers', 'chunks'}
    for v = 1:numel(values)
        table{end + 1} = {struct('engine', 'serial', field{1}, values(v)), ...
                          ['input 1 (engine): field ' field{1} whole]}; %#ok<AGROW>
    end
end
values = {{1}, NaN, -1, 'abc', [1 2], sparse(1), complex(1, 1), true, -Inf};
for v = 1:numel(values)
    table{end + 1} = {struct('engine', 'serial', 'threshold', values(v)), threshold}; %#ok<AGROW>
end
values = {{1}, 3, 0.5, -1, NaN, '1', sparse(1), [1 2], true, complex(1, 1)};
for v = 1:numel(values)
    table{end + 1} = {struct('engine', 'serial', 'cut', values(v)), cut}; %#ok<AGROW>
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    table{end + 1} = {struct('engine', 'parfeval', 'workers', 4), ...
                      'input 1 (engine): engine parfeval needs MATLAB''s Parallel Computing Toolbox.'};
end
x = {zeros(2, 1)};
args = {x, 1, 1, 1, 2, 0, 1, 1, 1, 0, 0, 1, 1};
h.A = 1;
h.prior = 1;
h.emit = {struct('centres', 0, 'covars', 1, 'nin', 1)};
pairs = {{h, h}, {h}, 2, 1, 1, 1};
for t = 1:numel(table)
    engine = table{t}{1};
    message = {table{t}{2}};
    if isempty(message{1})
        message = {};
    end
    expect_error(@() call4(engine, args), 'hmmsweep:engine', message{:});
    expect_error(@() call6(engine, pairs), 'hmmsweep:engine', message{:});
end
end

function engine_forms_taken
% Every form of input 1 that HMMSWEEP.INTERNAL.ENGINE takes: the outputs of one call.
serial = struct('engine', 'serial', 'workers', 3, 'threshold', 0);
table = {0, 1, int32(1), serial, hmmsweep.internal.engine(serial), ...
         struct('engine', 'serial', 'workers', int32(3), 'chunks', int8(5), 'threshold', int16(0), ...
                'cut', uint8(2)), ...
         struct('engine', 'serial', 'workers', 3, 'chunks', [], 'threshold', [], 'cut', [], ...
                'connections', []), ...
         struct('engine', '', 'workers', 0, 'chunks', 0), ...
         struct('engine', 'serial', 'workers', 3, 'threshold', Inf), ...
         struct('engine', 'serial', 'workers', 3, 'threshold', 0, 'chunks', 1), ...
         struct('engine', 'serial', 'workers', 3, 'threshold', 0, 'cut', 1)};
x = {randn(5, 2), randn(7, 2), randn(3, 2)};
args = {x, 2, 3, 2, 7, randn(2, 2), cat(3, eye(2), eye(2)), [3; 3], [2; 2], [0 0], 1, ...
        [0.5 0.5], [0.9 0.1; 0.2 0.8]};
one = cell(1, 4);
[one{:}] = seqsweep(args{:});
e.centres = [0 1];
e.covars = [1 2];
e.nin = 2;
h.A = [0.9 0.1; 0.3 0.7];
h.prior = [0.6 0.4];
h.emit = {e, e};
g = h;
g.emit{2}.centres = [2 2];
pairs = {{h, g, h}, {g, h}, 4, 1, 2, 2};
onePair = cell(1, 6);
[onePair{:}] = pairsweep(pairs{:});
for t = 1:numel(table)
    if isstruct(table{t}) && isempty(table{t}.engine) && exist('OCTAVE_VERSION', 'builtin') ~= 0 && ...
       ~exist('parcellfun', 'file') && isempty(pkg('list', 'parallel'))
        continue;  % the default engine needs the parallel package
    end
    split = cell(1, 4);
    [split{:}] = seqsweep_parallel(table{t}, args{:});
    assert(isequal(split, one), sprintf('engine %d: seqsweep_parallel differs from one call', t));
    split = cell(1, 6);
    [split{:}] = pairsweep_parallel(table{t}, pairs{:});
    assert(isequal(split, onePair), sprintf('engine %d: pairsweep_parallel differs from one call', t));
end
end

function calls_that_cannot_be_split
% Sizes beyond 32 bits of the whole call (a chunk's may fit): the module's
% own error, at the default threshold as at 0.
e.centres = [0 0];
e.covars = [1 1];
e.nin = 2;
h.A = [0.9 0.1; 0.2 0.8];
h.prior = [0.5 0.5];
h.emit = {e, e};
many = repmat({h}, 1, 40);
% {inputs, message}
table = {{{many, many, 5000, 1, 2^31 - 1, 2}, 'inputs 1 and 5 (N1*maxK1) must be within the 32-bit range.'}, ...
         {{many, many, 5000, 1, 2, 2^31 - 1}, 'inputs 2 and 6 (N2*maxK2) must be within the 32-bit range.'}, ...
         {{repmat({h}, 1, 46341), repmat({h}, 1, 46341), 1, 1, 2, 2}, ...
          'inputs 1 and 2 (N1*N2) must be within the 32-bit range.'}};
for t = 1:numel(table)
    for threshold = {[], 0}
        engine = struct('engine', 'serial', 'workers', 4, 'threshold', threshold);
        expect_error(@() call6(engine, table{t}{1}), 'seqsweep:invalidinput', table{t}{2});
    end
end
expect_error(@() call4(struct('engine', 'serial', 'workers', 4), {}), 'MyToolbox:arrayProduct:nrhs', ...
             '13 inputs required.');
expect_error(@() seqsweep_parallel(), 'MyToolbox:arrayProduct:nrhs', '13 inputs required.');
expect_error(@() pairsweep_parallel(), 'MyToolbox:arrayProduct:nrhs', '6 or 8 inputs required.');
end

function each_wrapper_needs_only_its_folder_and_the_root
% Each *_parallel function with nothing but its own folder, the toolbox's
% root and the modules on the path (and this process's folder elsewhere,
% since the current folder is searched too): a split call on the serial
% engine gives the outputs of one call. No helper of the parallel layer
% sits beside the wrappers. (In a source tree each wrapper has a folder of
% its own; an installed package holds both in one.)
root = fileparts(fileparts(which('hmmsweep.fit')));
names = {'seqsweep', 'pairsweep'};
modules = cell(1, 2);
wrappers = cell(1, 2);
for m = 1:2
    modules{m} = fileparts(which(names{m}));
    wrappers{m} = fileparts(which([names{m} '_parallel']));
    assert(isempty(dir(fullfile(wrappers{m}, 'hmmsweep_*.m'))), wrappers{m});
end
x = {randn(5, 2), randn(7, 2), randn(3, 2), randn(6, 2), randn(4, 2)};
seqArgs = {x, 2, 5, 2, 7, randn(2, 2), cat(3, eye(2), eye(2)), [3; 3], [2; 2], [0 0], 1, ...
           [0.5 0.5], [0.9 0.1; 0.2 0.8]};
e.centres = [0 1];
e.covars = [1 2];
e.nin = 2;
h.A = [0.9 0.1; 0.3 0.7];
h.prior = [0.6 0.4];
h.emit = {e, e};
g = h;
g.emit{2}.centres = [2 2];
pairArgs = {{h, g, h, g}, {g, h, h}, 4, 1, 2, 2};
one = {cell(1, 4), cell(1, 6)};
[one{1}{:}] = seqsweep(seqArgs{:});
[one{2}{:}] = pairsweep(pairArgs{:});
engine = struct('engine', 'serial', 'workers', 3, 'threshold', 0);
saved = path();
here = pwd();
restore = onCleanup(@() restore_path(saved, here));
args = {seqArgs, pairArgs};
for m = 1:2
    restoredefaultpath();
    addpath(root, wrappers{m});
    addpath(modules{m});  % last added, first on the path
    cd(tempdir());
    other = [names{3 - m} '_parallel'];
    assert((isempty(which(other)) || strcmp(wrappers{1}, wrappers{2})) && ...
           exist('hmmsweep_engine') == 0, 'the path holds more than the wrapper''s folder and the root'); %#ok<EXIST>
    split = cell(1, numel(one{m}));
    hmmsweep.internal.phases([]);
    [split{:}] = feval([names{m} '_parallel'], engine, args{m}{:});
    assert(~isempty(hmmsweep.internal.phases()), [names{m} '_parallel did not split the call']);
    assert(isequal(split, one{m}), [names{m} '_parallel differs from one call']);
end
end

function restore_path(saved, here)
% The folder first: the saved path may name folders relative to it.
cd(here);
path(saved);
end

function call4(engine, args)
[a, b, c, d] = seqsweep_parallel(engine, args{:}); %#ok<ASGLU>
end

function call6(engine, args)
out = cell(1, 6);
[out{:}] = pairsweep_parallel(engine, args{:});
end

function best = best_largest(work, chunks)
% The smallest largest chunk over all contiguous cuts, by dynamic programming.
n = numel(work);
total = [0 cumsum(work)];
cost = inf(chunks, n);
cost(1, :) = total(2:end);
for c = 2:chunks
    for i = 1:n
        for s = c - 1:i - 1
            cost(c, i) = min(cost(c, i), max(cost(c - 1, s), total(i + 1) - total(s + 1)));
        end
    end
end
best = min(cost(1:min(chunks, n), n));
end
