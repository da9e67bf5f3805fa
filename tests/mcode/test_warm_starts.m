function tests = test_warm_starts
%TEST_WARM_STARTS Topologies through the Dirichlet concentrations.
tests = {@left_to_right_zeros_stay_zero, @matrix_and_number_concentrations_agree, ...
         @bad_concentrations_are_refused};
end

function h = chain()
% A left-to-right chain of three states in 2-D.
h = struct('prior', [1 0 0], 'A', [0.95 0.05 0; 0 0.95 0.05; 0 0 1], ...
           'means', [0 0; 4 0; 8 0], 'covs', eye(2));
end

function left_to_right_zeros_stay_zero
% a0's zeros and alpha0's keep those weights exactly 0; the bound still
% never decreases; the chain is recovered in its order and every decoded
% path moves only forward.
X = hmmsweep.sample(chain(), 60 * ones(1, 10), 2);
a0 = [1 1 0; 0 1 1; 0 0 1];
forms = {'full', 'diag'};
for f = 1:2
    model = hmmsweep.fit(X, 3, 'a0', a0, 'alpha0', [1 0 0], 'restarts', 2, 'tol', 1e-12, 'cov', forms{f});
    assert(all(model.A(a0 == 0) == 0) && isequal(model.prior, [1 0 0]), forms{f});
    assert(all(model.posterior.a(a0 == 0) == 0) && all(model.posterior.alpha(2:3) == 0));
    drops = -diff(model.bound);
    assert(all(drops <= 1e-9 * abs(model.bound(2:end))), sprintf('%s: bound fell by %g', forms{f}, max(drops)));
    assert(max(max(abs(model.means - chain().means))) < 0.5, mat2str(model.means, 3));
    paths = hmmsweep.decode(model, X);
    assert(all(cellfun(@(p) all(diff(p) >= 0) && p(1) == 1, paths)));
    assert(all(cellfun(@(g) all(g(1, 2:3) == 0), model.gamma)));
end
end

function matrix_and_number_concentrations_agree
% A matrix of equal values is the number, bit for bit.
X = hmmsweep.sample(chain(), [40 30], 3);
plain = hmmsweep.fit(X, 3, 'restarts', 2, 'a0', 2, 'alpha0', 0.5);
spelled = hmmsweep.fit(X, 3, 'restarts', 2, 'a0', 2 * ones(3), 'alpha0', [0.5 0.5 0.5]);
assert(isequal(rmfield(plain, 'options'), rmfield(spelled, 'options')));
end

function bad_concentrations_are_refused
X = hmmsweep.sample(chain(), [40 30], 3);
cases = {
    {3, 'alpha0', [1 0]},                 'alpha0'
    {3, 'alpha0', [0 0 0]},               'alpha0'
    {2:3, 'alpha0', [1 0 0]},             'alpha0'
    {3, 'alpha0', -1},                    'alpha0'
    {3, 'a0', [1 1 0; 0 0 0; 0 0 1]},     'a0'
    {3, 'a0', [1 -1 0; 0 1 1; 0 0 1]},    'a0'
    {3, 'a0', ones(2)},                   'a0'
    {2:3, 'a0', ones(3)},                 'a0'
    {3, 'a0', 0},                         'a0'
    };
for c = 1:size(cases, 1)
    try
        hmmsweep.fit(X, cases{c, 1}{:});
        error('test_warm_starts:noError', 'case %d raised no error', c);
    catch err
        assert(strcmp(err.identifier, 'hmmsweep:fit:invalidOption') ...
               && ~isempty(strfind(err.message, ['''' cases{c, 2} ''''])), ...
               sprintf('case %d: %s: %s', c, err.identifier, err.message));
    end
end
end
