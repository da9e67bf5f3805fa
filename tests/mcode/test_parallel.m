function tests = test_parallel
%TEST_PARALLEL The cutting and joining of seqsweep_parallel and pairsweep_parallel.
%   Runs in this process (the 'serial' engine); the same table on worker
%   processes and servers runs in make test-parallel.
tests = {@cut_balances_work, @cut_covers_every_item_once, @split_calls_match_one_call, ...
         @threshold_decides_whether_to_split, @engine_argument_errors};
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
         {[4 4 4 4 4 4], 4, [1 3 5; 2 4 6]}, ...
         {[], 4, zeros(2, 0)}};
for t = 1:numel(table)
    got = hmmsweep_cut(table{t}{1}, table{t}{2});
    assert(isequal(got, table{t}{3}), sprintf('case %d: %s', t, mat2str(got)));
end
end

function cut_covers_every_item_once
rand('state', 3);
for t = 1:200
    n = 1 + floor(30 * rand());
    work = floor(10 * rand(1, n)) .* (rand(1, n) > 0.3);
    chunks = 1 + floor(12 * rand());
    r = hmmsweep_cut(work, chunks);
    assert(size(r, 2) <= min(n, chunks));
    assert(r(1, 1) == 1 && r(2, end) == n && all(r(2, :) >= r(1, :)));
    assert(all(r(1, 2:end) == r(2, 1:end - 1) + 1));
    % No contiguous cut into as many chunks has a lighter largest chunk.
    loads = zeros(1, size(r, 2));
    for c = 1:size(r, 2)
        loads(c) = sum(work(r(1, c):r(2, c)));
    end
    if sum(work) > 0
        assert(max(loads) <= best_largest(work, chunks) + 1e-9, mat2str(work));
    end
end
end

function split_calls_match_one_call
assert(check_parallel(struct('engine', 'serial', 'workers', 3)));
end

function threshold_decides_whether_to_split
% Octave has no parfeval: a split call through it fails, a plain one does not.
if exist('OCTAVE_VERSION', 'builtin') == 0
    return;
end
x = {randn(5, 1), randn(7, 1), randn(3, 1)};
args = {x, 1, 3, 1, 7, 0, 1, 1, 1, 0, 0, 1, 1};
engine = struct('engine', 'parfeval', 'workers', 4);
out = cell(1, 4);
[out{:}] = seqsweep_parallel(engine, args{:});
h.A = 1;
h.prior = 1;
h.emit = {struct('centres', 0, 'covars', 1, 'nin', 1)};
pairs = cell(1, 6);
[pairs{:}] = pairsweep_parallel(engine, {h, h, h}, {h, h}, 3, 1, 1, 1);
engine.threshold = 0;
expect_error(@() call4(engine, args), 'Octave:undefined-function');
end

function engine_argument_errors
x = {zeros(2, 1)};
args = {x, 1, 1, 1, 2, 0, 1, 1, 1, 0, 0, 1, 1};
expect_error(@() call4('four', args), 'hmmsweep:engine');
expect_error(@() call4(struct('engine', 'threads'), args), 'hmmsweep:engine');
expect_error(@() call4(struct('workrs', 2), args), 'hmmsweep:engine');
expect_error(@() call4(struct('engine', 'netcellfun'), args), 'hmmsweep:engine');
end

function call4(engine, args)
[a, b, c, d] = seqsweep_parallel(engine, args{:}); %#ok<ASGLU>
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
