function rows = study_cluster(moduleDir, designs, variants, replicates, cacheDir)
%STUDY_CLUSTER Seeded study of hmmsweep.cluster on fitted subjects in five designs.
%   rows = study_cluster(moduleDir, designs, variants, replicates, cacheDir)
%   fits subjects drawn from the groups of each design (hmmsweep.fit with
%   candidates K - 1 to K + 1 around the generating K of the subject's
%   group, 2 restarts, tol 1e-7, full covariances; 4 sequences of 60 steps
%   per subject, every subject's means jittered by 0.3 and its transition
%   rows by a random addition), clusters the fits
%   into the designs' groups with hmmsweep.cluster under each variant (a
%   row of the cell variants: a name and a cell of name-value pairs, where
%   the value 'truth' stands for the generating groups; by default: the
%   defaults, 'form' 'diag', 'form' 'full', 5 restarts, and 'init' from
%   the generating groups where the option exists), and prints the adjusted Rand index of the
%   assignment against the generating groups, per replicate (seeded), with
%   the calls that warned notConverged. The fits are kept in cacheDir
%   (default: a folder under tempdir) so that a second call clusters the
%   same subjects.
%
%   Designs (D = 2, 3 groups of 8 subjects; states 1 standard deviation
%   wide unless said)
%     disjoint     each group's 3 states in its own region (8 apart)
%     overlapping  the groups' 3 states 1 apart from the next group's
%     nested       group g has states 1..g+1 of one set of 4, 3 apart
%                  (K 2, 3, 4)
%     dynamics     the same 3 emissions; sticky, cyclic or uniform A
%     covariance   the same 2 means; each group's covariances elongated
%                  (variances 2 and 0.3) along 0, 60 or 120 degrees

if nargin < 2 || isempty(designs)
    designs = {'disjoint', 'overlapping', 'nested', 'dynamics', 'covariance'};
end
if nargin < 3 || isempty(variants)
    variants = {'defaults', {}; 'form diag', {'form', 'diag'}; 'form full', {'form', 'full'}; ...
                'restarts 5', {'restarts', 5}; 'from the true groups', {'init', 'truth'}};
end
if nargin < 4 || isempty(replicates)
    replicates = 1:4;
end
if nargin < 5 || isempty(cacheDir)
    cacheDir = fullfile(tempdir(), 'hmmsweep_study_cluster');
end
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if isempty(which('hmmsweep.fit'))
    addpath(root);  % unless another tree's package is on the path
end
addpath(moduleDir);
if ~exist(cacheDir, 'dir')
    [~] = mkdir(cacheDir);
end
rows = struct('design', {}, 'variant', {}, 'ari', {}, 'warned', {}, 'seconds', {});
for d = 1:numel(designs)
    for v = 1:size(variants, 1)
        aris = zeros(1, numel(replicates));
        warned = 0;
        seconds = 0;
        for q = 1:numel(replicates)
            [fits, truth] = subjects(designs{d}, replicates(q), cacheDir);
            lastwarn('');
            started = tic();
            opts = variants{v, 2};
            for o = find(cellfun(@(x) ischar(x) && strcmp(x, 'truth'), opts))
                opts{o} = truth;  % 'init', 'truth': start from the generating groups
            end
            try
                evalc('groups = hmmsweep.cluster(fits, max(truth), opts{:});');
            catch err
                if ~strcmp(err.identifier, 'hmmsweep:cluster:unknownOption')
                    rethrow(err);
                end
                aris(q) = NaN;  % an option this tree does not have
                continue;
            end
            seconds = seconds + toc(started);
            [~, id] = lastwarn();
            warned = warned + strcmp(id, 'hmmsweep:cluster:notConverged');
            aris(q) = ari(groups.assign, truth);
        end
        rows(end + 1) = struct('design', designs{d}, 'variant', variants{v, 1}, 'ari', aris, ...
                               'warned', warned, 'seconds', seconds);
        fprintf('%-12s %-28s ARI %s  mean %.3f  warned %d/%d  %.1f s\n', designs{d}, variants{v, 1}, ...
                sprintf('%5.2f ', aris), mean(aris), warned, numel(replicates), seconds);
    end
end
end

