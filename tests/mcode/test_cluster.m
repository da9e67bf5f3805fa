function tests = test_cluster
%TEST_CLUSTER hmmsweep.cluster and hmmsweep.plot on models of known groups.
here = fileparts(mfilename('fullpath'));
addpath(fileparts(fileparts(here)));  % the project root: the hmmsweep package
tests = {@fitted_subjects_fall_into_their_groups, @records_of_mixed_state_counts, ...
         @a_state_without_weight_keeps_its_values, @scaled_weights_give_the_same_groups, ...
         @bad_calls_raise_their_identifiers, @stopping_at_maxIter_warns, ...
         @restarts_and_engines_give_the_same_groups, @plot_draws_both_pictures, ...
         @spherical_and_tied_centres, @the_form_follows_the_models, @nested_groups_come_back, ...
         @init_from_centres_or_assignments, @a_settled_assignment_ends_the_run, ...
         @a_far_model_is_no_group_of_its_own};
end

function h = group_model(g)
% Two groups of 2-state HMMs in 2-D: the states sit 4 apart, the groups'
% pairs of means 4 apart as well, and the groups' transitions differ.
means = {[0 0; 4 0], [0 4; 4 4]};
A = {[0.9 0.1; 0.1 0.9], [0.6 0.4; 0.4 0.6]};
h = struct('prior', [0.5 0.5], 'A', A{g}, 'means', means{g}, 'covs', cat(3, 0.5 * eye(2), 0.5 * eye(2)));
end

