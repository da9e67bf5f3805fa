function bench_parallel(moduleDir, maxWorkers, reps)
%BENCH_PARALLEL Speed-up of seqsweep_parallel and pairsweep_parallel by workers.
%   bench_parallel(moduleDir) times, in Octave with the parallel package's
%   local worker processes (parcellfun), workloads of both modules as one
%   call and split over 2, 4, 8 and all cores' workers, checks that every
%   split call gives the outputs of one call bit for bit, and prints:
%     1. the speed-up of the split call (threshold 0: always split), the
%        median over the repetitions and, in brackets, the best; the same
%        for 32 independent VB-HMM restarts of the demo's fit
%        (hmmsweep.internal.fit_experiment) against running them one after
%        the other;
%     2. where the time of the heavy pairsweep split goes (HMMSWEEP.INTERNAL.PHASES):
%        packing and cutting here, the first chunk's start on a worker, the
%        busiest worker's chunks, the wait from the last chunk's end to its
%        result here, and joining the outputs (medians); and how the machine
%        scales: one block's job alone and on k workers at once;
%     3. the same workloads with the default threshold: the speed-up, and
%        * where the call was split (the figure of 1 then: the same call);
%     4. the break-even: the speed-up with all cores over a range of call
%        sizes, split always and with the default threshold.
%   Every figure is a ratio of medians over reps repetitions (times of one
%   call and of the split call taken in turn; 3 for calls over 2 s).
%   bench_parallel(moduleDir, maxWorkers) caps the workers (default nproc).
%   bench_parallel(moduleDir, maxWorkers, reps) sets the repetitions
%   (default 5).

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep'));  % root: the hmmsweep package
addpath(moduleDir);
pkg('load', 'parallel');
cores = nproc();
if nargin < 2 || isempty(maxWorkers)
    maxWorkers = cores;
end
if nargin < 3
    reps = 5;
end
workers = unique(min([2 4 8 cores], maxWorkers));
% The worker processes start with the first call; start them before any
% timing.
parcellfun(workers(end), @(x) x, num2cell(1:workers(end)), 'UniformOutput', false, 'VerboseLevel', 0);
fprintf('\nsplit calls on local worker processes (parcellfun); %d cores, load average %s', cores, ...
        load_average());
fprintf('%d repetitions; speed-up = median of one call / median of the split call [best: min / min]\n', reps);

loads = {pair_load('pairsweep N1=N2=100 K10 D5 T50 diag', 100, 100, 10, 5, 50, 31), ...
         pair_load('pairsweep N1=N2=10 K5 D2 T20 diag', 10, 10, 5, 2, 20, 32), ...
         seq_load('seqsweep K20 D10 N200 T1000', 20, 10, 200, 1000, 33), ...
         seq_load('seqsweep K20 D10 N400 T2000', 20, 10, 400, 2000, 35), ...
         seq_load('seqsweep K40 D20 N200 T1000', 40, 20, 200, 1000, 36), ...
         seq_load('seqsweep K10 D20 N400 T500', 10, 20, 400, 500, 37), ...
         seq_load('seqsweep K30 D15 N200 T1000', 30, 15, 200, 1000, 38), ...
         seq_load('seqsweep K5 D30 N800 T1000', 5, 30, 800, 1000, 39), ...
         seq_load('seqsweep K5 D2 N200 T100', 5, 2, 200, 100, 34)};
fprintf('\n1. split always (threshold 0)\n%-36s %9s', 'workload', 'one call');
fprintf(' %14s', arrayfun(@(w) sprintf('%d wkr', w), workers, 'UniformOutput', false){:});
fprintf('\n');
phases = cell(1, numel(workers));
heavy = [];
always = zeros(numel(loads), numel(workers));
for l = 1:numel(loads)
    w = loads{l};
    fprintf('%-36s', w.name);
    for k = 1:numel(workers)
        engine = struct('workers', workers(k), 'threshold', 0);
        [one, split, p] = compare(w, engine, reps);
        if k == 1
            fprintf(' %8.3fs', median(one));
        end
        always(l, k) = median(one) / median(split);
        fprintf(' %5.2fx [%5.2f]', always(l, k), min(one) / min(split));
        if l == 1
            phases{k} = p;
            heavy = [heavy, one]; %#ok<AGROW>
        end
    end
    fprintf('\n');
    clear w;
