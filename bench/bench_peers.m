function bench_peers(moduleDir)
%BENCH_PEERS Host-level comparisons of the modules, printed as a table.
%   bench_peers(moduleDir) times, in Octave or MATLAB, on the same seeded
%   inputs: seqsweep and pairsweep (the modules in moduleDir) against their
%   m-code fallbacks, and seqsweep's forward-backward against pomegranate's
%   HiddenMarkovModel (python3 with pomegranate 0.14) on the same sequences
%   with Gaussian-equivalent parameters (nu = 1, W = inv(Sigma), kappa = Inf,
%   lambda = log det inv(Sigma), g = (D/2) log 2 pi). The sequence
%   log-likelihoods must agree to 1e-9 relative before a ratio is printed.

here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep'), fullfile(root, 'tests', 'mcode'));
addpath(moduleDir);  % last added, first on the path: the modules themselves
python = '/usr/bin/python3';
if ~exist(python, 'file')
    python = 'python3';
end

fprintf('\n%-44s %12s %12s %10s %8s  %s\n', 'comparison', 'module ms', 'peer ms', 'ratio', 'target', 'check');

% ---- seqsweep: a Gaussian HMM, K = 5, D = 2, N = 200 sequences of 100 steps.
[args, model, x] = gaussian_hmm_workload(5, 2, 200, 100, 11);
[~, ~, ~, ll] = seqsweep(args{:});
tModule = best_time(@() call4(@seqsweep, args), 4);
tUsers = users_time(args, 7);

% m-code fallback on the first 20 sequences (the same inputs for both).
small = args;
small{1} = x(1:20);
small{3} = 20;
tModuleSmall = best_time(@() call4(@seqsweep, small), 4);
[~, ~, ~, llFallback] = seqsweep_fallback(small{:});
tFallback = best_time(@() call4(@seqsweep_fallback, small), 2);
agree = max(abs(llFallback - ll(1:20)) ./ abs(ll(1:20))) <= 1e-12;
print_row('seqsweep vs seqsweep_fallback (20 x 100)', tModuleSmall, tFallback, 100, agree);

% pomegranate on all 200 sequences.
folder = tempname();
mkdir(folder);
K = model.K;
D = model.D;
covs = zeros(D, D * K);
for k = 1:K
    covs(:, (k - 1) * D + (1:D)) = model.Sigma(:, :, k);
