function tests = test_mutation
%TEST_MUTATION The users' layer under hostile calls: mutated valid calls of
%   every hmmsweep function (users_layer_mutations, a few hundred here;
%   make fuzz-mcode runs many) end in a result or in our identifier, never
%   in an error of the host's own or a NaN from finite inputs; and calls
%   that once ended in foreign errors or exhausted memory, each with the
%   outcome it must have.
tests = {@mutated_calls_keep_to_our_errors, @hostile_calls, @limits_cost_nothing};
end

function mutated_calls_keep_to_our_errors
% Two seeds, so that each run of the suite covers the operators on every
% fixture more than once.
for seed = [11 12]
    f = users_layer_mutations(200, seed);
    bad = [f.findings.class];
    lines = arrayfun(@(x) sprintf('%s %s after %s: %s %s', x.class, x.function, x.mutations, ...
                                  x.identifier, x.message), f.findings, 'UniformOutput', false);
    assert(isempty(bad), sprintf('seed %d:\n%s', seed, strjoin(lines, sprintf('\n'))));
    assert(sum(f.counts(:)) == 200 && all(sum(f.counts, 2) > 0), 'every function was called');
end
end

function hostile_calls
state = warning('off', 'all');
restore = onCleanup(@() warning(state)); %#ok<NASGU>
rng(7);
truth = struct('prior', [0.6 0.4], 'A', [0.9 0.1; 0.2 0.8], 'means', [0 0; 3 1], ...
               'covs', cat(3, eye(2), 0.5 * eye(2)));
X = hmmsweep.sample(truth, [20 15], 2);
fit = hmmsweep.fit(X, 2, 'restarts', 1);
heavy = truth;
heavy.A(1, 1) = 1e200;
groups = hmmsweep.cluster({fit, truth, fit}, 2, 'maxIter', 5);
far = X;
far{1}(3, 1) = 1e200;
outlier = [randn(30, 2); 1e200 0];
% {call, the identifier it ends in ('' for a result)}
table = {@() hmmsweep.fit(repmat([0 0; 1 1], 20, 1), 2), 'hmmsweep:fit:invalidData'; ...
         @() hmmsweep.fit(outlier, 2), 'hmmsweep:fit:invalidData'; ...
         @() hmmsweep.fit(outlier, 2, 'W0', eye(2)), 'hmmsweep:fit:invalidData'; ...
         @() hmmsweep.fit(X, 2, 'restarts', 2^31), 'hmmsweep:fit:invalidOption'; ...
         @() hmmsweep.fit(X, [1 2], 'restarts', 2^30 + 1), 'hmmsweep:fit:invalidOption'; ...
         @() hmmsweep.fit(X, 2, 'maxIter', 1e300), 'hmmsweep:fit:invalidOption'; ...
         @() hmmsweep.cluster({fit, truth}, 2, 'maxIter', 1e300), 'hmmsweep:cluster:invalidOption'; ...
         @() hmmsweep.cluster({fit, setfield(truth, 'means', [1e200 0; 3 1])}, 2), 'hmmsweep:cluster:invalidModel'; ...
         @() hmmsweep.sample(truth, 1e300), 'hmmsweep:sample:invalidLengths'; ...
         @() hmmsweep.sample(truth, [2^30 2^30]), 'hmmsweep:sample:invalidLengths'; ...
         @() hmmsweep.cluster({heavy, truth, fit}, 2, 'maxIter', 5), ''; ...
         @() hmmsweep.cluster({fit, truth}, 2, 'states', 2^31), 'hmmsweep:cluster:invalidOption'; ...
         @() hmmsweep.cluster({fit, truth}, 2, 'T', 2^31), 'hmmsweep:cluster:invalidOption'; ...
         @() hmmsweep.cluster({fit, truth}, 2, 'restarts', 2^31), 'hmmsweep:cluster:invalidOption'; ...
         @() hmmsweep.plot(rmfield(groups, 'objective'), 'visible', false), 'hmmsweep:plot:invalidGroups'; ...
         @() hmmsweep.plot(setfield(groups, 'L', cat(3, groups.L, groups.L)), 'visible', false), ...
             'hmmsweep:plot:invalidGroups'; ...
         @() hmmsweep.plot(setfield(groups, 'centres', {groups.centres{1}, {1}}), 'visible', false), ...
             'hmmsweep:plot:invalidGroups'; ...
         @() hmmsweep.plot(setfield(groups, 'converged', struct('a', 1)), 'visible', false), ...
             'hmmsweep:plot:invalidGroups'; ...
         @() hmmsweep.plot(setfield(groups, 'modelMeans', {'ab'; 'cd'; 'ef'}), 'visible', false), ...
             'hmmsweep:plot:invalidGroups'; ...
         @() hmmsweep.plot(truth, far, 'visible', false), 'hmmsweep:plot:invalidData'; ...
         @() hmmsweep.plot(setfield(fit, 'bound', 'ab'), X, 'visible', false), 'hmmsweep:plot:invalidModel'; ...
         @() hmmsweep.posteriors(truth, far), 'hmmsweep:posteriors:invalidData'};
for c = 1:size(table, 1)
    before = findall(0, 'type', 'figure');
    identifier = '';
    message = '';
    out = [];
    try
        out = table{c, 1}();
    catch err
        identifier = err.identifier;
        message = err.message;
    end
    delete(setdiff(findall(0, 'type', 'figure'), before));
    assert(strcmp(identifier, table{c, 2}), sprintf('case %d: "%s" (%s), not "%s"', c, identifier, ...
                                                   message, table{c, 2}));
    if c == 11
        % The record's weights are normalised: the heavy row is (1, 1e-201).
        assert(all(isfinite(out.L(:))) && isequal(size(out.assign), [3 1]), 'case 11');
    end
end
% A sequence of probability 0 in floating point: its log-likelihood -Inf.
[ll, llSeq] = hmmsweep.score(truth, far);
assert(ll == -Inf && llSeq(1) == -Inf && isfinite(llSeq(2)));
end

function limits_cost_nothing
% maxIter is a limit, not a size: 1.5e9 allocates nothing in proportion,
% checked in a process whose address space is capped at 4 GB (its two
% per-iteration records alone once took 24 GB).
if ~exist('OCTAVE_VERSION', 'builtin') || ~isunix()
    return;
end
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
root = fileparts(fileparts(which('hmmsweep.fit')));
% Each addpath puts its folder first: the modules' folders last, ahead
% of the folders of their help texts.
entries = {root, fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep'), fileparts(which('seqsweep')), ...
           fileparts(which('pairsweep'))};
entries = cellfun(@make_absolute_filename, entries, 'UniformOutput', false);
added = sprintf('addpath(''%s''); ', entries{:});
call = [added 'rng(1); X = {randn(40, 2), randn(30, 2) + 2}; ' ...
        'm = hmmsweep.fit(X, 2, ''restarts'', 2, ''maxIter'', 1.5e9); ' ...
        'g = hmmsweep.cluster({m, m}, 2, ''maxIter'', 1e9); ' ...
        'printf(''%d %d %d\n'', m.converged, numel(m.bound) == m.iterations, g.converged);'];
[status, text] = system(sprintf('ulimit -v 4000000; OPENBLAS_NUM_THREADS=1 %s --no-gui --norc --no-history --eval "%s" 2>&1', ...
                                octave, call));
assert(status == 0 && ~isempty(strfind(text, '1 1 1')), text);
end
