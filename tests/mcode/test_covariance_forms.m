function tests = test_covariance_forms
%TEST_COVARIANCE_FORMS fit's 'spherical' (one variance per state) and 'tied' (one covariance).
tests = {@forms_meet_where_they_coincide, @every_form_fits_and_scores, ...
         @the_generating_form_has_the_best_bound, @bounds_are_loglik_minus_kl};
end

function h = shared()
% Two overlapping states in 2-D with one covariance.
h = struct('prior', [0.7 0.3], 'A', [0.8 0.2; 0.3 0.7], 'means', [0 0; 1.5 1], ...
           'covs', [1 0.3; 0.3 0.8]);
end

function forms_meet_where_they_coincide
% In one dimension a spherical precision is a diagonal one; with one
% state a tied covariance is a full one: the same bound every iteration.
state = warning('off', 'hmmsweep:fit:notConverged');
one = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.2 0.8], 'means', [0; 3], 'covs', cat(3, 1, 0.5));
X = hmmsweep.sample(one, [40 70 25], 3);
pairs = {X, 2, 'spherical', 'diag'; hmmsweep.sample(shared(), [50 40], 2), 1, 'tied', 'full'};
for p = 1:2
    a = hmmsweep.fit(pairs{p, 1}, pairs{p, 2}, 'restarts', 1, 'maxIter', 30, 'tol', 0, 'cov', pairs{p, 3});
    b = hmmsweep.fit(pairs{p, 1}, pairs{p, 2}, 'restarts', 1, 'maxIter', 30, 'tol', 0, 'cov', pairs{p, 4});
    scale = max(abs(b.bound));
    assert(max(abs(a.bound - b.bound)) <= 1e-10 * scale, sprintf('%s against %s', pairs{p, 3}, pairs{p, 4}));
    assert(max(abs(a.covs(:) - b.covs(:))) <= 1e-9 * max(abs(b.covs(:))));
end
warning(state);
end

function every_form_fits_and_scores
% Each form: the bound never decreases, covs in its layout (spherical
% 1-by-D-by-K with equal entries, tied D-by-D), and the fit is a model
% that score reads as the record written out from it.
X = hmmsweep.sample(shared(), [80 60 70], 7);
layouts = {'spherical', [1 2 2]; 'tied', [2 2]};
for f = 1:2
    model = hmmsweep.fit(X, 2, 'cov', layouts{f, 1}, 'restarts', 2, 'tol', 1e-12, 'maxIter', 2000);
    drops = -diff(model.bound);
    assert(all(drops <= 1e-9 * abs(model.bound(2:end))), sprintf('%s: bound fell by %g', layouts{f, 1}, max(drops)));
    assert(model.converged && strcmp(model.cov, layouts{f, 1}) && isequal(size(model.covs), layouts{f, 2}));
    emit = cell(1, 2);
    for k = 1:2
        if strcmp(layouts{f, 1}, 'tied')
            S = model.covs;
        else
            S = model.covs(1, :, k);
            assert(S(1) == S(2));
        end
        emit{k} = struct('centres', model.means(k, :), 'covars', S, 'nin', 2);
    end
    record = struct('A', model.A, 'prior', model.prior, 'emit', {emit});
    assert(abs(hmmsweep.score(model, X) - hmmsweep.score(record, X)) <= 1e-12 * abs(hmmsweep.score(record, X)));
    % Posterior: spherical shape and rate per state, tied one Wishart.
    if strcmp(layouts{f, 1}, 'tied')
        p = model.posterior;
        assert(isequal(size(p.W), [2 2]) && isscalar(p.nu) && abs(p.nu - (3 + 210)) < 1e-9);
        assert(max(max(abs(inv(p.W) / p.nu - model.covs))) < 1e-12);
    else
        p = model.posterior;
        assert(isequal(size(p.shape), [2 1]) && isequal(size(p.rate), [2 1]));
    end
end
end

function the_generating_form_has_the_best_bound
% Data with one covariance for both states: 'tied' has the highest bound
% of the four forms, and its covariance is near the generating one.
X = hmmsweep.sample(shared(), 100 * ones(1, 6), 5);
forms = {'full', 'diag', 'spherical', 'tied'};
bounds = zeros(1, 4);
state = warning('off', 'hmmsweep:fit:notConverged');
for f = 1:4
    model = hmmsweep.fit(X, 2, 'cov', forms{f}, 'restarts', 2);
    bounds(f) = model.bound(end);
