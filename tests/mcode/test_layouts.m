function tests = test_layouts
%TEST_LAYOUTS Models in gmdistribution's layout: a state per row of means, covs as Sigma.
tests = {@every_covs_form_is_its_record, @fits_write_the_layout_they_read, ...
         @bad_layouts_name_the_field_and_size};
end

function [h, records] = forms()
% One 3-state model in 2-D in each form of covs, and the HMM record of each
% written out state by state (centres a row, covars a matrix).
means = [0 1; 1.5 -0.5; -1 -1];
full = cat(3, [1 0.3; 0.3 0.8], [0.6 -0.2; -0.2 0.7], [2 -0.4; -0.4 1]);
variances = [1 0.8; 0.6 0.7; 2 1];
shared = [1 0.3; 0.3 0.8];
common = struct('prior', [0.2 0.5 0.3], 'A', [0.7 0.2 0.1; 0.3 0.5 0.2; 0.25 0.25 0.5], ...
                'means', means);
covs = {full, reshape(variances', 1, 2, 3), shared, variances(2, :)};
state = {@(k) full(:, :, k), @(k) diag(variances(k, :)), @(k) shared, @(k) diag(variances(2, :))};
h = cell(1, 4);
records = cell(1, 4);
for f = 1:4
    h{f} = common;
    h{f}.covs = covs{f};
    emit = cell(1, 3);
    for k = 1:3
        emit{k} = struct('centres', means(k, :), 'covars', state{f}(k), 'nin', 2);
    end
    records{f} = struct('A', common.A, 'prior', common.prior, 'emit', {emit});
end
end

function every_covs_form_is_its_record
% D-by-D-by-K, 1-by-D-by-K, D-by-D and 1-by-D: each scores, posteriors,
% decodes and samples as its record does, bit for bit.
[h, records] = forms();
names = {'full', 'diagonal', 'shared full', 'shared diagonal'};
rng(5);
X = {randn(6, 2), randn(1, 2), randn(9, 2) + 0.5};
for f = 1:4
    [ll, llSeq] = hmmsweep.score(h{f}, X);
    [llRecord, llSeqRecord] = hmmsweep.score(records{f}, X);
    assert(isequal(ll, llRecord) && isequal(llSeq, llSeqRecord), names{f});
    assert(isequal(hmmsweep.posteriors(h{f}, X), hmmsweep.posteriors(records{f}, X)), names{f});
    [paths, logp] = hmmsweep.decode(h{f}, X);
    [pathsRecord, logpRecord] = hmmsweep.decode(records{f}, X);
    assert(isequal(paths, pathsRecord) && isequal(logp, logpRecord), names{f});
    assert(isequal(hmmsweep.sample(h{f}, [30 20], 4), hmmsweep.sample(records{f}, [30 20], 4)), names{f});
end
% The diagonal forms are the full ones with those diagonals.
assert(abs(hmmsweep.score(h{2}, X) - hmmsweep.score(setfield(h{1}, 'covs', ...
       cat(3, diag([1 0.8]), diag([0.6 0.7]), diag([2 1]))), X)) <= 1e-12 * abs(hmmsweep.score(h{2}, X)));
end

function fits_write_the_layout_they_read
% A fit's means are K-by-D and its covs gmdistribution's Sigma; written out
% as a record row by row, it scores the same.
truth = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 0 0; 5 5 0], ...
               'covs', [1 0.5 2]);
X = hmmsweep.sample(truth, [60 40 50], 3);
sizes = {'full', [3 3 2]; 'diag', [1 3 2]};
for c = 1:size(sizes, 1)
    model = hmmsweep.fit(X, 2, 'restarts', 1, 'cov', sizes{c, 1});
    assert(isequal(size(model.means), [2 3]) && isequal(size(model.covs), sizes{c, 2}), sizes{c, 1});
    assert(isequal(model.posterior.m, model.means), sizes{c, 1});
    [~, order] = sort(model.means(:, 1));
    assert(max(max(abs(model.means(order, :) - truth.means))) < 0.5, mat2str(model.means, 3));
    emit = cell(1, 2);
    for k = 1:2
        S = model.covs(:, :, k);
        if strcmp(sizes{c, 1}, 'diag')
            S = diag(S);
        end
        emit{k} = struct('centres', model.means(k, :), 'covars', S, 'nin', 3);
    end
    record = struct('A', model.A, 'prior', model.prior, 'emit', {emit});
    assert(isequal(hmmsweep.score(model, X), hmmsweep.score(record, X)), sizes{c, 1});
end
assert(isequal(size(model.posterior.rate), [2 3]));
end

function bad_layouts_name_the_field_and_size
% The message names the field and the size it expected; a model with
% means D-by-K (a state per column) and K ~= D fails on means.
h = forms();
h = h{1};
cases = {
    setfield(h, 'means', h.means'),               'field means', '3 rows'
    setfield(h, 'means', [h.means, h.means]),     'field covs', '4-by-4-by-3'
    setfield(h, 'covs', h.covs(:, :, 1:2)),       'field covs', '2-by-2-by-3'
    setfield(h, 'covs', ones(2, 2, 3, 2)),        'field covs', '1-by-2-by-3'
    setfield(h, 'covs', [1 -1]),                  'field covs', 'not above 0'
    setfield(h, 'A', ones(3, 2)),                 'field A', 'K-by-K'
    setfield(h, 'prior', [1 1]),                  'field prior', 'K = 3'
    setfield(h, 'covs', cat(3, [1 2; 2 1], h.covs(:, :, 2:3))), 'field covs', 'state 1'
    };
callers = {@hmmsweep.score, 'score'; @hmmsweep.posteriors, 'posteriors'; @hmmsweep.decode, 'decode'};
for c = 1:size(cases, 1)
    for f = 1:size(callers, 1)
        try
            callers{f, 1}(cases{c, 1}, randn(4, 2));
            error('test_layouts:noError', 'case %d raised no error', c);
        catch err
            assert(strcmp(err.identifier, ['hmmsweep:' callers{f, 2} ':invalidModel']), ...
                   sprintf('case %d: %s: %s', c, err.identifier, err.message));
            assert(~isempty(strfind(err.message, cases{c, 2})) && ~isempty(strfind(err.message, cases{c, 3})), ...
                   sprintf('case %d: %s', c, err.message));
        end
    end
end
try
    hmmsweep.sample(cases{1, 1}, 10, 1);
    error('test_layouts:noError', 'sample took means D-by-K');
catch err
    assert(strcmp(err.identifier, 'hmmsweep:sample:invalidModel') && ~isempty(strfind(err.message, 'field means')), ...
           err.message);
end
end
