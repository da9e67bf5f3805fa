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
%
%   Why bands: seqsweep's outputs are padded to the longest sequence, and
%   the host copies them on return (Octave 7, about 1 ms per 5 MB), so on
%   ragged data a call spends a good part of its time on padding. A band
%   is split where that saves more than minEntries padded entries (of L
%   and of G each), about the cost of one more call (bench/RESULTS.md).

minEntries = 16384;
K = h.K;
D = h.D;
[W, logDet] = hmmsweep.internal.precision(h.covs, 'solve');
lambda = -logDet;
prior = h.prior / sum(h.prior);
A = bsxfun(@rdivide, h.A, sum(h.A, 2));
N = numel(X);
if nargin < 4 || banded
    cuts = cut_bands(lengths, K, minEntries);
else
    cuts = {1:N};
end
bands = struct('index', cuts, 'lengths', [], 'L', [], 'G', [], 'll', [], 'Xi', []);
for b = 1:numel(cuts)
    index = cuts{b};
    Nb = numel(index);
    bands(b).lengths = lengths(index);
    [bands(b).L, bands(b).G, bands(b).Xi, bands(b).ll] = seqsweep(X(index), K, Nb, D, ...
        max(bands(b).lengths), h.means, W, ones(K, 1), Inf(K, 1), lambda, D / 2 * log(2 * pi), prior, A);
end
end

function cuts = cut_bands(lengths, K, minEntries)
% Sequences sorted longest first; a band of positions i..j holds
% (j - i + 1) * s(i) padded columns, and cut after p it saves
% (j - p) * (s(i) - s(p + 1)) of them. The band and place that save most
% are cut, while that saves more than minEntries entries of K.
[s, order] = sort(lengths, 'descend');
first = 1;
last = numel(s);
[saves, at] = best_cut(s, 1, last);
while K * max(saves) > minEntries
    [~, b] = max(saves);
    cut = at(b);
    [saveLeft, atLeft] = best_cut(s, first(b), cut);
    [saveRight, atRight] = best_cut(s, cut + 1, last(b));
    first = [first(1:b), cut + 1, first(b + 1:end)];
    last = [last(1:b - 1), cut, last(b:end)];
    saves = [saves(1:b - 1), saveLeft, saveRight, saves(b + 1:end)];
    at = [at(1:b - 1), atLeft, atRight, at(b + 1:end)];
end
cuts = cell(1, numel(first));
for b = 1:numel(first)
    cuts{b} = order(first(b):last(b));
end
end

function [most, cut] = best_cut(s, i, j)
% The best place to cut the band i..j of the sorted lengths s, and the
% padded columns it saves (0 for a band of one length).
p = i:j - 1;
[most, k] = max((j - p) .* (s(i) - s(p + 1)));
if isempty(most)
    most = 0;
    k = 1;
    p = i;
end
cut = p(k);
end
