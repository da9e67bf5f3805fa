function [res, pngFile] = hmmcluster_demo(outDir, engine)
%HMMCLUSTER_DEMO Cluster 20 HMMs into 2 with hmmsweep.cluster and show the result.
%   [res, pngFile] = hmmcluster_demo(outDir) runs HMMCLUSTER_EXPERIMENT
%   (HMMSWEEP.CLUSTER in the diagonal (6-input pairsweep) and the
%   full-covariance (8-input) form), prints the objective of every
%   iteration, the group of every base HMM and the centres, and saves
%   outDir/hmm_clusters.png, the picture of HMMSWEEP.PLOT for the diagonal
%   form: the base HMMs' state means coloured by group with the centres'
%   state means, the bound matrix L and the objective per iteration.
%   outDir defaults to the current folder.
%
%   hmmcluster_demo(outDir, engine) makes every pairsweep call through
%   PAIRSWEEP_PARALLEL on the engine (HMMSWEEP.CLUSTER's option engine, see
%   HMMSWEEP_ENGINE: a number of workers, a struct or connections from
%   pconnect), with the same results bit for bit. The demo's calls are
%   light (20 HMMs against 2 centres), so they stay below the threshold and
%   run as plain calls unless the engine's threshold is lowered.

if nargin < 1 || isempty(outDir)
    outDir = pwd;
end
opts = struct('verbose', true);
if nargin > 1
    opts.parallel = engine;
end
fprintf('HMM clustering: 20 base HMMs (3 states, 2-D, diagonal covariances) from 2 groups\n');
fprintf('variational hierarchical EM to 2 centres, virtual sequences of T = 10 steps, Nv = 10\n');
res = hmmcluster_experiment(opts);
forms = {'diag', 'full'};
names = {'diagonal', 'full-covariance'};
exact = [res.diagExact, res.fullExact];
fprintf('\nobjective per iteration, sum_i log sum_j w_j exp(Nv L(i,j)):\n');
for f = 1:2
    fprintf('%-10s %s\n', forms{f}, sprintf(' %.6f', res.(forms{f}).objective));
end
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

fig = hmmsweep.plot(res.diag, 'figure', demo_figure());
pngFile = fullfile(outDir, 'hmm_clusters.png');
demo_save_png(fig, pngFile);
fprintf('saved %s\n', pngFile);
end
