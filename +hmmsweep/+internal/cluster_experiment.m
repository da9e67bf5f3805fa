function res = cluster_experiment(opts)
%CLUSTER_EXPERIMENT Cluster 20 HMMs from two groups, both covariance forms.
%   res = hmmsweep.internal.cluster_experiment() generates, with a fixed
%   seed, 20 base HMMs (3 states, 2-D Gaussian emissions with diagonal
%   covariances) from two groups of 10 whose state means lie around two
%   different triangles, and reduces them to 2 groups with HMMSWEEP.CLUSTER
%   over a virtual sequence of T = 10 steps, once with diagonal covariances
%   (6-input pairsweep) and once with full covariances (8-input pairsweep):
%   the computation of HMMSWEEP.DEMO_CLUSTER, without printing.
%   res = hmmsweep.internal.cluster_experiment(opts) passes opts on to
%   HMMSWEEP.CLUSTER (verbose, Nv, T, restarts, ...; not form) and also
%   takes
%     dataSeed  seed of the generation (default 3)
%     parallel  the engine of HMMSWEEP.CLUSTER (its option engine: a number
%               of workers, a struct or connections from pconnect); the
%               results are the same bit for bit
%
%   res holds base (the 20 HMMs), groups (20-by-1, the generating group),
%   groupMeans (cell of the two groups' 3-by-2 state means), diag and full
%   (the results of HMMSWEEP.CLUSTER) and, per form, diagExact / fullExact:
%   whether the clusters equal the groups up to a swap of the labels.

if nargin < 1
    opts = struct();
end
dataSeed = 3;
if isfield(opts, 'dataSeed')
    dataSeed = opts.dataSeed;
    opts = rmfield(opts, 'dataSeed');
end
if isfield(opts, 'parallel')
    opts.engine = opts.parallel;
    opts = rmfield(opts, 'parallel');
end

groupMeans = {[0 0; 3 0; 1.5 2.6], [3 2.6; 6 2.6; 4.5 0]};
perGroup = 10;
K = 3;
D = 2;
rng(dataSeed);
base = cell(1, 2 * perGroup);
groups = zeros(2 * perGroup, 1);
for g = 1:2
    for r = 1:perGroup
        i = (g - 1) * perGroup + r;
        A = 0.6 * eye(K) + 0.4 * random_rows(K);
        h.A = bsxfun(@rdivide, A, sum(A, 2));
        h.prior = random_rows(1) * 0.5 + 0.5 / K;
        h.emit = cell(1, K);
        for k = 1:K
            e.centres = groupMeans{g}(k, :) + 0.25 * randn(1, D);
            e.covars = 0.15 + 0.3 * rand(1, D);
            e.nin = D;
            h.emit{k} = e;
        end
        base{i} = h;
        groups(i) = g;
    end
end

res.base = base;
res.groups = groups;
res.groupMeans = groupMeans;
verbose = isfield(opts, 'verbose') && opts.verbose;
if verbose
    fprintf('diagonal covariances (6-input pairsweep):\n');
end
opts.form = 'diag';
res.diag = hmmsweep.cluster(base, 2, opts);
if verbose
    fprintf('full covariances (8-input pairsweep):\n');
end
opts.form = 'full';
res.full = hmmsweep.cluster(base, 2, opts);
res.diagExact = same_partition(res.diag.assign, groups);
res.fullExact = same_partition(res.full.assign, groups);
end

function P = random_rows(K)
% K random probability vectors of length 3 (rows).
P = rand(K, 3) + 0.1;
P = bsxfun(@rdivide, P, sum(P, 2));
end

function ok = same_partition(assign, groups)
ok = isequal(assign(:), groups(:)) || isequal(3 - assign(:), groups(:));
end
