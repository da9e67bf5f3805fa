function ranges = cut(work, chunks)
%CUT Cut items into contiguous chunks of even work.
%   ranges = hmmsweep.internal.cut(work, chunks) takes the work of each item (a
%   vector of non-negative numbers, in input order) and returns a 2-by-C
%   matrix: column c holds the first and last item of chunk c. The chunks
%   cover every item once, in order, none is empty and C = min(chunks, n)
%   for n items. The largest work of a chunk is as small as contiguous
%   chunks allow, and within that bound each chunk takes the share of the
%   work left that is nearest to an even one: 100 items of equal work in 32
%   chunks make chunks of 3 or 4 items, not 25 chunks of 4 (the engines
%   hand chunks to workers as they come free, so chunks that are fewer
%   than asked for leave a round of stragglers). When all the work is 0
%   the items are cut by count.
%
%   Used by HMMSWEEP.INTERNAL.SEQSWEEP_SPLIT and PAIRSWEEP_SPLIT.

n = numel(work);
chunks = min(floor(chunks), n);
if n == 0 || chunks < 1
    ranges = zeros(2, 0);
    return;
end
work = double(work(:)');
if sum(work) <= 0
    work = ones(1, n);
end
total = cumsum(work);
% The bound with room for the rounding of sums taken in other orders.
bound = smallest_bound(work, total, chunks) + 8 * eps(total(n));
% low(m): the first item that the last m chunks can start at, from the
% chunks filled up to the bound from the right (as few as any cut needs
% for every suffix).
low = ones(1, chunks);
first = n + 1;
for m = 1:chunks - 1
    if first <= 1
        break;
    end
    % Chunk m from the right ends at item first - 1 and starts after the
    % first item whose total reaches that item's total less the bound.
    below = total(first - 1) - bound;
    if below <= 0
        break;
    end
    first = min(sum(total < below) + 2, first - 1);  % one item at least, whatever the rounding
    low(m) = first;
end
ends = zeros(1, chunks);
last = 0;
before = 0;
for c = 1:chunks - 1
    left = chunks - c;
    % The end of chunk c: within the bound, leaving the remaining chunks
    % an item each and no more work than they can take.
    lo = max(last + 1, low(left) - 1);
    hi = max(min(n - left, sum(total - before <= bound)), lo);
    target = before + (total(n) - before) / (left + 1);
    e = max(sum(total(lo:hi) <= target) + lo - 1, lo);
    if e < hi && total(e + 1) - target <= target - total(e)
        e = e + 1;
    end
    ends(c) = e;
    last = e;
    before = total(e);
end
ends(chunks) = n;
ranges = [1, ends(1:end - 1) + 1; ends];
end

function bound = smallest_bound(work, total, chunks)
% The smallest largest chunk of a contiguous cut into at most the given
% number of chunks: bisection between a lower end (the heaviest item, an
% even share) and an upper end that a cut meets. A bound met moves the
% upper end down to the largest chunk that filling up to it made; a bound
% missed moves the lower end up to the least work that would make that
% filling take one more item into a chunk (every bound below it fills
% alike), so that both ends are works of chunks and meet after a few steps.
heaviest = max(work);
[count, largest, low] = fill(total, max(heaviest, total(end) / chunks), chunks);
if count <= chunks
    bound = largest;
    return;
end
% Cutting where the totals come nearest to even shares meets an upper end
% (at most an even share plus the heaviest item), often the bound itself.
shares = total(end) * (1:chunks - 1) / chunks;
below = sum(bsxfun(@le, total(:), shares), 1);
padded = [0, total, Inf];
ends = below + (padded(below + 2) - shares <= shares - padded(below + 1));
ends = unique([ends(ends >= 1), numel(total)]);
high = max(diff([0, total(ends)]));
for step = 1:200
    if high - low <= 1e-12 * high
        break;
    end
    [count, largest, more] = fill(total, (low + high) / 2, chunks);
    if count <= chunks
        high = largest;
    else
        low = more;
    end
end
bound = high;
end

function [count, largest, more] = fill(total, bound, chunks)
% The number of chunks and the largest chunk's work when every chunk takes
% items while its work stays within the bound (and takes one item at
% least), and the least work of a chunk with its next item; the filling
% stops at one chunk more than allowed (the bound is missed then).
n = numel(total);
count = 0;
largest = 0;
more = Inf;
last = 0;
before = 0;
while last < n && count <= chunks
    % total is nondecreasing: the items that fit are a prefix.
    e = max(sum(total - before <= bound), last + 1);
    count = count + 1;
    largest = max(largest, total(e) - before);
    if e < n
        more = min(more, total(e + 1) - before);
    end
    last = e;
    before = total(e);
end
end
