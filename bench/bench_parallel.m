function bench_parallel(moduleDir, maxWorkers)
%BENCH_PARALLEL Speed-up of seqsweep_parallel and pairsweep_parallel by workers.
%   bench_parallel(moduleDir) times, in Octave with the parallel package's
%   local worker processes (parcellfun), a heavy and a light workload of
%   each module as one call and split over 1, 2, 4, 8 and all cores'
%   workers (threshold 0: always split), checks that every split call gives
%   the outputs of one call bit for bit, and prints the speed-ups; the same
%   for 32 independent VB-HMM restarts of the demo's fit (hmmsweep.demo_fit)
%   against running them one after the other; then the light workloads
%   with the default threshold (one plain call), and the break-even: the
%   speed-up with all cores over a range of call sizes, split always and
%   with the default threshold.
%   bench_parallel(moduleDir, maxWorkers) caps the workers (default nproc).

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep'));  % root: the hmmsweep package
addpath(moduleDir);
pkg('load', 'parallel');
cores = nproc();
if nargin < 2
    maxWorkers = cores;
end
workers = unique(min([1 2 4 8 cores], maxWorkers));
[~, load] = system('cat /proc/loadavg');
fprintf('\nsplit calls on local worker processes (parcellfun); %d cores, load average %s', cores, load);

loads = {pair_load('pairsweep N1=N2=100 K10 D5 T50 diag', 100, 100, 10, 5, 50, 31), ...
         pair_load('pairsweep N1=N2=10 K5 D2 T20 diag', 10, 10, 5, 2, 20, 32), ...
         seq_load('seqsweep K20 D10 N200 T1000', 20, 10, 200, 1000, 33), ...
         seq_load('seqsweep K5 D2 N200 T100', 5, 2, 200, 100, 34)};
fprintf('\n%-40s %10s', 'workload', 'one call s');
fprintf(' %9s', arrayfun(@(w) sprintf('%d wkr', w), workers, 'UniformOutput', false){:});
fprintf('   (speed-up: one call / split call)\n');
for l = 1:numel(loads)
    w = loads{l};
    [one, ref] = timed(w.module, {}, w.args, w.outputs);
    fprintf('%-40s %10.3f', w.name, one);
    for k = workers
        [t, out] = timed([w.module '_parallel'], {struct('workers', k, 'threshold', 0)}, ...
                         w.args, w.outputs);
        if ~isequaln(out, ref)
            error('bench:differ', '%s with %d workers: outputs differ from one call', w.name, k);
        end
        fprintf(' %8.2fx', one / t);
    end
    fprintf('\n');
end

restarts = 32;
one = timed_restarts(restarts, []);
fprintf('%-40s %10.3f', sprintf('VB-HMM demo fit, %d restarts', restarts), one);
for k = workers
    fprintf(' %8.2fx', one / timed_restarts(restarts, k));
end
fprintf('\n');

fprintf('\nlight workloads with the default threshold (one plain call below it)\n');
fprintf('%-40s %10s %10s %10s\n', 'workload', 'one call s', 'parallel s', 'ratio');
for l = [2 4]
    w = loads{l};
    one = timed(w.module, {}, w.args, w.outputs);
    t = timed([w.module '_parallel'], {cores}, w.args, w.outputs);
    fprintf('%-40s %10.4f %10.4f %9.2fx\n', w.name, one, t, one / t);
end

fprintf('\nbreak-even: speed-up with %d workers by the size of one call\n', workers(end));
fprintf('%-40s %10s %12s %10s %10s\n', 'workload', 'one call s', 'work', 'split', 'default');
for n = [5 10 15 20 30 50]
    w = pair_load(sprintf('pairsweep N1=N2=%d K10 D5 T50 diag', n), n, n, 10, 5, 50, 40 + n);
    break_even_row(w, workers(end), n * 10 * n * 100 * 50);
end
for n = [25 50 100 200 400]
    w = seq_load(sprintf('seqsweep K20 D10 N%d T1000', n), 20, 10, n, 1000, 60 + n);
    break_even_row(w, workers(end), 20 * (20 + 100 + 10) * n * 1000);
end
for n = [500 2000]
    w = seq_load(sprintf('seqsweep K10 D5 N%d T500', n), 10, 5, n, 500, 70 + n);
    break_even_row(w, workers(end), 10 * (10 + 25 + 5) * n * 500);
end
fprintf(['work: pairsweep max(T,1)*sum(K1)*sum(K2.^2); seqsweep K*(K+D^2+D)*sum(T_n).\n' ...
         'split: threshold 0; default: the default threshold (one plain call below it).\n']);
end

function break_even_row(w, k, work)
one = timed(w.module, {}, w.args, w.outputs);
t = timed([w.module '_parallel'], {struct('workers', k, 'threshold', 0)}, w.args, w.outputs);
d = timed([w.module '_parallel'], {k}, w.args, w.outputs);
fprintf('%-40s %10.3f %12.3g %9.2fx %9.2fx\n', w.name, one, work, one / t, one / d);
end

function t = timed_restarts(restarts, engine)
% Seconds of the demo's VB-HMM experiment with independent restarts.
opts = struct('restarts', restarts);
if ~isempty(engine)
    opts.parallel = engine;
end
t = inf;
for r = 1:2
    start = tic();
    hmmsweep.internal.fit_experiment(opts);
    t = min(t, toc(start));
end
end

% Seconds of the best of a few calls (one call when it takes over 2 s).
function [t, out] = timed(name, first, args, outputs)
f = str2func(name);
out = cell(1, outputs);
t = inf;
for r = 1:3
    start = tic();
    [out{:}] = f(first{:}, args{:});
    t = min(t, toc(start));
    if t > 2
        break;
    end
end
end

function w = seq_load(name, K, D, N, T, seed)
rng(seed);
x = cell(1, N);
for n = 1:N
    x{n} = randn(T, D);
end
W = zeros(D, D, K);
for k = 1:K
    R = randn(D);
    W(:, :, k) = R * R' / D + eye(D);
end
A = rand(K) + 2 * eye(K);
args = {x, K, N, D, T, randn(D, K), W, D + 1 + rand(K, 1), 1 + rand(K, 1), randn(1, K), ...
        D / 2 * log(2 * pi), rand(1, K), A ./ repmat(sum(A, 2), 1, K)};
w = struct('name', name, 'module', 'seqsweep', 'args', {args}, 'outputs', 4);
end

function w = pair_load(name, N1, N2, K, D, T, seed)
rng(seed);
sets = cell(1, 2);
for s = 1:2
    n = [N1 N2];
    sets{s} = cell(1, n(s));
    for i = 1:n(s)
        A = 0.1 + rand(K) + 2 * eye(K);
        h.A = A ./ repmat(sum(A, 2), 1, K);
        p = 0.2 + rand(1, K);
        h.prior = p / sum(p);
        h.emit = cell(1, K);
        for k = 1:K
            h.emit{k} = struct('centres', 2 * randn(1, D), 'covars', 0.3 + rand(1, D), 'nin', D);
        end
        sets{s}{i} = h;
    end
end
args = {sets{1}, sets{2}, T, 1, K, K};
w = struct('name', name, 'module', 'pairsweep', 'args', {args}, 'outputs', 6);
end
