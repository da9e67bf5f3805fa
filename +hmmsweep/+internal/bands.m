function cuts = bands(lengths, K)
%BANDS Sequences cut into bands of similar lengths, one seqsweep call each.
%   cuts = hmmsweep.internal.bands(lengths, K) returns a cell of index
%   vectors into lengths (1-by-N), each band's sequences longest first,
%   for K-state models. seqsweep's outputs are K-by-N-by-maxT, padded to
%   the longest sequence, and the host copies them on return (Octave 7:
%   about 1 ms per 5 MB); on ragged lengths a call spends a good part of
%   its time on that padding. Each sequence's outputs are the same bits in
%   any band (seqsweep's recursions are per sequence).
%
%   With the lengths sorted longest first, s, a band of positions i..j
%   holds (j - i + 1) * s(i) padded columns, and a cut after p saves
%   (j - p) * (s(i) - s(p + 1)) of them. The band and place that save most
%   are cut while that saves more than minEntries entries of K (of each
%   output), about the cost of one more call: 8192 to 16384 were the
%   fastest on five workloads (bench/RESULTS.md).

minEntries = 16384;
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
