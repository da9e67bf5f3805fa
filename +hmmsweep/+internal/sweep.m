function [L, G, ll, Xi] = sweep(h, X, lengths)
%SWEEP seqsweep under the point estimates of a Gaussian HMM.
%   [L, G, ll] = hmmsweep.internal.sweep(h, X, lengths) runs the
%   forward-backward pass of the ordinary Gaussian HMM h (the form
%   hmmsweep.internal.hmm returns) over the checked sequences X: seqsweep
%   with nu = 1, W = inv(Sigma), kappa = Inf, lambda = ln det inv(Sigma),
%   g = (D/2) ln 2 pi, the initial weights and every row of A normalised to
%   sum to 1. L (K-by-N-by-maxT) holds the emission log-densities, G the
%   state posteriors, ll (1-by-N) the sequence log-likelihoods, Xi
%   (K-by-K-by-N) the summed transition posteriors.

K = h.K;
D = h.D;
[W, logDet] = hmmsweep.internal.precision(h.covs, 'solve');
lambda = -logDet;
prior = h.prior / sum(h.prior);
A = bsxfun(@rdivide, h.A, sum(h.A, 2));
[L, G, Xi, ll] = seqsweep(X, K, numel(X), D, max(lengths), h.means, W, ones(K, 1), Inf(K, 1), ...
                         lambda, D / 2 * log(2 * pi), prior, A);
end
