function [res, pngFile] = vbhmm_demo(outDir, restarts, engine)
%VBHMM_DEMO Fit a VB-HMM with seqsweep and show what it recovered.
%   [res, pngFile] = vbhmm_demo(outDir) runs VBHMM_EXPERIMENT with one line
%   per iteration, prints the recovered means, covariances and transition
%   matrix beside the true ones, and saves outDir/vbhmm_fit.png: the
%   observations coloured by their most probable state, with the fitted
%   2-sigma ellipses. outDir defaults to the current folder.
%
%   [res, pngFile] = vbhmm_demo(outDir, restarts, engine) runs restarts
%   independent fits (k-means seeds 1, 2, ...) in parallel on the engine
%   (see HMMSWEEP_ENGINE; default 4 local workers), prints the final bound
%   and time of each and keeps the best one.

if nargin < 1 || isempty(outDir)
    outDir = pwd;
end
fprintf('VB-HMM: 60 sequences of length 30-80 from a 3-state HMM with 2-D Gaussian emissions\n');
fprintf('E-step: seqsweep; M-step: conjugate Dirichlet and Normal-Wishart updates\n');
if nargin < 2
    res = vbhmm_experiment(struct('verbose', true));
else
    if nargin < 3
        engine = 4;
    end
    start = tic();
    res = vbhmm_experiment(struct('restarts', restarts, 'parallel', engine));
    fprintf('%d restarts in %.2f s; final lower bounds:%s\n', restarts, toc(start), ...
            sprintf(' %.4f', res.restartBounds));
end
fit = res.fit;
if fit.converged
    fprintf('converged after %d iterations\n', fit.iterations);
else
    fprintf('stopped after %d iterations without converging\n', fit.iterations);
end
drops = diff(fit.bound);
fprintf('largest decrease of the lower bound between iterations: %.3g\n', max([0; -drops]));

truth = res.truth;
K = size(truth.means, 2);
fprintf('\nstate  true mean           fitted mean         true covariance       fitted covariance\n');
for k = 1:K
    tc = truth.covs(:, :, k);
    fc = res.covs(:, :, k);
    fprintf('%5d  [%7.3f %7.3f]   [%7.3f %7.3f]   [%6.3f %6.3f %6.3f]  [%6.3f %6.3f %6.3f]\n', k, ...
            truth.means(:, k), res.means(:, k), tc(1, 1), tc(1, 2), tc(2, 2), fc(1, 1), fc(1, 2), fc(2, 2));
end
fprintf('(covariances as [var1 cov12 var2]; fitted = inverse of the expected precision)\n');
fprintf('\ntransition matrix, true | fitted\n');
for k = 1:K
    fprintf('  %6.3f %6.3f %6.3f  |  %6.3f %6.3f %6.3f\n', truth.A(k, :), res.A(k, :));
end
fprintf('initial weights, true [%s] fitted [%s]\n', sprintf(' %.3f', truth.prior), sprintf(' %.3f', res.prior));
fprintf('largest distance between a fitted and its true mean: %.4f\n', res.meanError);
fprintf('most probable state = generating state on %.2f%% of %d time steps\n', ...
        100 * res.agreement, numel(cat(1, res.Z{:})));

% Observations by most probable state (in the true labels), 2-sigma ellipses.
colours = [0.85 0.33 0.10; 0.00 0.45 0.74; 0.47 0.67 0.19];
Xall = cat(1, res.X{:});
toTrue = zeros(1, K);
toTrue(res.perm) = 1:K;
states = toTrue(cat(1, fit.states{:}));
fig = demo_figure();
hold on;
angles = linspace(0, 2 * pi, 100);
for k = 1:K
    sel = states == k;
    plot(Xall(sel, 1), Xall(sel, 2), '.', 'color', colours(k, :), 'markersize', 6);
end
for k = 1:K
    [V, E] = eig(res.covs(:, :, k));
    ring = bsxfun(@plus, res.means(:, k), 2 * V * sqrt(E) * [cos(angles); sin(angles)]);
    plot(ring(1, :), ring(2, :), '-', 'color', 0.6 * colours(k, :), 'linewidth', 2);
    plot(res.means(1, k), res.means(2, k), 'k+', 'markersize', 10, 'linewidth', 2);
end
hold off;
axis equal;
xlabel('x_1');
ylabel('x_2');
title(sprintf('VB-HMM: most probable state and fitted 2-sigma ellipses (%.2f%% agree)', 100 * res.agreement));
pngFile = fullfile(outDir, 'vbhmm_fit.png');
demo_save_png(fig, pngFile);
fprintf('saved %s\n', pngFile);
end