end
restarts = 32;
fprintf('%-36s', sprintf('VB-HMM demo fit, %d restarts', restarts));
for k = 1:numel(workers)
    one = zeros(1, 2);
    split = zeros(1, 2);
    for r = 1:2
        one(r) = timed_restarts(restarts, []);
        split(r) = timed_restarts(restarts, workers(k));
    end
    if k == 1
        fprintf(' %8.3fs', median(one));
    end
    fprintf(' %5.2fx [%5.2f]', median(one) / median(split), min(one) / min(split));
end
fprintf('\n');

fprintf(['\n2. %s, split always: where the time goes (median seconds; busiest: the worker with\n' ...
         '   the most time in its chunks; wait: from the last chunk''s end to its result here)\n'], ...
        loads{1}.name);
fprintf('%8s %7s %9s %12s %8s %8s %8s %8s %8s\n', 'workers', 'chunks', 'packing', 'first start', ...
        'busiest', 'wait', 'joining', 'total', 'even');
one = median(heavy);
for k = 1:numel(workers)
    p = median(phases{k}, 1);
    fprintf('%8d %7d %9.3f %12.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n', workers(k), p(7), p(1:6), ...
            one / workers(k));
end
fprintf('even: one call (median of all its runs in 1) / workers.\n');
scaling(loads{1}, workers, reps);

fprintf('\n3. the default threshold (* split, else one plain call)\n%-36s %9s', 'workload', 'one call');
fprintf(' %8s', arrayfun(@(w) sprintf('%d wkr', w), workers, 'UniformOutput', false){:});
fprintf('\n');
for l = 1:numel(loads)
    w = loads{l};
    fprintf('%-36s', w.name);
    for k = 1:numel(workers)
        % One call tells whether the default splits; if it does, it is the
        % call of table 1.
        [one, split, p] = compare(w, workers(k), 1);
        if k == 1
            fprintf(' %8.3fs', one);
        end
        if ~isempty(p)
            fprintf(' %6.2fx*', always(l, k));
            continue;
        end
        [one, split] = compare(w, workers(k), reps);
        fprintf(' %6.2fx ', median(one) / median(split));
    end
    fprintf('\n');
    clear w;
end

fprintf('\n4. break-even: speed-up with %d workers by the size of one call\n', workers(end));
fprintf('%-36s %9s %10s %9s %9s\n', 'workload', 'one call', 'work', 'split', 'default');
for n = [5 10 15 20 30 50]
    w = pair_load(sprintf('pairsweep N1=N2=%d K10 D5 T50 diag', n), n, n, 10, 5, 50, 40 + n);
    break_even_row(w, workers(end), n * 10 * n * 100 * 50, reps);
end
for n = [25 50 100 200 400]
    w = seq_load(sprintf('seqsweep K40 D20 N%d T1000', n), 40, 20, n, 1000, 60 + n);
    break_even_row(w, workers(end), 40 * (40 + 400 / 8 + 15) * n * 1000, reps);
end
for n = [500 2000]
    w = seq_load(sprintf('seqsweep K10 D5 N%d T500', n), 10, 5, n, 500, 70 + n);
    break_even_row(w, workers(end), 10 * (10 + 25 / 8 + 15) * n * 500, reps);
end
fprintf(['work: pairsweep max(T,1)*sum(K1)*sum(K2.^2); seqsweep K*(K+D^2/8+15)*sum(T_n).\n' ...
         'split: threshold 0; default: the default threshold (* split, else one plain call).\n']);
fprintf('load average at the end %s', load_average());
end