end
warning(state);
[~, best] = max(bounds);
assert(best == 4, mat2str(bounds, 8));
assert(max(max(abs(model.covs - shared().covs))) < 0.2, mat2str(model.covs, 3));
end

function kl = dirichlet_kl(w, w0)
kl = gammaln(sum(w)) - sum(gammaln(w)) - gammaln(sum(w0)) + sum(gammaln(w0)) ...
     + sum((w - w0) .* (psi(w) - psi(sum(w))));
end

function kl = wishart_kl(W, nu, W0, nu0)
% KL(Wishart(W, nu) || Wishart(W0, nu0)), Lambda D-by-D.
D = size(W, 1);
i = 1:D;
logB = @(V, n) -n / 2 * log(det(V)) - n * D / 2 * log(2) - D * (D - 1) / 4 * log(pi) ...
               - sum(gammaln((n + 1 - i) / 2));
elogdet = sum(psi((nu + 1 - i) / 2)) + D * log(2) + log(det(W));
kl = logB(W, nu) - logB(W0, nu0) + (nu - nu0) / 2 * elogdet - nu * D / 2 + nu / 2 * trace(W0 \ W);
end

function bounds_are_loglik_minus_kl
% At a fit's end its bound is the E-step's log-likelihood minus the KL of
% its posterior from the prior, written out here: Dirichlets, a Normal per
% mean, and a Wishart per state ('full'), one Wishart ('tied'), or one
% Gamma precision per state ('spherical'); parameters held by 'update'
% have no KL, and known covariances give the means' Normal precision
% beta*inv(Sigma).
X = hmmsweep.sample(shared(), [80 60 70], 7);
start = shared();
start.covs = cat(3, start.covs, 0.7 * eye(2));
cases = {'full', {}; 'tied', {}; 'spherical', {}
         'full', {'init', start, 'update', {'prior', 'A', 'means'}}
         'full', {'init', start, 'update', {'A', 'covs'}}};
for c = 1:size(cases, 1)
    form = cases{c, 1};
    model = hmmsweep.fit(X, 2, 'cov', form, 'restarts', 1, 'tol', 1e-13, 'maxIter', 5000, cases{c, 2}{:});
    p = model.posterior;
    o = model.options;
    K = model.K;
    D = model.D;
    known = ~ismember({'prior', 'A', 'means', 'covs'}, o.update);
    kl = 0;
    if ~known(1)
        kl = dirichlet_kl(p.alpha, o.alpha0 * ones(1, K));
    end
    for k = 1:K
        if ~known(2)
            kl = kl + dirichlet_kl(p.a(k, :), o.a0 * ones(1, K));
        end
        dm = p.m(k, :)' - o.m0;
        meanKl = 0;
        if ~known(3)
            meanKl = D / 2 * (log(p.beta(k) / o.beta0) + o.beta0 / p.beta(k) - 1);
        end
        switch form
            case 'full'
                if known(4)
                    kl = kl + meanKl + o.beta0 / 2 * dm' * (start.covs(:, :, k) \ dm);
                elseif known(3)
                    kl = kl + wishart_kl(p.W(:, :, k), p.nu(k), o.W0, o.nu0);
                else
                    kl = kl + meanKl + o.beta0 * p.nu(k) / 2 * dm' * p.W(:, :, k) * dm ...
                         + wishart_kl(p.W(:, :, k), p.nu(k), o.W0, o.nu0);
                end
            case 'tied'
                kl = kl + meanKl + o.beta0 * p.nu / 2 * dm' * p.W * dm;
            case 'spherical'
                S = p.shape(k);
                R = p.rate(k);
                S0 = D * o.nu0 / 2;
                R0 = sum(1 ./ diag(o.W0)) / 2;
                kl = kl + meanKl + o.beta0 / 2 * S / R * (dm' * dm) + (S - S0) * psi(S) ...
                     - gammaln(S) + gammaln(S0) + S0 * (log(R) - log(R0)) + S * (R0 - R) / R;
        end
    end
    if strcmp(form, 'tied')
        kl = kl + wishart_kl(p.W, p.nu, o.W0, o.nu0);
    end
    gap = model.logLik(end) - model.bound(end);
    assert(model.converged && abs(gap - kl) <= 1e-6 * abs(model.bound(end)), ...
           sprintf('case %d: KL %.10g, log-likelihood minus bound %.10g', c, kl, gap));
end
end
