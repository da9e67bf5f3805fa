function out = pairsweep_join(plan, data)
%PAIRSWEEP_JOIN The outputs of one pairsweep call from those of its chunks.
%   out = hmmsweep.internal.pairsweep_join(plan, data) takes the plan of
%   HMMSWEEP.INTERNAL.PAIRSWEEP_SPLIT and a 6-by-C cell, column c outputs
%   2-7 of HMMSWEEP_PAIRSWEEP_JOB for chunk c (the lower bounds, and each
%   cell output as one column of values), and returns the six outputs of
%   the whole call as a 1-by-6 cell: the bounds joined along the cut set's
%   dimension and every cell output rebuilt, N1-by-N2, its cells those of
%   one call.
%
%   Used by HMMSWEEP.COLLECT; the joining of PAIRSWEEP_PARALLEL.

% The cells of pair (i, j) have K2(j) rows.
D = plan.D;
full = plan.full;
shapes = {@(k) [1 k 1], @(k) [k 1 1], @(k) [k D 1], @(k) [k D 1 + (D - 1) * full], @(k) [k k 1]};
out = cell(1, 6);
if plan.cut == 1
    out{1} = vertcat(data{1, :});
else
    out{1} = horzcat(data{1, :});
end
for o = 1:5
    out{o + 1} = rebuild(vertcat(data{o + 1, :}), plan.N(1), plan.K2, shapes{o}, plan.cut == 1);
end
end

function cells = rebuild(data, n1, k2, shape, rowOrder)
% The n1-by-numel(k2) cells of one output from the values of all its
% matrices, pair after pair: i fastest (column order) or j fastest (row
% order).
n2 = numel(k2);
dims = zeros(n2, 3);
for j = 1:n2
    dims(j, :) = shape(k2(j));
end
sizes = prod(dims, 2);
if rowOrder
    byPair = reshape(data, sum(sizes), n1);
else
    ends = n1 * cumsum(sizes);
end
offset = 0;
cells = cell(n1, n2);
for j = 1:n2
    s = dims(j, :);
    if rowOrder
        column = byPair(offset + (1:sizes(j)), :);
        offset = offset + sizes(j);
    else
        column = data(ends(j) - n1 * sizes(j) + 1:ends(j));
    end
    % Stack the pairs of column j along the rows, then cut them apart.
    column = reshape(permute(reshape(column, [s n1]), [1 4 2 3]), [s(1) * n1, s(2), s(3)]);
    rows = s(1) * ones(n1, 1);
    if s(3) == 1
        cells(:, j) = mat2cell(column, rows, s(2));
    else
        cells(:, j) = mat2cell(column, rows, s(2), s(3));
    end
end
end
