function varargout = demo_cluster(outDir, engine)
%DEMO_CLUSTER Cluster 20 HMMs from two groups into 2 and show the result.
%   hmmsweep.demo_cluster generates, with a fixed seed, 20 HMMs (3 states,
%   2-D Gaussian emissions with diagonal covariances) from two groups of
%   10, reduces them to 2 centre HMMs with HMMSWEEP.CLUSTER (variational
%   hierarchical EM over virtual sequences of 10 steps, one pairsweep call
%   per iteration) in the diagonal (6-input pairsweep) and the
%   full-covariance (8-input) form, prints the objective of every
%   iteration, the group of every HMM and the centres, and saves
%   hmm_clusters.png in the current folder, the picture of HMMSWEEP.PLOT
%   for the diagonal form: the HMMs' state means coloured by group with
%   the centres' state means, the bound matrix L and the objective per
%   iteration.
%
%   [res, pngFile] = hmmsweep.demo_cluster(outDir) saves the picture in
%   outDir and also returns what was computed (res: base, the 20 HMMs;
%   groups, their generating groups; groupMeans; diag and full, the
%   results of HMMSWEEP.CLUSTER; diagExact and fullExact, whether each
%   form recovers the groups) and the picture's file; without outputs
%   only the report is printed.
%
%   hmmsweep.demo_cluster(outDir, engine) makes every pairsweep call
%   through PAIRSWEEP_PARALLEL on the engine (HMMSWEEP.CLUSTER's option
%   engine: a number of workers, a struct or connections from pconnect),
%   with the same results bit for bit. The demo's calls are light (20 HMMs
%   against 2 centres), so they stay below the threshold and run as plain
%   calls unless the engine's threshold is lowered.
%
%   See also HMMSWEEP.DEMO_FIT, HMMSWEEP.CLUSTER, HMMSWEEP.PLOT.

if nargin < 1 || isempty(outDir)
    outDir = pwd;
end
opts = struct('verbose', true);
if nargin > 1
    opts.parallel = engine;
end
fprintf('HMM clustering: 20 base HMMs (3 states, 2-D, diagonal covariances) from 2 groups\n');
fprintf('variational hierarchical EM to 2 centres, virtual sequences of T = 10 steps, Nv = 10\n');
res = hmmsweep.internal.cluster_experiment(opts);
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

fig = hmmsweep.plot(res.diag, 'figure', hmmsweep.internal.demo_figure());
pngFile = fullfile(outDir, 'hmm_clusters.png');
hmmsweep.internal.demo_save_png(fig, pngFile);
fprintf('saved %s\n', pngFile);
if nargout > 0
    outputs = {res, pngFile};
    varargout = outputs(1:nargout);
end
end

%!test
%! % The report and its picture; the results only when asked for; both
%! % forms recover the two groups.
%! confirm_recursive_rmdir(false, 'local');
%! folder = tempname();
%! text = evalc('hmmsweep.demo_cluster(folder)');
%! assert(isempty(strfind(text, 'ans =')) && ~isempty(strfind(text, 'saved ')));
%! res = [];
%! png = '';
%! evalc('[res, png] = hmmsweep.demo_cluster(folder);');
%! rmdir(folder, 's');
%! assert(res.diagExact && res.fullExact);
%! assert(strcmp(png, fullfile(folder, 'hmm_clusters.png')));
%!demo
%! % The clustering of 20 HMMs from two groups, in both covariance forms;
%! % its picture goes into a temporary folder.
%! hmmsweep.demo_cluster(tempdir());
