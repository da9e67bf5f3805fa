function figures = users_layer_mutations(count, seed, verbose, trace)
%USERS_LAYER_MUTATIONS Mutated valid calls of every hmmsweep function, and what became of them.
%   figures = users_layer_mutations(count, seed) makes count calls: each a
%   valid call of one hmmsweep function (the fixtures below), changed by
%   one to three mutation operators drawn with a generator seeded by seed
%   (the same on every host). Each call ends in one class:
%     ok        it returned, and no output holds a NaN unless an input did
%     refused   an error with an hmmsweep:* or a module identifier
%     arity     Octave's or MATLAB's own "called with too many inputs or
%               outputs"
%     foreign   any other error (an identifier not ours, or none)
%     nan       it returned a NaN from inputs that hold none
%   figures has fields calls, classes (the class names), counts (functions
%   by classes), functions (their names), seconds, and findings: a struct
%   array (function, mutations, class, identifier, message) of the calls
%   of class foreign or nan, the first 20. users_layer_mutations(..., true)
%   prints the table; users_layer_mutations(..., verbose, file) writes
%   each call's number, function and mutations to file before it runs (so
%   that the call a watchdog stopped is known). Run by test_mutation (a
%   few hundred calls) and by make fuzz-mcode (many).
%
%   Counts in the fixtures stay small, and the values that the operators
%   put in are either small or beyond what a size can be (2^31 and more),
%   so that a call that is accepted is also quick; the limits (maxIter)
%   alone get values as large as 1.5e9, which must cost nothing.

if nargin < 3
    verbose = false;
end
if nargin < 4
    trace = '';
end
started = tic;
% Relative path entries would break while the calls run in a scratch
% folder (where batch folders given by relative names land).
back = pwd();
saved = path();
entries = strsplit(saved, pathsep);
for k = 1:numel(entries)
    if ~isempty(entries{k}) && ~strcmp(entries{k}, '.') && entries{k}(1) ~= filesep
        entries{k} = fullfile(back, entries{k});
    end
end
path(strjoin(entries, pathsep));
if ~isempty(trace) && trace(1) ~= filesep
    trace = fullfile(back, trace);
end
work = tempname();
mkdir(work);
cleanup = onCleanup(@() restore(back, saved, work)); %#ok<NASGU>
cd(work);
warnings = warning('off', 'all');
quiet = onCleanup(@() warning(warnings)); %#ok<NASGU>

calls = fixtures(work);
ops = operators();
classes = {'ok', 'refused', 'arity', 'foreign', 'nan'};
functions = unique(calls(:, 1))';
counts = zeros(numel(functions), numel(classes));
findings = struct('function', {}, 'mutations', {}, 'class', {}, 'identifier', {}, 'message', {});
state = mod(seed, 2147483646) + 1;
for c = 1:count
    [state, which] = draw(state, size(calls, 1));
    [name, fn, args, outputs] = calls{which, :};
    [state, n] = draw(state, 3);
    done = cell(1, n);
    for m = 1:n
        [state, k] = draw(state, size(ops, 1));
        [state, args, what] = ops{k, 2}(state, args);
        done{m} = [ops{k, 1} ' ' what];
    end
    if ~isempty(trace)
        fid = fopen(trace, 'w');
        fprintf(fid, 'call %d: %s after %s\n', c, name, strjoin(done, '; '));
        fclose(fid);
    end
    [class, identifier, message] = run_one(fn, args, outputs);
    f = find(strcmp(name, functions));
    counts(f, strcmp(class, classes)) = counts(f, strcmp(class, classes)) + 1;
    if any(strcmp(class, {'foreign', 'nan'})) && numel(findings) < 60
        findings(end + 1) = struct('function', name, 'mutations', strjoin(done, '; '), ...
                                   'class', class, 'identifier', identifier, 'message', message); %#ok<AGROW>
    end
    if strcmp(name, 'batch') && mod(c, 50) == 0
        clear_batches(work);
    end
