function ranges = hmmsweep_cut(work, chunks)
%HMMSWEEP_CUT Cut items into contiguous chunks of about equal work.
%   ranges = hmmsweep_cut(work, chunks) takes the work of each item (a
%   vector of non-negative numbers, in input order) and returns a 2-by-C
%   matrix: column c holds the first and last item of chunk c. The chunks
%   cover every item once, in order, none is empty, and C = min(chunks,
%   numel(work)). Chunk c ends at the item whose running total of work is
%   nearest to c/C of the whole, so each chunk carries about 1/C of it;
%   when all the work is 0 the items are cut by count.
%
%   Used by SEQSWEEP_PARALLEL and PAIRSWEEP_PARALLEL.

n = numel(work);
chunks = min(floor(chunks), n);
if n == 0 || chunks < 1
    ranges = zeros(2, 0);
    return;
end
total = cumsum(double(work(:)'));
if total(end) <= 0
    total = 1:n;
end
ends = zeros(1, chunks);
ends(chunks) = n;
last = 0;
for c = 1:chunks - 1
    target = total(end) * c / chunks;
    e = find(total >= target, 1);
    % The item before may end nearer to the target.
    if e > last + 1 && target - total(e - 1) < total(e) - target
        e = e - 1;
    end
    % Every chunk keeps at least one item, before and after this cut.
    e = min(max(e, last + 1), n - (chunks - c));
    ends(c) = e;
    last = e;
end
ranges = [1, ends(1:end - 1) + 1; ends];
end
