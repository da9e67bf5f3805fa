function r = hmmsweep_pairsweep_job(p1, p2, scalars, extra, rowOrder)
%HMMSWEEP_PAIRSWEEP_JOB One chunk of PAIRSWEEP_PARALLEL, run by a worker.
%   r = hmmsweep_pairsweep_job(p1, p2, scalars, extra, rowOrder) rebuilds
%   the two HMM sets from their packed values, calls pairsweep with inputs
%   3-6 from scalars (and, when extra is not empty, inputs 7 and 8 rebuilt
%   from it) and returns {true, lowerBound, d2, d3, d4, d5, d6}: output 1
%   as it is, and for each cell output the values of all its matrices as
%   one column (one numeric array travels much faster than thousands of
%   small ones), pair after pair with i fastest, or j fastest when rowOrder
%   is true. When pairsweep raises an error it returns {false, identifier,
%   message}; the caller reruns that chunk itself, so that the error is
%   raised there.

try
    args = [{unpack(p1), unpack(p2)}, scalars];
    if ~isempty(extra)
        perState = extra.perState * ones(size(extra.K));
        args = [args, {split(extra.logDets, extra.K), split(extra.invCovs, extra.K .* perState)}];
    end
    out = cell(1, 6);
    [out{:}] = pairsweep(args{:});
    r = cell(1, 7);
    r{1} = true;
    r{2} = out{1};
    for o = 2:6
        cells = out{o};
        if rowOrder
            cells = cells.';
        end
        columns = cellfun(@(m) m(:), cells(:), 'UniformOutput', false);
        r{o + 1} = vertcat(columns{:}, zeros(0, 1));
    end
catch err
    r = {false, err.identifier, err.message};
end
end

function set = unpack(p)
% HMM records holding exactly the values that were packed.
n = numel(p.K);
D = p.D;
states = sum(p.K);
centres = split(p.centres, D * ones(1, states));
covars = cell(1, states);
if p.readCovars
    per = D * (1 + (D - 1) * p.fullCovars);
    covars = split(p.covars, per * ones(1, states));
end
emit = num2cell(struct('centres', centres, 'covars', covars, 'nin', D));
A = split(p.A, p.K .^ 2);
prior = split(p.prior, p.K);
set = cell(1, n);
first = 0;
for h = 1:n
    K = p.K(h);
    rec.A = reshape(A{h}, K, K);
    rec.prior = prior{h};
    rec.emit = emit(first + (1:K));
    first = first + K;
    set{h} = rec;
end
end

function parts = split(values, counts)
% values cut into rows of the given lengths.
parts = mat2cell(reshape(values, 1, []), 1, counts);
end