end
figures = struct('calls', count, 'classes', {classes}, 'functions', {functions}, 'counts', counts, ...
                 'seconds', toc(started), 'findings', findings);
if verbose
    fprintf('%d mutated calls in %.1f s (seed %d)\n', count, figures.seconds, seed);
    fprintf('%-12s', 'function', classes{:});
    fprintf('\n');
    for f = 1:numel(functions)
        fprintf('%-12s', functions{f});
        fprintf('%-12d', counts(f, :));
        fprintf('\n');
    end
    fprintf('%-12s', 'all');
    fprintf('%-12d', sum(counts, 1));
    fprintf('\n');
    for k = 1:numel(findings)
        fprintf('%s %s after %s: %s %s\n', findings(k).class, findings(k).function, ...
                findings(k).mutations, findings(k).identifier, findings(k).message);
    end
end
end

% ---------------------------------------------------------------------------
% The valid calls: the one table that follows the functions' inputs.

function calls = fixtures(work)
rng(5);
truth = struct('prior', [0.6 0.4], 'A', [0.9 0.1; 0.2 0.8], 'means', [0 0; 3 1], ...
               'covs', cat(3, eye(2), 0.5 * eye(2)));
X = hmmsweep.sample(truth, [12 9 15], 3);
model = hmmsweep.fit(X, 2, 'restarts', 1, 'maxIter', 15);
diagonal = hmmsweep.fit(X, 1:2, 'restarts', 1, 'maxIter', 10, 'cov', 'diag');
record = struct('A', truth.A, 'prior', truth.prior, ...
                'emit', {{struct('centres', [0 0], 'covars', [1 1], 'nin', 2), ...
                          struct('centres', [3 1], 'covars', 0.5 * eye(2), 'nin', 2)}});
models = {model, diagonal, record, truth};
groups = hmmsweep.cluster(models, 2, 'maxIter', 5);
held = fullfile(work, 'held');
hmmsweep.batch(held, 'max', {{[1 5 2]}, {[7 3]}});
ok = hmmsweep.task(held, 1); %#ok<NASGU>
fresh = @() tempname(work);
x = {[0.1 0.2; 0.3 0.4; 0.5 0.6], [1 2; 3 4]};
seq = {x, 2, 2, 2, 3, [0 1; 0 1], cat(3, eye(2), eye(2)), [2; 3], [1; 1], [0 0], 1.8, [0.5 0.5], ...
       [0.9 0.1; 0.2 0.8]};
% {function, handle, inputs, outputs}
calls = {'fit', @hmmsweep.fit, {X, 2, 'restarts', 1, 'maxIter', 8}, 1; ...
         'fit', @hmmsweep.fit, {X{1}, [1 2], 'restarts', 2, 'maxIter', 5, 'cov', 'diag', 'alpha0', 2}, 1; ...
         'cluster', @hmmsweep.cluster, {models, 2, 'maxIter', 4}, 1; ...
         'cluster', @hmmsweep.cluster, {models(1:3), 2, 'form', 'full', 'restarts', 2, 'maxIter', 3, 'states', 3}, 1; ...
         'decode', @hmmsweep.decode, {model, X}, 2; ...
         'decode', @hmmsweep.decode, {record, X{2}}, 2; ...
         'posteriors', @hmmsweep.posteriors, {model, X}, 1; ...
         'posteriors', @hmmsweep.posteriors, {diagonal, X{1}}, 1; ...
         'score', @hmmsweep.score, {model, X}, 2; ...
         'score', @hmmsweep.score, {truth, X{3}}, 2; ...
         'sample', @hmmsweep.sample, {model, [5 3], 2}, 2; ...
         'sample', @hmmsweep.sample, {record, 4}, 2; ...
         'plot', @hmmsweep.plot, {model, X, 'visible', false}, 1; ...
         'plot', @hmmsweep.plot, {groups, 'visible', false}, 1; ...
         'batch', @(varargin) hmmsweep.batch(fresh(), varargin{:}), {'max', {{[1 5 2]}, {[7 3]}}, 'outputs', 2}, 1; ...
         'batch', @(varargin) hmmsweep.batch(fresh(), varargin{:}), [{'seqsweep', 2}, seq], 1; ...
         'batch', @hmmsweep.batch, {held}, 1; ...
         'task', @hmmsweep.task, {held, 2}, 1; ...
         'collect', @hmmsweep.collect, {held}, 1; ...
         'slurm', @hmmsweep.slurm, {held, 'time', 30, 'name', 'mutated'}, 2};
