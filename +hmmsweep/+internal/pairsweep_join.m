function out = pairsweep_join(plan, results)
%PAIRSWEEP_JOIN The outputs of one pairsweep call from those of its blocks.
%   out = hmmsweep.internal.pairsweep_join(plan, results) takes the plan of
%   HMMSWEEP.INTERNAL.PAIRSWEEP_SPLIT and a cell, results{c} the outputs of
%   HMMSWEEP.INTERNAL.PAIRSWEEP_JOB for job c (the lower bounds of the
%   block's pairs, then each cell output's values, run after run), and
%   returns the six outputs of the whole call as a 1-by-6 cell,
%   the same bit for bit as those of one call.
%
%   Used by HMMSWEEP.INTERNAL.PARALLEL_CALL and HMMSWEEP.COLLECT.

N = plan.N;
K2 = plan.K2;
rows = plan.rows;
columns = plan.columns;
block = plan.block;
runs = plan.runs;
full = plan.full;
chunks = size(block, 2);
% The cells of pair (i, j) have K2(j) rows. For each run of columns of
% equal K2(j) over the whole set, every output's matrices are gathered from
% the blocks as the pages of one array and cut apart by one num2cell.
D = plan.D;
shapes = {@(k) [1 k 1], @(k) [k 1 1], @(k) [k D 1], @(k) [k D 1 + (D - 1) * full], @(k) [k k 1]};
out = cell(1, 6);
out{1} = zeros(N);
for c = 1:chunks
    out{1}(rows(1, block(1, c)):rows(2, block(1, c)), ...
           columns(1, block(2, c)):columns(2, block(2, c))) = results{c}{1};
end
runEnds = [find(K2(1:end - 1) ~= K2(2:end)), N(2)];
runStarts = [1, runEnds(1:end - 1) + 1];
for o = 1:5
    joined = cell(N);
    for g = 1:numel(runEnds)
        s = shapes{o}(K2(runStarts(g)));
        count = runEnds(g) - runStarts(g) + 1;
        pages = zeros([s, N(1), count]);
        for c = 1:chunks
            i = rows(1, block(1, c)):rows(2, block(1, c));
            r = runs{block(2, c)};
            if numel(r) == 1
                % The block's columns lie within one run.
                if r.run == g
                    pages(:, :, :, i, r.first + (1:r.count)) = ...
                        reshape(results{c}{o + 1}, [s, numel(i), r.count]);
                end
                continue;
            end
            % The block's runs, one after the other in its values.
            sizes = zeros(1, numel(r));
            for l = 1:numel(r)
                sizes(l) = prod(shapes{o}(r(l).k)) * numel(i) * r(l).count;
            end
            ends = cumsum(sizes);
            for l = find([r.run] == g)
                pages(:, :, :, i, r(l).first + (1:r(l).count)) = ...
                    reshape(results{c}{o + 1}(ends(l) - sizes(l) + 1:ends(l)), [s, numel(i), r(l).count]);
            end
        end
        joined(:, runStarts(g):runEnds(g)) = reshape(num2cell(pages, [1 2 3]), N(1), count);
    end
    out{o + 1} = joined;
    for c = 1:chunks
        results{c}{o + 1} = [];
    end
end
end
