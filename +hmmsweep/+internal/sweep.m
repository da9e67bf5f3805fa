function bands = sweep(h, X, lengths, banded)
%SWEEP seqsweep under the point estimates of a Gaussian HMM, in bands of similar lengths.
%   bands = hmmsweep.internal.sweep(h, X, lengths) runs the
%   forward-backward pass of the ordinary Gaussian HMM h (the form
%   hmmsweep.internal.hmm returns) over the checked sequences X: seqsweep
%   with nu = 1, W = inv(Sigma), kappa = Inf, lambda = ln det inv(Sigma),
%   g = (D/2) ln 2 pi, the initial weights and every row of A normalised to
%   sum to 1. The sequences are cut into bands of similar lengths, one
%   seqsweep call each; bands(b) has
%     index    the numbers in X of its Nb sequences, longest first
%     lengths  their lengths (1-by-Nb)
%     L        the emission log-densities (K-by-Nb-by-maxTb, 0 beyond a
%              sequence's end)
%     G        the state posteriors (likewise)
%     ll       the sequence log-likelihoods (1-by-Nb)
%     Xi       the summed transition posteriors (K-by-K-by-Nb).
%   Each sequence's outputs are the same bits in any band (seqsweep's
%   recursions are per sequence). bands = hmmsweep.internal.sweep(h, X,
%   lengths, false) makes one call over all of X, in X's order.
%   The bands are hmmsweep.internal.bands's.

K = h.K;
D = h.D;
[W, logDet] = hmmsweep.internal.precision(h.covs, 'solve');
lambda = -logDet;
prior = h.prior / sum(h.prior);
A = bsxfun(@rdivide, h.A, sum(h.A, 2));
if nargin < 4 || banded
    cuts = hmmsweep.internal.bands(lengths, K);
else
    cuts = {1:numel(X)};
end
args = {h.means, W, ones(K, 1), Inf(K, 1), lambda, D / 2 * log(2 * pi), prior, A};
B = numel(cuts);
[bandLengths, L, G, ll, Xi] = deal(cell(1, B));
for b = 1:B
    index = cuts{b};
    bandLengths{b} = lengths(index);
    [L{b}, G{b}, Xi{b}, ll{b}] = seqsweep(X(index), K, numel(index), D, max(bandLengths{b}), args{:});
end
bands = struct('index', cuts, 'lengths', bandLengths, 'L', L, 'G', G, 'll', ll, 'Xi', Xi);
end