end

% ---------------------------------------------------------------------------
% Mutation operators: {name, handle}; each takes (state, args) and returns
% (state, args, what it did).

function ops = operators()
ops = {'replace', @op_replace; 'drop', @op_drop; 'append', @op_append; 'field', @op_field; ...
       'unfield', @op_unfield; 'element', @op_element; 'shape', @op_shape; 'class', @op_class; ...
       'item', @op_item; 'limit', @op_limit; 'option', @op_option};
end

function [state, args, what] = op_replace(state, args)
[state, k] = draw(state, max(numel(args), 1));
[state, v] = pool_value(state);
args{k} = v;
what = sprintf('%d', k);
end

function [state, args, what] = op_drop(state, args)
what = '';
if isempty(args)
    return;
end
[state, k] = draw(state, numel(args));
args(k) = [];
what = sprintf('%d', k);
end

function [state, args, what] = op_append(state, args)
[state, v] = pool_value(state);
args{end + 1} = v;
what = '';
end

function [state, args, what] = op_field(state, args)
% A field of a struct (or of a struct in a cell) set to a pool value.
[state, k, path] = find_struct(state, args);
what = '';
if isempty(k)
    return;
end
s = get_at(args{k}, path);
names = fieldnames(s);
if isempty(names)
    return;
end
[state, f] = draw(state, numel(names));
[state, v] = pool_value(state);
[state, e] = draw(state, numel(s));
s(e).(names{f}) = v;
args{k} = set_at(args{k}, path, s);
what = sprintf('%d.%s', k, names{f});
end

function [state, args, what] = op_unfield(state, args)
[state, k, path] = find_struct(state, args);
what = '';
if isempty(k)
    return;
end
s = get_at(args{k}, path);
names = fieldnames(s);
if isempty(names)
    return;
end
[state, f] = draw(state, numel(names));
args{k} = set_at(args{k}, path, rmfield(s, names{f}));
what = sprintf('%d.%s', k, names{f});
end

function [state, args, what] = op_element(state, args)
% One element of a numeric value (an argument, or in a cell or a struct)
% set to an edge value.
edges = {NaN, Inf, -Inf, 1e200, -1e200, 1e-300, 0, -0, -1, 2^31, 1e300};
[state, k, path] = find_numeric(state, args);
what = '';
if isempty(k)
    return;
end
v = get_at(args{k}, path);
[state, e] = draw(state, numel(edges));
[state, at] = draw(state, numel(v));
v = double(v);
v(at) = edges{e};
args{k} = set_at(args{k}, path, v);
what = sprintf('%d %s', k, num2str(edges{e}));
end

function [state, args, what] = op_shape(state, args)
[state, k, path] = find_numeric(state, args);
what = '';
if isempty(k)
    return;
end
v = get_at(args{k}, path);
[state, s] = draw(state, 5);
switch s
    case 1
        v = permute(v, [2 1 3:ndims(v)]);
        what = 'transposed';
    case 2
        v = reshape(v, [1 1 numel(v)]);
        what = 'as 1-by-1-by-n';
    case 3
        v = v([]);
        what = 'emptied';
    case 4
        v = [v, v];
        what = 'doubled';
    case 5
        v = v(1:ceil(end / 2));
        what = 'halved';
