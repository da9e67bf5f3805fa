function tests = test_covariance_forms
%TEST_COVARIANCE_FORMS fit's 'spherical' (one variance per state) and 'tied' (one covariance).
tests = {@forms_meet_where_they_coincide, @every_form_fits_and_scores, ...
         @the_generating_form_has_the_best_bound};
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