function records = subjects(perGroup, counts, seed)
% Records of subjects around the two group models: counts(g) states, the
% state means jittered, the extra states between the group's two.
saved = rng();
rng(seed);
records = cell(1, 2 * perGroup);
for g = 1:2
    base = group_model(g);
    K = counts(g);
    for s = 1:perGroup
        m = [base.means', repmat(mean(base.means, 1)' + [0; 1], 1, K - 2)] + 0.2 * randn(2, K);
        A = 0.8 * eye(K) + 0.2 * rand(K);
        emit = cell(1, K);
        for k = 1:K
            emit{k} = struct('centres', m(:, k)', 'covars', 0.3 + 0.3 * rand(1, 2), 'nin', 2);
        end
        records{(g - 1) * perGroup + s} = struct('A', bsxfun(@rdivide, A, sum(A, 2)), ...
                                                 'prior', ones(1, K) / K, 'emit', {emit});
    end
end
rng(saved);
end

function [records, truth] = nested(perGroup, seed)
% Group g (1, 2, 3) has states 1..g+1 of one set of 4 in 2-D, 3 apart:
% every state of a group is a state of the next. Means jittered, sticky
% transitions with noise, variances 0.8 to 1.2.
saved = rng();
rng(seed);
square = [0 3 0 3; 0 0 3 3];
records = cell(1, 3 * perGroup);
truth = kron((1:3)', ones(perGroup, 1));
for i = 1:3 * perGroup
    K = truth(i) + 1;
    m = square(:, 1:K) + 0.3 * randn(2, K);
    A = 0.9 * eye(K) + 0.1 * rand(K);
    emit = cell(1, K);
    for k = 1:K
        emit{k} = struct('centres', m(:, k)', 'covars', 0.8 + 0.4 * rand(1, 2), 'nin', 2);
    end
    records{i} = struct('A', bsxfun(@rdivide, A, sum(A, 2)), 'prior', ones(1, K) / K, 'emit', {emit});
end
rng(saved);
end

function yes = same_partition(assign, truth)
% The same groups up to the labels.
pairs = unique([assign(:), truth(:)], 'rows');
yes = size(pairs, 1) == numel(unique(truth)) && numel(unique(assign)) == numel(unique(truth));
end

function fitted_subjects_fall_into_their_groups
% Data of 6 subjects per group -> a fit per subject -> 2 groups.
fits = cell(1, 12);
truth = kron([1; 2], ones(6, 1));
for i = 1:12
    X = hmmsweep.sample(group_model(truth(i)), 40 * ones(1, 4), i);
    fits{i} = hmmsweep.fit(X, 2, 'restarts', 2);
end
for form = {'diag', 'full'}
    groups = hmmsweep.cluster(fits, 2, 'form', form{1}, 'states', 2);
    assert(same_partition(groups.assign, truth), sprintf('%s: groups %s', form{1}, mat2str(groups.assign')));
    assert(groups.converged && strcmp(groups.form, form{1}));
    drops = -diff(groups.objective);
    assert(all(drops <= 1e-9 * abs(groups.objective(2:end))), ...
           sprintf('%s: the objective fell by %g', form{1}, max(drops)));
    assert(isequal(size(groups.z), [12 2]) && max(abs(sum(groups.z, 2) - 1)) < 1e-12);
    assert(isequal(size(groups.L), [12 2]) && abs(sum(groups.weights) - 1) < 1e-12);
    % Each centre's state means lie near its group model's.
    for j = 1:2
        g = truth(find(groups.assign == j, 1));
        c = groups.centres{j};
        m = [c.emit{1}.centres(:), c.emit{2}.centres(:)];
        gap = min(max(sqrt(sum((m - group_model(g).means') .^ 2, 1))), ...
                  max(sqrt(sum((m(:, [2 1]) - group_model(g).means') .^ 2, 1))));
        assert(gap < 0.5, sprintf('%s: centre %d is %.2f from group %d', form{1}, j, gap, g));
        covars = c.emit{1}.covars;
        if strcmp(form{1}, 'full')
            assert(isequal(size(covars), [2 2]) && isequal(covars, covars'));
        else
            assert(isequal(size(covars), [1 2]));
        end
    end
end
end

function records_of_mixed_state_counts
% Group 1 has 2 states, group 2 has 3; the centres have the states asked
% for, merging or splitting states of the models that start them, and by
% default those of their members.
records = subjects(5, [2 3], 11);
truth = kron([1; 2], ones(5, 1));
cases = {'diag', 2; 'diag', 3; 'full', 2; 'full', 3; 'diag', []};
for c = 1:size(cases, 1)
    args = {'form', cases{c, 1}};
    if ~isempty(cases{c, 2})
        args = [args, {'states', cases{c, 2}}];
    end
    groups = hmmsweep.cluster(records, 2, args{:});
    assert(same_partition(groups.assign, truth), sprintf('case %d: groups %s', c, mat2str(groups.assign')));
    for j = 1:2
        K = cases{c, 2};
        if isempty(K)
            K = 1 + truth(find(groups.assign == j, 1));  % its members' count
        end
        h = groups.centres{j};
        assert(isequal(size(h.A), [K K]) && numel(h.prior) == K && numel(h.emit) == K, ...
               sprintf('case %d: centre %d has %d states', c, j, size(h.A, 1)));
        assert(max(abs(sum(h.A, 2) - 1)) < 1e-12 && abs(sum(h.prior) - 1) < 1e-12);
    end
    means = groups.modelMeans;
    assert(isequal(size(means{1}), [2 2]) && isequal(size(means{end}), [3 2]));
end
end

function a_state_without_weight_keeps_its_values
% State 2 is never reached (prior 0, no move into it): the centres' state 2
% gets no weight and keeps what it started with; nothing becomes NaN.
records = subjects(3, [2 2], 8);
truth = kron([1; 2], ones(3, 1));
for i = 1:numel(records)
    records{i}.prior = [1 0];
    records{i}.A = [1 0; 0.5 0.5];
end
for form = {'diag', 'full'}
    groups = hmmsweep.cluster(records, 2, 'form', form{1});
    assert(same_partition(groups.assign, truth) && groups.converged, form{1});
    for j = 1:2
        h = groups.centres{j};
        start = records{groups.init(j)};
        assert(isequal(h.A(2, :), start.A(2, :)) && isequal(h.emit{2}.centres, start.emit{2}.centres), ...
               sprintf('%s: centre %d changed its state without weight', form{1}, j));
        assert(all(isfinite(h.A(:))) && all(isfinite(h.emit{1}.centres)) && h.prior(2) == 0);
    end
end
end

function scaled_weights_give_the_same_groups
% The prior and the rows of A are weights: scaled, they give the groups,
% bounds and responsibilities of the same weights summing to 1, also when
% one row's sum is 1e300. A bound that is not finite (a mean of 1e200,
% whose square overflows) is refused, not passed on as NaN.
h = struct('prior', [.5 .5], 'A', [.9 .1; .1 .9], 'means', [0; 3], 'covs', cat(3, 1, 1));
ms = {h, h, h, h};
ms{2}.means = [1; 4];
ms{3}.means = [10; 14];
ms{4}.means = [11; 15];
huge = [1e300 1; .1 .9];
cases = {[9 1; 1 9], [5 5], [.9 .1; .1 .9], [.5 .5]
         huge, [.5 .5], bsxfun(@rdivide, huge, sum(huge, 2)), [.5 .5]
         [2 0; 3 1], [1 3], [1 0; .75 .25], [.25 .75]};
for form = {'diag', 'full'}
    for c = 1:size(cases, 1)
        scaled = ms;
        scaled{2}.A = cases{c, 1};
        scaled{2}.prior = cases{c, 2};
        unit = ms;
        unit{2}.A = cases{c, 3};
        unit{2}.prior = cases{c, 4};
        a = hmmsweep.cluster(scaled, 2, 'form', form{1});
        b = hmmsweep.cluster(unit, 2, 'form', form{1});
        what = sprintf('%s, case %d', form{1}, c);
        assert(all(isfinite(a.L(:))) && all(isfinite(a.z(:))), [what ': not finite']);
        assert(isequal(a.assign, b.assign) && isequal(a.L, b.L) && isequal(a.z, b.z) ...
               && isequal(a.objective, b.objective), [what ': groups ' mat2str(a.assign')]);
    end
    groups = hmmsweep.cluster(ms, 2, 'form', form{1});
    assert(isequal(groups.assign, [1; 1; 2; 2]), form{1});
    far = ms;
    far{2}.means = [1e200; 4];
    expect_error(@() hmmsweep.cluster(far, 2, 'form', form{1}), 'hmmsweep:cluster:invalidModel');
end
end

function bad_calls_raise_their_identifiers
records = subjects(3, [2 2], 5);
negative = records{2};
negative.A(1, 2) = -0.1;
threeD = records{3};
for k = 1:2
    threeD.emit{k}.centres = [threeD.emit{k}.centres 0];
    threeD.emit{k}.covars = [threeD.emit{k}.covars 1];
    threeD.emit{k}.nin = 3;
end
notPD = records{1};
notPD.emit{1}.covars = [1 2; 2 1];
c = 'hmmsweep:cluster:';
cases = {
    @() hmmsweep.cluster(records, 2, 'restart', 2),          [c 'unknownOption']
    @() hmmsweep.cluster(records, 2, struct('bogus', 1)),    [c 'unknownOption']
    @() hmmsweep.cluster(records, 2, 'form', 'blocks'),      [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'T', 0),                [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'Nv', -1),              [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'restarts', 1.5),       [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'verbose', 'yes'),      [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'engine', 'many'),      [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'maxIter'),             [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'init', ones(6, 1)),    [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'init', [1 2 3 1 2 3]), [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'init', [1 2 1 2]),     [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'init', records(1)),    [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'init', {records{1}, threeD}), [c 'invalidOption']
    @() hmmsweep.cluster(records, 2, 'init', {records{1}, 42}),     [c 'invalidOption']
    @() hmmsweep.cluster({}, 1),                             [c 'invalidModel']
    @() hmmsweep.cluster({records{1}, 42}, 1),               [c 'invalidModel']
    @() hmmsweep.cluster([records, {negative}], 2),          [c 'invalidModel']
    @() hmmsweep.cluster([records, {notPD}], 2),             [c 'invalidModel']
    @() hmmsweep.cluster([records, {threeD}], 2),            [c 'invalidModel']
    @() hmmsweep.cluster(records, 0),                        [c 'invalidG']
    @() hmmsweep.cluster(records, 7),                        [c 'invalidG']
    @() hmmsweep.cluster(records, 1.5),                      [c 'invalidG']
    @() hmmsweep.cluster(records, 'two'),                    [c 'invalidG']
    @() hmmsweep.cluster(records),                           [c 'invalidG']
    @() hmmsweep.plot(records{1}, {zeros(5, 3)}),            'hmmsweep:plot:invalidData'
    @() hmmsweep.plot(42, {zeros(5, 2)}),                    'hmmsweep:plot:invalidModel'
    @() hmmsweep.plot(records{1}, {zeros(5, 2)}, 'size', 3), 'hmmsweep:plot:unknownOption'
    };
for k = 1:size(cases, 1)
    try
        cases{k, 1}();
        error('test_cluster:noError', 'case %d (%s) raised no error', k, func2str(cases{k, 1}));
    catch err
        assert(strcmp(err.identifier, cases{k, 2}), ...
               sprintf('case %d (%s): %s: %s', k, func2str(cases{k, 1}), err.identifier, err.message));
        if ~isempty(strfind(cases{k, 2}, 'cluster:')) && ~isempty(strfind(cases{k, 2}, 'Option'))
            assert(~isempty(strfind(err.message, 'valid options: form, states, T, Nv')), err.message);
        end
    end
end
% The messages name what is wrong.
messages = {@() hmmsweep.cluster(records, 2, 'Nv', -1), 'Nv'
            @() hmmsweep.cluster([records, {threeD}], 2), 'model 7 has dimension 3'
            @() hmmsweep.cluster([records, {negative}], 2), 'model 7'};
for k = 1:size(messages, 1)
    try
        messages{k, 1}();
    catch err
        assert(~isempty(strfind(err.message, messages{k, 2})), err.message);
    end
end
end

function stopping_at_maxIter_warns
records = subjects(3, [2 2], 6);
id = 'hmmsweep:cluster:notConverged';
state = warning('query', id);
warning('on', id);
lastwarn('');
evalc('stalled = hmmsweep.cluster(records, 2, ''maxIter'', 1, ''restarts'', 2);');
[message, raised] = lastwarn();
lastwarn('');
evalc('done = hmmsweep.cluster(records, 2);');
[~, quiet] = lastwarn();
warning(state.state, id);
assert(strcmp(raised, id) && ~stalled.converged && stalled.iterations == 1, sprintf('warning %s', raised));
assert(~isempty(strfind(message, '2 of 2 restarts')), message);
assert(isempty(quiet) && done.converged, 'a converged clustering warned');
end

function restarts_and_engines_give_the_same_groups
records = subjects(4, [2 3], 9);
plain = hmmsweep.cluster(records, 2, 'states', 2, 'restarts', 3, 'form', 'full');
s = plain.selection;
assert(isequal([s.restart], 1:3) && plain.objective(end) == max([s.objective]));
truth = kron([1; 2], ones(4, 1));
assert(isequal(sort(truth(s(1).init))', [1 2]) && ~isequal(s(1).init, s(2).init), ...
       'restart 1 did not start from one medoid per group, or the restarts started alike');
text = evalc('again = hmmsweep.cluster(records, 2, ''states'', 2, ''restarts'', 3, ''form'', ''full'', ''verbose'', true);');
lines = regexp(strtrim(text), '\n', 'split');
assert(numel(lines) == 3 && ~isempty(regexp(lines{3}, 'restart 3: \d+ iterations, objective -?[\d.]+, [\d.]+ s', 'once')), ...
       text);
one = hmmsweep.cluster(records, 2, 'states', 2);
engines = {struct('engine', 'serial', 'threshold', 0)};
if exist('OCTAVE_VERSION', 'builtin')
    try
        pkg('load', 'parallel');
        engines{end + 1} = struct('workers', 2, 'threshold', 0);
    catch
        fprintf('  (test_cluster: no parallel package: local workers not checked)\n');
    end
end
same = @(a, b) isequal(rmfield(a, 'selection'), rmfield(b, 'selection')) && ...
               isequal(rmfield(a.selection, 'seconds'), rmfield(b.selection, 'seconds'));
assert(same(plain, again));
for e = 1:numel(engines)
    % Three restarts run on the engine; one restart splits its pairsweep calls.
    there = hmmsweep.cluster(records, 2, 'states', 2, 'restarts', 3, 'form', 'full', 'engine', engines{e});
    assert(same(plain, there), sprintf('engine %d: the restarts differ', e));
    split = hmmsweep.cluster(records, 2, 'states', 2, 'engine', engines{e});
    assert(same(one, split), sprintf('engine %d: the split calls differ', e));
end
end

function plot_draws_both_pictures
records = subjects(3, [2 2], 4);
groups = hmmsweep.cluster(records, 2);
X = hmmsweep.sample(group_model(1), [30 20], 2);
fit = hmmsweep.fit(X, 2, 'restarts', 1);
one = hmmsweep.sample(struct('prior', [1 0], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], ...
                             'covs', cat(3, 1, 1)), 40, 3);
state = warning('off', 'Octave:gnuplot-graphics');
calls = {@() hmmsweep.plot(groups, 'visible', false), @() hmmsweep.plot(fit, X, 'visible', false), ...
         @() hmmsweep.plot(records{1}, X{1}, 'visible', false), ...
         @() hmmsweep.plot(struct('prior', [1 0], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], ...
                                  'covs', cat(3, 1, 1)), one, 'visible', false)};
for k = 1:numel(calls)
    fig = calls{k}();
    ok = ishghandle(fig) && strcmp(get(fig, 'type'), 'figure') && numel(findobj(fig, 'type', 'axes')) >= 2;
    close(fig);
    assert(ok, sprintf('call %d drew no figure with its panels', k));
end
fig = figure('visible', 'off');
drawn = hmmsweep.plot(groups, 'figure', fig);
ok = isequal(drawn, fig);
close(fig);
warning(state);
assert(ok, 'the figure given was not the one drawn into');
end

function spherical_and_tied_centres
% 'spherical': every centre state's D variances equal; 'tied': a
% centre's states share one covariance. Both recover the groups and the
% objective does not decrease.
records = subjects(5, [2 2], 11);
truth = kron([1; 2], ones(5, 1));
for form = {'spherical', 'tied'}
    groups = hmmsweep.cluster(records, 2, 'form', form{1});
    assert(same_partition(groups.assign, truth) && strcmp(groups.form, form{1}), form{1});
    drops = -diff(groups.objective);
    assert(all(drops <= 1e-9 * abs(groups.objective(2:end))), sprintf('%s: objective fell by %g', form{1}, max(drops)));
    for j = 1:2
        e = groups.centres{j}.emit;
        if strcmp(form{1}, 'spherical')
            assert(all(cellfun(@(s) isequal(size(s.covars), [1 2]) && s.covars(1) == s.covars(2), e)));
        else
            assert(isequal(size(e{1}.covars), [2 2]) && isequal(e{1}.covars, e{2}.covars));
        end
    end
end
end

function the_form_follows_the_models
% Two groups whose states share their means and differ only in the
% orientation of their covariances (variances 2 and 0.2 along +45 or -45
% degrees): records with those matrices are clustered as full by default
% and come back; the same models as variances only are diagonal records,
% clustered as diag; fits of one form are clustered in that form.
rot = @(deg) [cosd(deg) -sind(deg); sind(deg) cosd(deg)];
records = cell(1, 8);
diagonal = cell(1, 8);
truth = kron([1; 2], ones(4, 1));
for i = 1:8
    R = rot(90 * truth(i) - 135);
    C = R * diag([2 0.2]) * R';
    m = [0 0; 5 0] + 0.1 * [cos(i) sin(i); sin(2 * i) cos(3 * i)];
    emit = {struct('centres', m(1, :), 'covars', C, 'nin', 2), struct('centres', m(2, :), 'covars', C, 'nin', 2)};
    records{i} = struct('A', [0.9 0.1; 0.1 0.9], 'prior', [0.5 0.5], 'emit', {emit});
    for k = 1:2
        emit{k}.covars = diag(C)';
    end
    diagonal{i} = struct('A', [0.9 0.1; 0.1 0.9], 'prior', [0.5 0.5], 'emit', {emit});
end
groups = hmmsweep.cluster(records, 2);
assert(strcmp(groups.form, 'full') && same_partition(groups.assign, truth), mat2str(groups.assign'));
plain = hmmsweep.cluster(diagonal, 2);
assert(strcmp(plain.form, 'diag'));
X = hmmsweep.sample(group_model(1), [30 30], 1);
fits = {hmmsweep.fit(X, 2, 'restarts', 1, 'cov', 'spherical'), hmmsweep.fit(X, 2, 'restarts', 1, 'cov', 'spherical')};
spherical = hmmsweep.cluster(fits, 1);
assert(strcmp(spherical.form, 'spherical'));
end

function nested_groups_come_back
% Groups with 2, 3 and 4 states, each group's states a subset of the
% next's: by default every centre takes its members' state count and the
% groups come back; started from the true groups they stay.
[records, truth] = nested(5, 1);
groups = hmmsweep.cluster(records, 3);
assert(same_partition(groups.assign, truth), mat2str(groups.assign'));
for j = 1:3
    g = truth(find(groups.assign == j, 1));
    assert(size(groups.centres{j}.A, 1) == g + 1, sprintf('centre %d of group %d: %d states', j, g, ...
           size(groups.centres{j}.A, 1)));
end
started = hmmsweep.cluster(records, 3, 'init', truth);
assert(isequal(started.assign, truth) && isequal(truth(started.init)', 1:3), mat2str(started.assign'));
end

function init_from_centres_or_assignments
% Given assignments are the first responsibilities: the first objective
% is their bound sum_i log w(g_i) + Nv L(i, g_i), with w = 1/G. Given
% centres are the first centres: the first bounds are pairsweep's of the
% models under them.
records = subjects(4, [2 2], 3);
truth = kron([1; 2], ones(4, 1));
state = warning('off', 'hmmsweep:cluster:notConverged');
one = hmmsweep.cluster(records, 2, 'init', truth, 'maxIter', 1);
picked = sub2ind(size(one.L), (1:8)', truth);
assert(abs(one.objective(1) - sum(log(1 / 2) + 10 * one.L(picked))) <= 1e-12 * abs(one.objective(1)));
assert(isequal(one.z, double(bsxfun(@eq, truth, 1:2))) && isequal(one.init, [1 5]));
centres = {records{2}, records{7}};
first = hmmsweep.cluster(records, 2, 'init', centres, 'maxIter', 1);
warning(state);
[L, ~, ~, ~, ~, ~] = pairsweep(records, centres, 10, 1, 2, 2);
assert(max(abs(first.L(:) - L(:))) <= 1e-12 * max(abs(L(:))) && isequal(first.init, [0 0]), ...
       mat2str([first.L, L], 6));
groups = hmmsweep.cluster(records, 2, 'init', centres);
assert(same_partition(groups.assign, truth) && groups.converged);
end

function a_settled_assignment_ends_the_run
% Centres with more states than their members: the duplicate states drift
% apart and the objective creeps up (still by more than 1e-12 of itself
% per iteration after 500 iterations) while the groups stay put. The run
% ends once no responsibility has moved by 1e-4 for 10 iterations, with
% the groups of the run that went on; tol 0 runs every iteration.
[records, truth] = nested(5, 2);
state = warning('off', 'hmmsweep:cluster:notConverged');
creeping = hmmsweep.cluster(records, 3, 'states', 4, 'tol', 0, 'maxIter', 500);
warning(state);
o = creeping.objective;
assert(numel(o) == 500 && ~creeping.converged && abs(o(end) - o(end - 1)) > 1e-12 * abs(o(end)));
groups = hmmsweep.cluster(records, 3, 'states', 4);
assert(groups.converged && groups.iterations < 50 && isequal(groups.assign, creeping.assign), ...
       sprintf('%d iterations', groups.iterations));
end

function a_far_model_is_no_group_of_its_own
% Two groups of 6 that differ only in their transitions (sticky or
% uniform, the same two states) and one fit of the sticky group that
% merged its two states into one broad state: the bound charges it
% heavily under every narrow centre, so it is the model farthest from all
% others (computed here from pairsweep's bounds) and a start that takes
% the farthest model as a medoid gives it a group of its own, the two real
% groups sharing the other. With each model's divergence capped at the
% median of all pairs', the start takes one medoid per real group and the
% broad fit joins the sticky group.
saved = rng();
rng(4);
A = {[0.9 0.1; 0.1 0.9], [0.5 0.5; 0.5 0.5]};
records = cell(1, 13);
for i = 1:12
    g = 1 + (i > 6);
    m = [0 4; 0 0] + 0.2 * randn(2, 2);
    emit = {struct('centres', m(:, 1)', 'covars', [0.5 0.5], 'nin', 2), ...
            struct('centres', m(:, 2)', 'covars', [0.5 0.5], 'nin', 2)};
    Ai = A{g} + 0.05 * rand(2);
    records{i} = struct('A', bsxfun(@rdivide, Ai, sum(Ai, 2)), 'prior', [0.5 0.5], 'emit', {emit});
end
rng(saved);
records{13} = struct('A', 1, 'prior', 1, 'emit', {{struct('centres', [2 0], 'covars', [4.5 0.5], 'nin', 2)}});
truth = [ones(6, 1); 2 * ones(6, 1); 1];
% The premise: model 13 is the farthest from its nearest model.
[L, ~, ~, ~, ~, ~] = pairsweep(records, records, 10, 1, 2, 2);
d = bsxfun(@minus, diag(L), L);
d = d + d';
d(logical(eye(13))) = Inf;
[~, far] = max(min(d, [], 2));
assert(far == 13);
groups = hmmsweep.cluster(records, 2);
assert(~any(groups.init == 13) && isequal(sort(truth(groups.init))', [1 2]), mat2str(groups.init));
assert(same_partition(groups.assign, truth), mat2str(groups.assign'));
end
