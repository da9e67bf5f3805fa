function tests = test_concatenated
%TEST_CONCATENATED Option 'lengths': one matrix of sequences one after the other.
tests = {@lengths_cut_as_the_cell_does, @bad_lengths_are_refused, ...
         @more_parameters_than_values_warn};
end

function h = model()
h = struct('prior', [0.6 0.4], 'A', [0.9 0.1; 0.2 0.8], 'means', [0 0; 3 1], ...
           'covs', cat(3, [1 0.2; 0.2 0.5], 0.7 * eye(2)));
end

function lengths_cut_as_the_cell_does
% Every function gives with X concatenated and its lengths what it gives
% with the cell of the same sequences.
lengths = [50 1 60 40];
X = hmmsweep.sample(model(), lengths, 3);
Xcat = cat(1, X{:});
calls = {@hmmsweep.score, 2; @hmmsweep.posteriors, 2; @hmmsweep.decode, 2};
for c = 1:size(calls, 1)
    n = calls{c, 2};
    cut = cell(1, n);
    whole = cell(1, n);
    [cut{:}] = calls{c, 1}(model(), Xcat, 'lengths', lengths);
    [whole{:}] = calls{c, 1}(model(), X);
    assert(isequal(cut, whole), func2str(calls{c, 1}));
end
% A struct of options as well; lengths as a column.
assert(isequal(hmmsweep.score(model(), Xcat, struct('lengths', lengths')), hmmsweep.score(model(), X)));
fitCut = hmmsweep.fit(Xcat, 2, 'restarts', 1, 'lengths', lengths);
fitCell = hmmsweep.fit(X, 2, 'restarts', 1);
assert(isequal(rmfield(fitCut, 'options'), rmfield(fitCell, 'options')));
assert(isequal(cellfun(@(g) size(g, 1), fitCut.gamma), lengths));
% Without lengths the matrix is one sequence: another likelihood.
assert(hmmsweep.score(model(), Xcat) ~= hmmsweep.score(model(), X));
end

function bad_lengths_are_refused
X = hmmsweep.sample(model(), [20 30], 1);
Xcat = cat(1, X{:});
cases = {
    {Xcat, 'lengths', [20 20]},     'sums to 40'
    {Xcat, 'lengths', [20 30.5]},   'whole numbers'
    {Xcat, 'lengths', [50 0]},      'whole numbers'
    {X, 'lengths', [20 30]},        'a cell of 2 sequences'
    };
callers = {@(a) hmmsweep.score(model(), a{:}), 'score'
           @(a) hmmsweep.posteriors(model(), a{:}), 'posteriors'
           @(a) hmmsweep.decode(model(), a{:}), 'decode'
           @(a) hmmsweep.fit(a{1}, 2, a{2:end}), 'fit'};
for c = 1:size(cases, 1)
    for f = 1:size(callers, 1)
        try
            callers{f, 1}(cases{c, 1});
            error('test_concatenated:noError', 'case %d of %s raised no error', c, callers{f, 2});
        catch err
            assert(strcmp(err.identifier, ['hmmsweep:' callers{f, 2} ':invalidOption']) ...
                   && ~isempty(strfind(err.message, 'lengths')) && ~isempty(strfind(err.message, cases{c, 2})), ...
                   sprintf('case %d of %s: %s: %s', c, callers{f, 2}, err.identifier, err.message));
        end
    end
end
end

function more_parameters_than_values_warn
% K = 2 in D = 2, full: 1 initial weight, 2 transitions, 4 means and 6
% covariance values are 13 free parameters; 6 steps hold 12 values, 7
% steps 14. With lengths passed where K goes, K = 40, 50, 60 on 150 steps
% in one dimension warn.
id = 'hmmsweep:fit:tooManyParameters';
rng(2);
X = randn(7, 2);
state = warning('off', 'hmmsweep:fit:notConverged');
cases = {X(1:6, :), 2, {}, true
         X, 2, {}, false
         X(1:6, :), 2, {'cov', 'diag'}, false
         randn(150, 1), [50 60 40], {}, true
         randn(150, 1), 2, {'lengths', [50 60 40]}, false};
for c = 1:size(cases, 1)
    lastwarn('');
    evalc('hmmsweep.fit(cases{c, 1}, cases{c, 2}, ''restarts'', 1, ''maxIter'', 3, ''W0'', eye(size(cases{c, 1}, 2)), cases{c, 3}{:});');
    [message, raised] = lastwarn();
    assert(strcmp(raised, id) == cases{c, 4}, sprintf('case %d: %s', c, message));
end
lastwarn('');
evalc('hmmsweep.fit(cases{4, 1}, cases{4, 2}, ''restarts'', 1, ''maxIter'', 3);');
message = lastwarn();
warning(state);
assert(~isempty(strfind(message, 'K = 40 (1679)')) && ~isempty(strfind(message, '150 values')), message);
end
