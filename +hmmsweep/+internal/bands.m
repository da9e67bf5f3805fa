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
%   fastest on five workloads (bench/RESULTS.md). The last cuts are
%   kept: a call on the same lengths and K (many models scored on the same
%   sequences) takes them again.

persistent lastLengths lastK lastCuts
if numel(lengths) == numel(lastLengths) && size(lengths, 1) == size(lastLengths, 1) && K == lastK ...
   && all(lengths(:) == lastLengths(:))
    cuts = lastCuts;
    return;
end
minEntries = 8192;
[s, order] = sort(lengths, 'descend');
s(end + 1) = 0;   % so that a cut after the last position saves 0
N = numel(order);
head = 1;          % each band's first position
[saves, at] = max((N - (1:N)) .* (s(1) - s(2:N + 1)));
while K * max(saves) > minEntries
    [~, b] = max(saves);
    cut = at(b);
    last = N;
    if b < numel(head)
        last = head(b + 1) - 1;
    end
    head = [head(1:b), cut + 1, head(b + 1:end)];
    p = head(b):cut;
    [left, atLeft] = max((cut - p) .* (s(head(b)) - s(p + 1)));
    q = cut + 1:last;
    [right, atRight] = max((last - q) .* (s(cut + 1) - s(q + 1)));
    saves = [saves(1:b - 1), left, right, saves(b + 1:end)];
    at = [at(1:b - 1), p(atLeft), q(atRight), at(b + 1:end)];
end
head(end + 1) = N + 1;
cuts = cell(1, numel(head) - 1);
for b = 1:numel(cuts)
    cuts{b} = order(head(b):head(b + 1) - 1);
end
lastLengths = lengths;
lastK = K;
lastCuts = cuts;
end