end
args{k} = set_at(args{k}, path, v);
what = sprintf('%d %s', k, what);
end

function [state, args, what] = op_class(state, args)
[state, k, path] = find_numeric(state, args);
what = '';
if isempty(k)
    return;
end
v = get_at(args{k}, path);
makers = {@single, @int32, @logical, @(v) complex(double(v), 0), @sparse, @(v) {v}, @num2str};
names = {'single', 'int32', 'logical', 'complex', 'sparse', 'cell', 'text'};
[state, m] = draw(state, numel(makers));
try
    v = makers{m}(v);
catch
    return;  % sparse of an N-D array, logical of a NaN
end
args{k} = set_at(args{k}, path, v);
what = sprintf('%d %s', k, names{m});
end

function [state, args, what] = op_item(state, args)
% An element of a cell argument replaced, or removed.
what = '';
cells = find(cellfun('isclass', args, 'cell') & ~cellfun('isempty', args));
if isempty(cells)
    return;
end
[state, c] = draw(state, numel(cells));
k = cells(c);
[state, e] = draw(state, numel(args{k}));
[state, how] = draw(state, 2);
if how == 1
    [state, v] = pool_value(state);
    args{k}{e} = v;
    what = sprintf('%d{%d}', k, e);
else
    args{k}(e) = [];
    what = sprintf('%d{%d} removed', k, e);
end
end

function [state, args, what] = op_limit(state, args)
% A limit or count option: a limit as large as 1.5e9, which must cost
% nothing; a count beyond what can be indexed, which must be refused.
limits = {'maxIter'};
countNames = {'restarts', 'states', 'T', 'Nv', 'seed', 'time', 'tasks'};
huge = {2^31, 1e10, flintmax, 2 * flintmax, 1e300};
names = [limits, countNames];
[state, n] = draw(state, numel(names));
if n <= numel(limits)
    values = [{1e9, 1.5e9}, huge];
else
    values = huge;
end
[state, v] = draw(state, numel(values));
hit = find(strcmp(args(1:end - 1), names{n}), 1);
if isempty(hit)
    args = [args, {names{n}, values{v}}];
else
    args{hit + 1} = values{v};
end
what = sprintf('%s %g', names{n}, values{v});
end

function [state, args, what] = op_option(state, args)
% An option name that exists in some function, with a pool value (not
% tol: 0 with a large maxIter is a long run, not a fault).
names = {'maxIter', 'restarts', 'cov', 'form', 'states', 'nu0', 'W0', 'm0', 'engine', ...
         'visible', 'figure', 'outputs', 'update', 'replace', 'path', 'cut', 'minVar', 'verbose'};
[state, n] = draw(state, numel(names));
[state, v] = pool_value(state);
args = [args, {names{n}, v}];
what = names{n};
end

% ---------------------------------------------------------------------------
% Helpers

function [state, k, path] = find_struct(state, args)
% A struct among the arguments, or in a cell argument, or in a field.
[state, k, path] = find_value(state, args, @isstruct);
end

function [state, k, path] = find_numeric(state, args)
[state, k, path] = find_value(state, args, @(v) isnumeric(v) && ~isempty(v));
end

function [state, k, path] = find_value(state, args, test)
% Every place (argument k, then path: a list of cell indices and field
% names) whose value passes test, one drawn.
places = cell(0, 2);
for a = 1:numel(args)
    places = [places; collect_places(args{a}, a, {}, test, 0)]; %#ok<AGROW>
end
k = [];
path = {};
if isempty(places)
    return;
end
[state, p] = draw(state, size(places, 1));
k = places{p, 1};
path = places{p, 2};
end

function places = collect_places(v, a, path, test, depth)
places = cell(0, 2);
if test(v)
    places(end + 1, :) = {a, path};
end
if depth >= 3
    return;
