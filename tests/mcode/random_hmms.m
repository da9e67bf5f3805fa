function hmms = random_hmms(Ks, D, full)
%RANDOM_HMMS A set of HMM records with random parameters, for tests and benchmarks.
%   hmms = random_hmms(Ks, D, full) draws, from the current random
%   generator, one record per element of Ks, with Ks(n) states each: A
%   from rand(K) + eye(K), rows normalised; prior rand(1, K) / K (weights:
%   pairsweep reads them as they are); per state, centres randn(1, D) and
%   covars R*R' + eye(D) with R = randn(D) (full) or 0.3 + rand(1, D)
%   variances; nin D.

hmms = cell(1, numel(Ks));
for n = 1:numel(Ks)
    K = Ks(n);
    A = rand(K) + eye(K);
    h.A = A ./ repmat(sum(A, 2), 1, K);
    h.prior = rand(1, K) / K;
    h.emit = cell(1, K);
    for s = 1:K
        e.centres = randn(1, D);
        if full
            R = randn(D);
            e.covars = R * R' + eye(D);
        else
            e.covars = 0.3 + rand(1, D);
        end
        e.nin = D;
        h.emit{s} = e;
    end
    hmms{n} = h;
end
end
