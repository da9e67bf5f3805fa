function r = hmmsweep_pairsweep_job(p1, p2, scalars, extra)
%HMMSWEEP_PAIRSWEEP_JOB One chunk of PAIRSWEEP_PARALLEL, run by a worker.
%   r = hmmsweep_pairsweep_job(p1, p2, scalars, extra) rebuilds the two HMM
%   sets from their packed values, calls pairsweep with inputs 3-6 from
%   scalars (and, when extra is not empty, inputs 7 and 8 rebuilt from it)
%   and returns {true, lowerBound, d2, d3, d4, d5, d6}: output 1 as it is,
%   and for each cell output the values of all its matrices, pair after
%   pair in column-major order, as one column (one numeric array travels
%   much faster than thousands of small ones). When pairsweep raises an
%   error it returns {false, identifier, message}; the caller reruns that
%   chunk itself, so that the error is raised there.

try
    args = [{unpack(p1), unpack(p2)}, scalars];
    if ~isempty(extra)
        n = numel(extra.K);
        logDets = cell(1, n);
        invCovs = cell(1, n);
        a = 0;
        b = 0;
        for j = 1:n
            K = extra.K(j);
            logDets{j} = extra.logDets(a + (1:K));
            invCovs{j} = extra.invCovs(b + (1:K * extra.perState));
            a = a + K;
            b = b + K * extra.perState;
        end
        args = [args, {logDets, invCovs}];
    end
    out = cell(1, 6);
    [out{:}] = pairsweep(args{:});
    r = cell(1, 7);
    r{1} = true;
    r{2} = out{1};
    for o = 2:6
        columns = cellfun(@(m) m(:), out{o}(:), 'UniformOutput', false);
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
per = D * (1 + (D - 1) * p.fullCovars);
set = cell(1, n);
a = 0;
q = 0;
m = 0;
v = 0;
for h = 1:n
    K = p.K(h);
    rec.A = reshape(p.A(a + (1:K * K)), K, K);
    rec.prior = p.prior(q + (1:K))';
    rec.emit = cell(1, K);
    a = a + K * K;
    q = q + K;
    for s = 1:K
        e.centres = p.centres(m + (1:D))';
        e.covars = [];
        if p.readCovars
            e.covars = p.covars(v + (1:per))';
            v = v + per;
        end
        e.nin = D;
        m = m + D;
        rec.emit{s} = e;
    end
    set{h} = rec;
end
end
