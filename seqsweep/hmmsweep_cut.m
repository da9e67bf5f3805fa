function ranges = hmmsweep_cut(work, chunks)
%HMMSWEEP_CUT Cut items into at most a given number of contiguous chunks of balanced work.
%   ranges = hmmsweep_cut(work, chunks) takes the work of each item (a
%   vector of non-negative numbers, in input order) and returns a 2-by-C
%   matrix: column c holds the first and last item of chunk c. The chunks
%   cover every item once, in order, none is empty, C <= chunks, and the
%   largest work of a chunk is as small as contiguous chunks allow (each
%   worker runs one chunk, so that is the time of the split call). When all
%   the work is 0 the items are cut by count.
%
%   Used by SEQSWEEP_PARALLEL and PAIRSWEEP_PARALLEL.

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
% Bisection on the largest chunk's work: a bound is feasible when filling
% chunks from the left up to it needs no more than the chunks allowed.
low = max(work);
high = sum(work);
if numel(fill(work, low)) > chunks
    for step = 1:60
        middle = (low + high) / 2;
        if numel(fill(work, middle)) <= chunks
            high = middle;
        else
            low = middle;
        end
    end
    low = high;
end
ends = fill(work, low);
ranges = [1, ends(1:end - 1) + 1; ends];
end

function ends = fill(work, bound)
% Last item of each chunk when every chunk takes items while its work stays
% within the bound (and takes one item at least).
total = cumsum(work);
n = numel(work);
ends = zeros(1, 0);
last = 0;
before = 0;
while last < n
    % total is nondecreasing: the items that fit are a prefix.
    e = max(sum(total - before <= bound), last + 1);
    ends(end + 1) = e; %#ok<AGROW>
    last = e;
    before = total(e);
end
end
