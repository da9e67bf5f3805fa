function tests = test_sufficient_statistics
%TEST_SUFFICIENT_STATISTICS fit's last M-step on many steps, against the conjugate update written out.
tests = {@last_m_step_is_the_conjugate_update};
end

function last_m_step_is_the_conjugate_update
% A fit returns the posterior of its last M-step and the state posteriors
% of the E-step before it: from those posteriors and the data, the update
% written here (centred scatter, no stacked products) must give the same
% beta, means and Wishart (or Gamma) scales. The data are large enough
% that the fit sums its statistics over several blocks of steps, ragged
% and of equal lengths.
rng(3);
D = 10;
K = 3;
means = 3 * randn(K, D);
covs = zeros(D, D, K);
for k = 1:K
    R = randn(D) / sqrt(D);
    covs(:, :, k) = R * R' + 0.5 * eye(D);
end
h = struct('prior', ones(1, K) / K, 'A', 0.8 * eye(K) + 0.2 / K, 'means', means, 'covs', covs);
cases = {'full', 500 * ones(1, 10); 'full', [900 30 700 1200 400 1800 70]; 'diag', 1000 * ones(1, 15)};
for c = 1:size(cases, 1)
    form = cases{c, 1};
    X = hmmsweep.sample(h, cases{c, 2}, c);
    warned = warning('off', 'hmmsweep:fit:notConverged');
    model = hmmsweep.fit(X, K, 'cov', form, 'restarts', 1, 'maxIter', 8);
    warning(warned);
    p = model.posterior;
    o = model.options;
    G = cat(1, model.gamma{:});
    Xs = cat(1, X{:});
    Nk = sum(G, 1)';
    W0inv = inv(o.W0);
    for k = 1:K
        xbar = (G(:, k)' * Xs)' / Nk(k);
        centred = bsxfun(@minus, Xs, xbar');
        dm = xbar - o.m0;
        shrink = o.beta0 * Nk(k) / (o.beta0 + Nk(k));
        beta = o.beta0 + Nk(k);
        m = (o.beta0 * o.m0 + Nk(k) * xbar) / beta;
        assert(abs(p.beta(k) - beta) <= 1e-10 * beta, sprintf('case %d, state %d: beta', c, k));
        assert(max(abs(p.m(k, :)' - m)) <= 1e-10 * max(1, max(abs(m))), ...
               sprintf('case %d, state %d: means differ by %.3g', c, k, max(abs(p.m(k, :)' - m))));
        if strcmp(form, 'full')
            Winv = W0inv + centred' * bsxfun(@times, centred, G(:, k)) + shrink * (dm * dm');
            got = inv(p.W(:, :, k));
        else
            Winv = diag(W0inv) + (G(:, k)' * centred .^ 2)' + shrink * dm .^ 2;
            got = 2 * p.rate(k, :)';
        end
        gap = max(abs(got(:) - Winv(:))) / max(abs(Winv(:)));
        assert(gap <= 1e-9, sprintf('case %d, state %d: scales differ by %.3g of their largest', c, k, gap));
    end
end
end
