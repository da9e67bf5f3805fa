function [res, pngFile] = hmmcluster_demo(outDir, engine)
%HMMCLUSTER_DEMO Cluster 20 HMMs into 2 with pairsweep and show the result.
%   [res, pngFile] = hmmcluster_demo(outDir) runs HMMCLUSTER_EXPERIMENT with
%   the objective of every iteration, in the diagonal (6-input) and the
%   full-covariance (8-input) form, prints the cluster of every base HMM and
%   the centres, and saves outDir/hmm_clusters.png: the base HMMs' state
%   means coloured by cluster, with the centres' state means. outDir
%   defaults to the current folder.
%
%   hmmcluster_demo(outDir, engine) makes every pairsweep call through
%   PAIRSWEEP_PARALLEL on the engine (see HMMSWEEP_ENGINE: a number of
%   workers, a struct or connections from pconnect), with the same results
%   bit for bit. The demo's calls are light (20 HMMs against 2 centres), so
%   they stay below the threshold and run as plain calls unless the
%   engine's threshold is lowered.

if nargin < 1 || isempty(outDir)
    outDir = pwd;
end
opts = struct('verbose', true);
if nargin > 1
    opts.parallel = engine;
end
fprintf('HMM clustering: 20 base HMMs (3 states, 2-D, diagonal covariances) from 2 groups\n');
fprintf('variational hierarchical EM to 2 centres, virtual sequences of T = 10 steps, Nv = 10\n');
fprintf('objective per iteration: sum_i log sum_j w_j exp(Nv L(i,j))\n');
res = hmmcluster_experiment(opts);
forms = {'diag', 'full'};
names = {'diagonal', 'full-covariance'};
exact = [res.diagExact, res.fullExact];
fprintf('\nbase HMM   %s\n', sprintf('%3d', 1:numel(res.groups)));
fprintf('group      %s\n', sprintf('%3d', res.groups));
for f = 1:2
    r = res.(forms{f});
    fprintf('%-10s %s\n', forms{f}, sprintf('%3d', r.assign));
end
for f = 1:2
    r = res.(forms{f});
    if r.converged
        how = sprintf('converged after %d iterations', r.iterations);
    else
        how = sprintf('stopped after %d iterations', r.iterations);
    end
    if exact(f)
        verdict = 'recovers the two groups exactly';
    else
        verdict = 'does NOT recover the two groups';
    end
    fprintf('%s form: %s, objective %.6f, weights [%s], %s\n', names{f}, how, r.objective(end), ...
            sprintf(' %.2f', r.weights), verdict);
    for j = 1:numel(r.centres)
        h = r.centres{j};
        fprintf('  centre %d state means:', j);
        for b = 1:numel(h.emit)
            fprintf(' [%6.3f %6.3f]', h.emit{b}.centres);
        end
        fprintf('\n  centre %d transitions: %s\n', j, mat2str(h.A, 3));
    end
end

% State means of the base HMMs by cluster, with the centres' state means.
colours = [0.85 0.33 0.10; 0.00 0.45 0.74];
means = cell(numel(res.base), 1);
for i = 1:numel(res.base)
    means{i} = cell2mat(cellfun(@(e) e.centres(:)', res.base{i}.emit(:), 'UniformOutput', false));
end
fig = demo_figure();
hold on;
r = res.diag;
for j = 1:2
    pts = cat(1, means{r.assign == j});
    plot(pts(:, 1), pts(:, 2), 'o', 'color', colours(j, :), 'markersize', 5);
end
markers = {'s', 'x'};
for f = 1:2
    rf = res.(forms{f});
    for j = 1:2
        c = cell2mat(cellfun(@(e) e.centres(:)', rf.centres{j}.emit(:), 'UniformOutput', false));
        plot(c(:, 1), c(:, 2), markers{f}, 'color', 'k', 'markersize', 12, 'linewidth', 2);
    end
end
hold off;
pts = cat(1, means{:});
axis equal;
axis([min(pts(:, 1)) - 1, max(pts(:, 1)) + 1, min(pts(:, 2)) - 1, max(pts(:, 2)) + 1]);
xlabel('x_1');
ylabel('x_2');
title('State means by cluster; centres: squares (diagonal), crosses (full)');
pngFile = fullfile(outDir, 'hmm_clusters.png');
demo_save_png(fig, pngFile);
fprintf('saved %s\n', pngFile);
end