end
write_matrix(folder, 'means', model.means);
write_matrix(folder, 'covariances', covs);
write_matrix(folder, 'initial', model.pi);
write_matrix(folder, 'transitions', model.A);
write_matrix(folder, 'lengths', cellfun(@(s) size(s, 1), x(:))');
write_matrix(folder, 'sequences', vertcat(x{:}));
status = system(sprintf('"%s" "%s" "%s" 5', python, fullfile(here, 'pomegranate_peer.py'), folder));
if status == 0
    llPeer = load(fullfile(folder, 'pomegranate_loglik.txt'))';
    tPeer = load(fullfile(folder, 'pomegranate_seconds.txt'));
    relative = max(abs(llPeer - ll) ./ abs(ll));
    agree = relative <= 1e-9;
    if agree
        print_row('seqsweep vs pomegranate (200 x 100, K5 D2)', tModule, tPeer, 25, true);
        fprintf('%-44s %12.4f %12.4f   (per sequence of 100 steps; max rel. loglik diff %.2g)\n', '', ...
                1000 * tModule / 200, 1000 * tPeer / 200, relative);
        print_row('  the same, seqsweep as a fit calls it', tUsers, tPeer, 25, true);
    else
        fprintf('%-44s log-likelihoods differ (max relative %.3g): no ratio\n', ...
                'seqsweep vs pomegranate', relative);
    end
else
    fprintf('%-44s pomegranate could not be run (python3-pomegranate)\n', 'seqsweep vs pomegranate');
end
rmdir(folder, 's');

% ---- pairsweep: module against its fallback, both forms.
for full = [false true]
    [first, second, extra] = hmm_sets(10, 5, 5, 2, full, 21 + full);
    in = [{first, second, 20, 1, 5, 5}, extra];
    out = cell(1, 6);
    [out{:}] = pairsweep(in{:});
    ref = cell(1, 6);
    [ref{:}] = pairsweep_fallback(in{:});
    agree = max(abs(out{1}(:) - ref{1}(:)) ./ abs(ref{1}(:))) <= 1e-12;
    tM = best_time(@() call6(@pairsweep, in), 4);
    tF = best_time(@() call6(@pairsweep_fallback, in), 1);
    forms = {'6-input', '8-input'};
    print_row(sprintf('pairsweep vs pairsweep_fallback (%s)', forms{full + 1}), tM, tF, 100, agree);
end
fprintf('ratio: peer time / module time (higher is faster); times are the best of several runs.\n');
end

% Seconds per call as a fit makes it, each call's outputs assigned over the
% last one's: the median of `rounds` rounds of 10 calls.
function t = users_time(args, rounds)
[L, G, Xi, ll] = seqsweep(args{:});
times = zeros(1, rounds);
for r = 1:rounds
    start = tic();
    for c = 1:10
        [L, G, Xi, ll] = seqsweep(args{:});
    end
    times(r) = toc(start) / 10;
end
t = median(times);
end

function call4(f, in)
out = cell(1, 4);
[out{:}] = f(in{:});
end

function call6(f, in)
out = cell(1, 6);
[out{:}] = f(in{:});
end

function print_row(name, tModule, tPeer, target, agree)
ratio = tPeer / tModule;
if agree
    check = 'outputs agree';
else
    check = 'OUTPUTS DIFFER';
end
verdict = 'met';
if ratio < target
    verdict = 'missed';
end
fprintf('%-44s %12.3f %12.3f %9.1fx %7dx  %s, target %s\n', name, 1000 * tModule, 1000 * tPeer, ...
        ratio, target, check, verdict);
end

% Seconds per call: the best of `rounds` averages over enough calls for 0.2 s.
function t = best_time(f, rounds)
f();
t = inf;
for r = 1:rounds
    calls = 0;
    start = tic();
    while true
        f();
        calls = calls + 1;
        elapsed = toc(start);
        if elapsed >= 0.2
            break;
        end
    end
    t = min(t, elapsed / calls);
end
end

function write_matrix(folder, name, m)
dlmwrite(fullfile(folder, [name '.txt']), m, 'delimiter', ',', 'precision', '%.17g');
end

% A K-state Gaussian HMM with full covariances, sequences drawn from it, and
% seqsweep's 13 inputs with the Gaussian-equivalent parameters.
function [args, model, x] = gaussian_hmm_workload(K, D, N, T, seed)
rng(seed);
model.K = K;
model.D = D;
model.means = 3 * randn(D, K);
model.Sigma = zeros(D, D, K);
W = zeros(D, D, K);
lambda = zeros(1, K);
for k = 1:K
    L = tril(0.3 * randn(D)) + diag(0.6 + rand(D, 1));
    S = L * L' + 0.2 * eye(D);
    model.Sigma(:, :, k) = S;
    W(:, :, k) = inv(S);
    lambda(k) = log(det(W(:, :, k)));
end
p = 0.2 + rand(1, K);
model.pi = p / sum(p);
A = 0.1 + rand(K) + 3 * eye(K);
model.A = A ./ sum(A, 2);
x = cell(1, N);
for n = 1:N
    s = find(rand() < cumsum(model.pi), 1);
    xn = zeros(T, D);
    for t = 1:T
        if t > 1
            s = find(rand() < cumsum(model.A(s, :)), 1);
        end
        xn(t, :) = (model.means(:, s) + chol(model.Sigma(:, :, s), 'lower') * randn(D, 1))';
    end
    x{n} = xn;
end
args = {x, K, N, D, T, model.means, W, ones(K, 1), inf(K, 1), lambda, ...
        (D / 2) * log(2 * pi), model.pi, model.A};
end

% Two sets of Gaussian HMMs; `extra` holds inputs 7 and 8 of the full form.
function [first, second, extra] = hmm_sets(N1, N2, K, D, full, seed)
rng(seed);
first = make_set(N1, K, D, full);
[second, logDets, invCovs] = make_set(N2, K, D, full);
extra = {};
if full
    extra = {logDets, invCovs};
end
end

function [set, logDets, invCovs] = make_set(count, K, D, full)
% count HMMs of K states (RANDOM_HMMS) and, full, the log-determinants and
% inverses of their covariances (inputs 7 and 8 of pairsweep).
set = random_hmms(K * ones(1, count), D, full);
logDets = cell(1, count);
invCovs = cell(1, count);
for h = 1:count
    logDets{h} = zeros(1, K);
    invCovs{h} = zeros(D, D, K);
    for k = 1:K
        if full
            S = set{h}.emit{k}.covars;
            logDets{h}(k) = log(det(S));
            invCovs{h}(:, :, k) = inv(S);
        end
    end
end
end
