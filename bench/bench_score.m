function rows = bench_score(moduleDir, rounds, kind)
%BENCH_SCORE Repeated hmmsweep.score and posteriors on ragged data, as users call them.
%   bench_score(moduleDir) times, on 300 sequences of 10 to 400 steps (K =
%   5, D = 2, full covariances, drawn from a seeded HMM), 20 calls in a row
%   of hmmsweep.score and of hmmsweep.posteriors (each call's result
%   assigned over the last one's), each in a fresh Octave process after one
%   call outside the timing, in three states of the C library's allocator:
%     modules    as a new process starts: the modules set glibc's mmap and
%                trim thresholds on their first call (docs/performance.md);
%     glibc      glibc's own defaults: GLIBC_TUNABLES sets the tunable
%                glibc.malloc.perturb to its default, 0, a malloc tunable
%                of the user's, so the modules leave the allocator alone;
%     after fits the same after three hmmsweep.fit runs on the data, whose
%                large frees have raised glibc's dynamic mmap threshold;
%   and beside them the module alone in our host (bench_call, each call's
%   outputs released before the next) on the same sequences: the kernel,
%   one seqsweep call over all of them, as a user would call the module,
%   with glibc's defaults and with the modules' thresholds given as
%   GLIBC_TUNABLES (our host does not set them); and score's own calls,
%   one per band of similar lengths, summed (thresholds). Prints per state
%   the ms per call (median over rounds, default 7, and its range), the
%   minor page faults per call and the resident memory after the calls,
%   and the ratio of each score to the one-call kernel with the
%   thresholds (no faults) from the same round. The rounds interleave the
%   states. rows = bench_score(...) also returns the
%   figures. The processes run on the processors this one may run on (pin
%   it with taskset). Needs Octave (the fresh processes are octave-cli).

if nargin < 2
    rounds = 7;
end
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'), here);
addpath(moduleDir);  % last added, first on the path: the modules themselves
if nargin >= 3
    child(kind);
    return;
end
if ~exist('OCTAVE_VERSION', 'builtin')
    fprintf('bench_score: the fresh processes are octave-cli; run it in Octave\n');
    rows = [];
    return;
end
[h, X] = workload();
[benchCall, moduleFile] = host_files(moduleDir, 'seqsweep');
[inputs, bandCalls] = score_inputs(h, X);
glibc = 'GLIBC_TUNABLES=glibc.malloc.perturb=0';
tunables = 'GLIBC_TUNABLES=glibc.malloc.trim_threshold=67108864:glibc.malloc.mmap_threshold=33554432';
states = {'modules', '', 'glibc', glibc, 'after fits', glibc};
kinds = {'fresh', 'fresh', 'fits'};
octave = sprintf('"%s" --no-gui --norc --no-history', fullfile(OCTAVE_HOME(), 'bin', 'octave-cli'));
S = numel(kinds);
figures = nan(S, 6, rounds);  % score ms, faults, posteriors ms, faults, RSS MiB
kernel = nan(5, rounds);       % ms, faults; the same with the modules' thresholds; score's calls
for r = 1:rounds
    for s = 1:S
        command = sprintf('%s %s --eval "addpath(''%s''); bench_score(''%s'', 0, ''%s'')"', ...
                          states{2 * s}, octave, here, moduleDir, kinds{s});
        [status, out] = system(['env ' command]);
        v = sscanf(out(strfind(out, 'figures:') + 8:end), '%f');
        if status == 0 && numel(v) == 5
            figures(s, 1:5, r) = v;
        end
    end
    [k, f] = bench_inputs(benchCall, moduleFile, inputs, 4, 1, 20);
    [kt, ft] = bench_inputs(benchCall, moduleFile, inputs, 4, 1, 20, tunables);
    banded = 0;
    for c = 1:numel(bandCalls)
        banded = banded + bench_inputs(benchCall, moduleFile, bandCalls{c}, 4, 1, 20, tunables);
    end
    if ~isempty(k) && ~isempty(kt) && ~isempty(banded)
        kernel(:, r) = [k; f; kt; ft; banded];
    end
end
fprintf('\nhmmsweep.score and posteriors, 300 ragged sequences (10-400 steps, K5 D2), 20 calls in a row\n');
fprintf('%-12s %-24s %-8s %-20s %-24s %-8s %-9s\n', 'state', 'score ms', 'faults', 'score / kernel', ...
        'posteriors ms', 'faults', 'RSS MiB');
rows = struct('state', {}, 'score', {}, 'posteriors', {}, 'scorePerKernel', {}, 'rss', {});
for s = 1:S
    f = squeeze(figures(s, :, :));
    row.state = states{2 * s - 1};
    row.score = median(f(1, :));
    row.posteriors = median(f(3, :));
    row.scorePerKernel = median(f(1, :) ./ kernel(3, :));
    row.rss = median(f(5, :));
    rows(end + 1) = row;
    fprintf('%-12s %-24s %-8.0f %-20s %-24s %-8.0f %-9.1f\n', row.state, range_text(f(1, :)), ...
            median(f(2, :)), ratio_text(f(1, :) ./ kernel(3, :)), range_text(f(3, :)), median(f(4, :)), row.rss);
end
fprintf('%-12s %-24s %-8.0f   (seqsweep of one score call, in our host)\n', 'kernel', ...
        range_text(kernel(1, :)), median(kernel(2, :)));
fprintf('%-12s %-24s %-8.0f   (the same with the modules'' thresholds)\n', 'kernel, thr.', ...
        range_text(kernel(3, :)), median(kernel(4, :)));
fprintf('%-12s %-24s %-8s   (score''s %d calls, one per band of lengths, the thresholds)\n', ...
        'kernel, bands', range_text(kernel(5, :)), '', numel(bandCalls));
fprintf(['(%d rounds, each state in a fresh process; faults: minor page faults per call; RSS: the\n' ...
         ' process''s resident memory after the calls)\n'], rounds);
end

function child(kind)
% In a fresh process: the calls, printed as one line of figures.
[h, X] = workload();
if strcmp(kind, 'fits')
    state = warning('off', 'hmmsweep:fit:notConverged');
    for i = 1:3
        hmmsweep.fit(X, 5, 'restarts', 1, 'tol', 0, 'maxIter', 5);
    end
    warning(state);
end
calls = 20;
ll = hmmsweep.score(h, X);
f0 = faults();
start = tic();
for c = 1:calls
    ll = hmmsweep.score(h, X);
end
score = 1000 * toc(start) / calls;
scoreFaults = (faults() - f0) / calls;
gamma = hmmsweep.posteriors(h, X);
f0 = faults();
start = tic();
for c = 1:calls
    gamma = hmmsweep.posteriors(h, X);
end
post = 1000 * toc(start) / calls;
postFaults = (faults() - f0) / calls;
fprintf('figures: %.6f %.1f %.6f %.1f %.1f\n', score, scoreFaults, post, postFaults, resident());
end

function mib = resident()
% The resident set of this process, MiB (Linux; NaN elsewhere).
mib = NaN;
f = fopen('/proc/self/status', 'r');
if f < 0
    return;
end
text = fread(f, Inf, 'char=>char')';
fclose(f);
at = strfind(text, 'VmRSS:');
if ~isempty(at)
    mib = sscanf(text(at + 6:end), '%f', 1) / 1024;
end
end

function [h, X] = workload()
% 300 sequences of 10 to 400 steps from a seeded 5-state HMM in 2 dimensions.
rng(5);
K = 5;
D = 2;
covs = zeros(D, D, K);
for k = 1:K
    R = randn(D, D) / sqrt(D);
    covs(:, :, k) = R * R' + eye(D);
end
A = 0.8 * eye(K) + 0.2 * rand(K, K) / K;
A = bsxfun(@rdivide, A, sum(A, 2));
h = struct('prior', ones(1, K) / K, 'A', A, 'means', (4 * randn(D, K))', 'covs', covs);
X = hmmsweep.sample(h, 10 + floor(391 * rand(1, 300)), 5);
end

function [one, calls] = score_inputs(h, X)
% The seqsweep inputs of one score call: a stand-in seqsweep in front of
% the path records them. one: a single call over all the sequences (as a
% user would call the module); calls: score's own calls, one per band of
% similar lengths.
global HMMSWEEP_BENCH_INPUTS
HMMSWEEP_BENCH_INPUTS = {};
folder = tempname();
mkdir(folder);
file = fopen(fullfile(folder, 'seqsweep.m'), 'w');
fprintf(file, 'function [L, G, Xi, ll] = seqsweep(varargin)\n');
fprintf(file, 'global HMMSWEEP_BENCH_INPUTS\nHMMSWEEP_BENCH_INPUTS{end + 1} = varargin;\n');
fprintf(file, 'L = []; G = []; Xi = []; ll = zeros(1, varargin{3});\nend\n');
fclose(file);
addpath(folder);
try
    hmmsweep.score(h, X);
    calls = HMMSWEEP_BENCH_INPUTS;
    HMMSWEEP_BENCH_INPUTS = {};
    g = hmmsweep.internal.hmm('score', h);
    [Xc, lengths] = hmmsweep.internal.sequences('score', X, g.D, []);
    hmmsweep.internal.sweep(g, Xc, lengths, false);
    one = HMMSWEEP_BENCH_INPUTS{1};
catch err
    rmpath(folder);
    rmdir(folder, 's');
    rethrow(err);
end
rmpath(folder);
rmdir(folder, 's');
clear global HMMSWEEP_BENCH_INPUTS
end