end
if iscell(v)
    for e = 1:min(numel(v), 4)
        places = [places; collect_places(v{e}, a, [path, {e}], test, depth + 1)]; %#ok<AGROW>
    end
elseif isstruct(v) && isscalar(v)
    names = fieldnames(v);
    for f = 1:numel(names)
        places = [places; collect_places(v.(names{f}), a, [path, names(f)], test, depth + 1)]; %#ok<AGROW>
    end
end
end

function v = get_at(v, path)
for p = 1:numel(path)
    if ischar(path{p})
        v = v.(path{p});
    else
        v = v{path{p}};
    end
end
end

function v = set_at(v, path, value)
if isempty(path)
    v = value;
elseif ischar(path{1})
    v.(path{1}) = set_at(v.(path{1}), path(2:end), value);
else
    v{path{1}} = set_at(v{path{1}}, path(2:end), value);
end
end

function [state, k] = draw(state, n)
% Park-Miller generator: k uniform in 1..n, the same on every host.
state = mod(state * 16807, 2147483647);
k = 1 + mod(state, n);
end

function [state, v] = pool_value(state)
% Values of every class and shape; numbers either small or beyond any
% size (so that no accepted call is long).
pool = {[], zeros(0, 1), zeros(1, 0), zeros(2, 0, 3), sparse([0 2]), sparse(eye(2)), int32(2), ...
        single(2), true, 'ab', 'full', 'diag', {}, {1}, {'a', 2}, struct('a', 1), struct([]), ...
        NaN, Inf, -Inf, -1, 0, 1, 2, 3, 2.5, 2^31, -2^31 - 1, 1e10, 1e300, complex(1, 0), ...
        zeros(2, 2, 2), ones(3, 5), eye(2), [1 2], [1; 2], -0.5, 1e200, @sin};
[state, k] = draw(state, numel(pool));
v = pool{k};
end

function [class, identifier, message] = run_one(fn, args, outputs)
identifier = '';
message = '';
before = figures_open();
out = cell(1, outputs);
try
    % What a call prints (verbose options, a task's lines) is not shown.
    evalc('[out{:}] = fn(args{:});');
    class = 'ok';
    if has_nan(out, 0) && ~has_nan(args, 0)
        class = 'nan';
    end
catch err
    identifier = err.identifier;
    message = err.message;
    if ~isempty(regexp(identifier, '^(hmmsweep|seqsweep|pairsweep|MyToolbox):', 'once'))
        class = 'refused';
    elseif any(strcmp(identifier, {'Octave:invalid-fun-call', 'MATLAB:TooManyInputs', ...
                                   'MATLAB:TooManyOutputs', 'MATLAB:minrhs', 'MATLAB:maxlhs'}))
        class = 'arity';
    else
        class = 'foreign';
    end
end
opened = setdiff(figures_open(), before);
if ~isempty(opened)
    delete(opened);
end
end

function yes = has_nan(v, depth)
yes = false;
if depth > 4
    return;
end
if isnumeric(v)
    yes = any(isnan(v(:)));
elseif iscell(v)
    for e = 1:numel(v)
        if has_nan(v{e}, depth + 1)
            yes = true;
            return;
        end
    end
elseif isstruct(v)
    names = fieldnames(v);
    for e = 1:numel(v)
        for f = 1:numel(names)
            if has_nan(v(e).(names{f}), depth + 1)
                yes = true;
                return;
            end
        end
    end
end
end

function h = figures_open()
h = findall(0, 'type', 'figure');
h = h(:);
end

function clear_batches(work)
listing = dir(fullfile(work, 'oct-*'));
listing = [listing; dir(fullfile(work, 'tp*'))];
for k = 1:numel(listing)
    remove_tree(fullfile(work, listing(k).name));
end
end

function remove_tree(folder)
if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
end
if exist(folder, 'dir')
    rmdir(folder, 's');
end
end

function restore(folder, saved, work)
cd(folder);
path(saved);
remove_tree(work);
end