function [fits, truth] = subjects(design, replicate, cacheDir)
file = fullfile(cacheDir, sprintf('%s_%d.mat', design, replicate));
if exist(file, 'file')
    saved = load(file);
    fits = saved.fits;
    truth = saved.truth;
    return;
end
models = group_models(design);
perGroup = 8;
G = numel(models);
fits = cell(1, G * perGroup);
truth = zeros(G * perGroup, 1);
state = warning('off', 'hmmsweep:fit:notConverged');
for g = 1:G
    for s = 1:perGroup
        i = (g - 1) * perGroup + s;
        rng(100000 * replicate + 1000 * g + s);
        h = models{g};
        K = size(h.A, 1);
        h.means = h.means + 0.3 * randn(size(h.means));
        jitter = -log(rand(K)) * 0.05 ./ K;
        h.A = bsxfun(@rdivide, h.A + jitter, sum(h.A + jitter, 2));
        X = hmmsweep.sample(h, 60 * ones(1, 4), 100000 * replicate + 1000 * g + s);
        f = hmmsweep.fit(X, max(K - 1, 1):K + 1, 'restarts', 2, 'seed', i, 'tol', 1e-7);
        fits{i} = struct('prior', f.prior, 'A', f.A, 'means', f.means, 'covs', f.covs);
        truth(i) = g;
    end
end
warning(state);
save('-v7', file, 'fits', 'truth');
end

function models = group_models(design)
% The groups' models, means K-by-D (one state per row).
I = eye(2);
sticky = @(K) 0.9 * eye(K) + 0.1 / (K - 1) * (1 - eye(K));
rot = @(deg) [cosd(deg) -sind(deg); sind(deg) cosd(deg)];
switch design
case 'disjoint'
    tri = [0 3 1.5; 0 0 2.6];
    models = cell(1, 3);
    for g = 1:3
        models{g} = struct('prior', ones(1, 3) / 3, 'A', sticky(3), ...
                           'means', bsxfun(@plus, tri, [8 * (g - 1); 0])', 'covs', repmat(I, [1 1 3]));
    end
case 'overlapping'
    tri = [0 4 2; 0 0 3.5];
    models = cell(1, 3);
    for g = 1:3
        models{g} = struct('prior', ones(1, 3) / 3, 'A', sticky(3), ...
                           'means', bsxfun(@plus, tri, [1.0 * (g - 1); 0])', 'covs', repmat(I, [1 1 3]));
    end
case 'nested'
    square = [0 3 0 3; 0 0 3 3];
    models = cell(1, 3);
    for g = 1:3
        K = g + 1;
        models{g} = struct('prior', ones(1, K) / K, 'A', sticky(K), 'means', square(:, 1:K)', ...
                           'covs', repmat(I, [1 1 K]));
    end
case 'dynamics'
    tri = [0 4 2; 0 0 3.5];
    As = {sticky(3), [0.3 0.6 0.1; 0.1 0.3 0.6; 0.6 0.1 0.3], ones(3) / 3};
    models = cell(1, 3);
    for g = 1:3
        models{g} = struct('prior', ones(1, 3) / 3, 'A', As{g}, 'means', tri', 'covs', repmat(I, [1 1 3]));
    end
case 'covariance'
    models = cell(1, 3);
    for g = 1:3
        R = rot(60 * (g - 1));
        C = R * diag([2 0.3]) * R';
        models{g} = struct('prior', [0.5 0.5], 'A', sticky(2), 'means', [0 0; 5 0], 'covs', cat(3, C, C));
    end
end
end

function a = ari(assign, truth)
% The adjusted Rand index: pairs together in both, against chance.
[~, ~, u] = unique(assign(:));
[~, ~, v] = unique(truth(:));
n = accumarray([u v], 1);
pairs = @(x) sum(x(:) .* (x(:) - 1) / 2);
index = pairs(n);
rowsum = pairs(sum(n, 2));
colsum = pairs(sum(n, 1));
total = numel(assign) * (numel(assign) - 1) / 2;
expected = rowsum * colsum / total;
top = (rowsum + colsum) / 2;
if top == expected
    a = 1;
else
    a = (index - expected) / (top - expected);
end
end
