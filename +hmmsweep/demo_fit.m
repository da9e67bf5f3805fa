function varargout = demo_fit(outDir, restarts, engine)
%DEMO_FIT Fit a VB-HMM to data of a known 3-state HMM and show what it recovered.
%   hmmsweep.demo_fit draws 60 sequences of length 30 to 80 from a known
%   3-state HMM with 2-D Gaussian emissions (HMMSWEEP.SAMPLE), fits a
%   3-state VB-HMM to them (HMMSWEEP.FIT, one seqsweep call per E-step),
%   prints the total log-likelihood and lower bound of every
%   iteration, the recovered means, covariances and transition matrix
%   beside the true ones and how often the most probable paths
%   (HMMSWEEP.DECODE) follow the generating states, and saves
%   vbhmm_fit.png in the current folder, the picture of HMMSWEEP.PLOT: the
%   observations coloured by their decoded state with the fitted 2-sigma
%   ellipses, the transition matrix and the bound per iteration.
%
%   [res, pngFile] = hmmsweep.demo_fit(outDir) saves the picture in outDir
%   and also returns what was computed (res: truth, X, Z, fit, perm, the
%   fitted means, covs, A and prior in the true order, meanError,
%   agreement, restartBounds) and the picture's file; without outputs
%   only the report is printed.
%
%   hmmsweep.demo_fit(outDir, restarts, engine) runs restarts independent
%   fits (k-means seeds 1, 2, ...) in parallel on the engine (HMMSWEEP.FIT's
%   option engine; default 4 local workers), prints the final bound of
%   each and the time, and keeps the best one.
%
%   See also HMMSWEEP.DEMO_CLUSTER, HMMSWEEP.FIT, HMMSWEEP.PLOT.

if nargin < 1 || isempty(outDir)
    outDir = pwd;
end
fprintf('VB-HMM: 60 sequences of length 30-80 from a 3-state HMM with 2-D Gaussian emissions\n');
fprintf('E-step: seqsweep; M-step: conjugate Dirichlet and Normal-Wishart updates\n');
if nargin < 2
    res = hmmsweep.internal.fit_experiment(struct('verbose', true));
else
    if nargin < 3
        engine = 4;
    end
    start = tic();
    res = hmmsweep.internal.fit_experiment(struct('restarts', restarts, 'parallel', engine));
    fprintf('%d restarts in %.2f s; final lower bounds:%s\n', restarts, toc(start), ...
            sprintf(' %.4f', res.restartBounds));
end
fit = res.fit;
if fit.converged
    fprintf('converged after %d iterations\n', fit.iterations);
else
    fprintf('stopped after %d iterations without converging\n', fit.iterations);
end
for it = 1:fit.iterations
    fprintf('  iteration %3d   total log-likelihood %12.4f   lower bound %12.4f\n', ...
            it, fit.logLik(it), fit.bound(it));
end
drops = diff(fit.bound);
fprintf('largest decrease of the lower bound between iterations: %.3g\n', max([0; -drops]));

truth = res.truth;
K = size(truth.means, 1);
fprintf('\nstate  true mean           fitted mean         true covariance       fitted covariance\n');
for k = 1:K
    tc = truth.covs(:, :, k);
    fc = res.covs(:, :, k);
    fprintf('%5d  [%7.3f %7.3f]   [%7.3f %7.3f]   [%6.3f %6.3f %6.3f]  [%6.3f %6.3f %6.3f]\n', k, ...
            truth.means(k, :), res.means(k, :), tc(1, 1), tc(1, 2), tc(2, 2), fc(1, 1), fc(1, 2), fc(2, 2));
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

% The most probable paths, in the true labels.
toTrue = zeros(1, K);
toTrue(res.perm) = 1:K;
paths = hmmsweep.decode(fit, res.X);
viterbi = mean(toTrue(cat(1, paths{:}))' == cat(1, res.Z{:}));
fprintf('most probable path (hmmsweep.decode) = generating state on %.2f%% of the steps\n', 100 * viterbi);
fprintf('log-likelihood of the data under the fit (hmmsweep.score): %.4f\n', hmmsweep.score(fit, res.X));

fig = hmmsweep.plot(fit, res.X, 'figure', hmmsweep.internal.demo_figure());
pngFile = fullfile(outDir, 'vbhmm_fit.png');
hmmsweep.internal.demo_save_png(fig, pngFile);
fprintf('saved %s\n', pngFile);
if nargout > 0
    outputs = {res, pngFile};
    varargout = outputs(1:nargout);
end
end

%!test
%! % The report and its picture; the results only when asked for; the fit
%! % recovers the generating means.
%! confirm_recursive_rmdir(false, 'local');
%! folder = tempname();
%! text = evalc('hmmsweep.demo_fit(folder)');
%! assert(isempty(strfind(text, 'ans =')) && ~isempty(strfind(text, 'saved ')));
%! res = [];
%! png = '';
%! evalc('[res, png] = hmmsweep.demo_fit(folder);');
%! rmdir(folder, 's');
%! assert(res.fit.converged);
%! assert(all(sqrt(sum((res.means - res.truth.means) .^ 2, 2)) < 0.3));
%! assert(res.agreement >= 0.9);
%! assert(strcmp(png, fullfile(folder, 'vbhmm_fit.png')));
%!demo
%! % The VB-HMM fit of 60 sequences from a known 3-state HMM; its picture
%! % goes into a temporary folder.
%! hmmsweep.demo_fit(tempdir());