function [one, split, p] = compare(w, engine, reps)
% Seconds of one call and of the split call, reps times each, in turn, and
% for split calls the phases of each (HMMSWEEP.INTERNAL.PHASES): packing, first
% start, busiest worker, wait, joining, total, chunks; empty when the
% wrapper made one plain call.
f = str2func(w.module);
g = str2func([w.module '_parallel']);
out = cell(1, w.outputs);
ref = cell(1, w.outputs);
one = zeros(1, reps);
split = zeros(1, reps);
p = [];
for r = 1:reps
    if r == 4 && median(one(1:3)) > 2
        one = one(1:3);
        split = split(1:3);
        break;
    end
    start = tic();
    [ref{:}] = f(w.args{:});
    one(r) = toc(start);
    if isempty(engine)
        continue;
    end
    hmmsweep.internal.phases(struct('entered', []));
    start = tic();
    [out{:}] = g(engine, w.args{:});
    split(r) = toc(start);
    if ~isequaln(out, ref)
        error('bench:differ', '%s: the split call''s outputs differ from one call''s', w.name);
    end
    s = hmmsweep.internal.phases();
    if ~isempty(s.entered)
        p(end + 1, :) = summary(s); %#ok<AGROW>
    end
end
end

function scaling(w, workers, reps)
% How the machine itself scales: one chunk's job (a block of the split of
% w into as many chunks as the most workers) alone on a worker, and the
% same job on k workers at once, each timed by its own start and end (no
% data moved in between). A ratio above 1 is what k busy workers cost each
% other (shared cores, memory, the other load of the machine).
e = hmmsweep.internal.engine(struct('workers', workers(end), 'threshold', 0, 'chunks', workers(end)));
jobs = hmmsweep.internal.pairsweep_split(w.args, w.outputs, e);
job = jobs{1};
fprintf(['   the same block of %d pairs on k workers at once: median (max) seconds of a block,\n' ...
         '   and the median against one block alone\n'], ...
        numel(job{1}.K) * numel(job{2}.K));
alone = [];
for k = [1 workers]
    d = [];
    for r = 1:reps
        columns = cellfun(@(x) repmat({x}, 1, k), {'hmmsweep.internal.pairsweep_job', 6, job}, ...
                          'UniformOutput', false);
        results = parcellfun(k, @hmmsweep.internal.job, columns{:}, 'UniformOutput', false, ...
                             'VerboseLevel', 0);
        d = [d, cellfun(@(x) x.stamps(2) - x.stamps(1), results)]; %#ok<AGROW>
    end
    if k == 1
        alone = median(d);
    end
    fprintf('%8d at once: %6.3f (%6.3f)  %5.2f\n', k, median(d), max(d), median(d) / alone);
end
end

function p = summary(s)
% packing, first start, busiest worker, wait, joining, total, chunks
jobs = s.jobs;
busiest = 0;
for id = unique(jobs(:, 3))'
    mine = jobs(:, 3) == id;
    busiest = max(busiest, sum(jobs(mine, 2) - jobs(mine, 1)));
end
p = [s.mapped - s.entered, min(jobs(:, 1)) - s.mapped, busiest, s.returned - max(jobs(:, 2)), ...
     s.left - s.returned, s.left - s.entered, size(jobs, 1)];
end

function break_even_row(w, k, work, reps)
[one, split] = compare(w, struct('workers', k, 'threshold', 0), reps);
[one2, default, p] = compare(w, k, reps);
mark = ' ';
if ~isempty(p)
    mark = '*';
end
fprintf('%-36s %8.3fs %10.3g %8.2fx %8.2fx%s\n', w.name, median([one one2]), work, ...
        median(one) / median(split), median(one2) / median(default), mark);
end

function t = timed_restarts(restarts, engine)
% Seconds of the demo's VB-HMM experiment with independent restarts.
opts = struct('restarts', restarts);
if ~isempty(engine)
    opts.parallel = engine;
end
start = tic();
hmmsweep.internal.fit_experiment(opts);
t = toc(start);
end

function text = load_average()
[~, text] = system('cat /proc/loadavg');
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
