function [tests, skip] = test_signatures
%TEST_SIGNATURES The functionSignatures.json files name the functions as they are.
%   MATLAB reads a folder's resources/functionSignatures.json for its tab
%   completion and code suggestions: the project root's for the functions
%   of +hmmsweep, seqsweep/'s and pairsweep/'s for the modules, their
%   fallbacks and parallel wrappers. Each file must be valid JSON, name
%   every user-facing function of its folder and only those, with the
%   inputs and outputs the functions have (their definitions, or a call
%   line of their help), and exactly the name-value options each function
%   accepts, with the choices it accepts. The installed package (no such
%   files) skips these tests.
tests = {@every_function_has_its_signatures, @arguments_are_the_functions_own, ...
         @options_and_choices_are_the_functions_own};
skip = '';
if ~exist(fullfile(project_root(), 'resources', 'functionSignatures.json'), 'file')
    skip = 'no functionSignatures.json here (the source tree has them)';
end
end

function root = project_root()
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
end

function files = signature_files()
% {folder of the functions, JSON file, prefix of their names}
root = project_root();
files = {fullfile(root, '+hmmsweep'), fullfile(root, 'resources', 'functionSignatures.json'), 'hmmsweep.'
         fullfile(root, 'seqsweep'), fullfile(root, 'seqsweep', 'resources', 'functionSignatures.json'), ''
         fullfile(root, 'pairsweep'), fullfile(root, 'pairsweep', 'resources', 'functionSignatures.json'), ''};
end

function [names, entries] = read_signatures(file)
% The functions a file describes and, for each, its decoded entry.
data = jsondecode(fileread(file));
names = fieldnames(data);
names = names(cellfun('isempty', regexp(names, 'schemaVersion$', 'once')));  % _schemaVersion, or x_... in MATLAB
% jsondecode makes valid field names of the keys: read the keys themselves.
keys = regexp(fileread(file), '^  "([^"]+)": \{', 'tokens', 'lineanchors');
keys = cellfun(@(k) k{1}, keys, 'UniformOutput', false);
assert(numel(keys) == numel(names), sprintf('%s: %d keys, %d decoded', file, numel(keys), numel(names)));
entries = cellfun(@(n) data.(n), names, 'UniformOutput', false);
names = keys(:);
end

function list = as_cell(x)
if isstruct(x)
    list = num2cell(x(:))';
elseif iscell(x)
    list = x(:)';
else
    list = {x};
end
end

function alternatives = input_lists(entry)
% Each way of calling: a cell of argument structs, a mutually exclusive
% group making one list per alternative.
alternatives = {{}};
for a = as_cell(entry.inputs)
    arg = a{1};
    if isfield(arg, 'mutuallyExclusiveGroup')
        grown = {};
        for g = as_cell(arg.mutuallyExclusiveGroup)
            for k = 1:numel(alternatives)
                grown{end + 1} = [alternatives{k}, as_cell(g{1})]; %#ok<AGROW>
            end
        end
        alternatives = grown;
    else
        for k = 1:numel(alternatives)
            alternatives{k}{end + 1} = arg;
        end
    end
end
end

function names = names_of(args, kinds)
names = cell(1, 0);
for a = 1:numel(args)
    if isfield(args{a}, 'kind') && any(strcmp(args{a}.kind, kinds))
        names{end + 1} = args{a}.name; %#ok<AGROW>
    end
end
end

function file = source_of(name)
% The m-file that defines the function, or the help file beside a module.
file = which(name);
assert(~isempty(file), sprintf('%s is not on the path', name));
[folder, base, ext] = fileparts(file);
if ~strcmp(ext, '.m')
    file = fullfile(folder, [base '.m']);
    if ~exist(file, 'file')
        file = which([base '.m']);
    end
end
assert(exist(file, 'file') == 2, sprintf('no m-file of %s', name));
end

function [outputs, inputs] = definition(file)
% The output and input names of the function line of an m-file.
text = fileread(file);
line = regexp(text, '^function\s+([^\n]*)', 'tokens', 'once', 'lineanchors');
line = line{1};
outputs = {};
eq = strfind(line, '=');
if ~isempty(eq)
    outputs = split_names(regexprep(line(1:eq(1) - 1), '[\[\]]', ''));
    line = line(eq(1) + 1:end);
end
args = regexp(line, '\(([^)]*)\)', 'tokens', 'once');
inputs = {};
if ~isempty(args)
    inputs = split_names(args{1});
end
end

function names = split_names(text)
names = regexp(strtrim(text), '\s*,\s*|\s+', 'split');
names = names(~cellfun('isempty', names));
end

function calls = help_calls(file, short)
% Every call line of the help text: {outputs, inputs} per call of short.
lines = regexp(fileread(file), '\n', 'split');
body = {};
started = false;
for k = 1:numel(lines)
    l = strtrim(lines{k});
    if ~isempty(l) && l(1) == '%'
        started = true;
        body{end + 1} = l(2:end); %#ok<AGROW>
    elseif started
        break;
    end
end
text = strjoin(body, ' ');
text = regexprep(text, '\.\.\.', ' ');
found = regexp(text, ['(\[[^\]]*\]\s*=\s*|\w+\s*=\s*)?' regexptranslate('escape', short) '\(([^)]*)\)'], ...
               'tokens');
calls = cell(1, numel(found));
for c = 1:numel(found)
    % A call without outputs: MATLAB gives an empty token, Octave none.
    tokens = [repmat({''}, 1, 2 - numel(found{c})), found{c}];
    outs = regexprep(tokens{1}, '[\[\]=]', ' ');
    calls{c} = {split_names(outs), split_names(tokens{2})};
end
end

function every_function_has_its_signatures
files = signature_files();
for f = 1:size(files, 1)
    [folder, file, prefix] = files{f, :};
    names = read_signatures(file);
    listed = dir(fullfile(folder, '*.m'));
    expected = {};
    for k = 1:numel(listed)
        [~, base] = fileparts(listed(k).name);
        if ~strcmp(base, 'Contents') && strncmp(base, 'hmmsweep_', 9) == 0
            expected{end + 1} = [prefix base]; %#ok<AGROW>
        end
    end
    missing = setdiff(expected, names);
    unknown = setdiff(names, expected);
    assert(isempty(missing), sprintf('%s lacks %s', file, strjoin(missing, ', ')));
    assert(isempty(unknown), sprintf('%s names %s, not functions of %s', file, strjoin(unknown, ', '), folder));
end
end

function arguments_are_the_functions_own
files = signature_files();
for f = 1:size(files, 1)
    [names, entries] = read_signatures(files{f, 2});
    for n = 1:numel(names)
        name = names{n};
        source = source_of(name);
        [defOut, defIn] = definition(source);
        parts = regexp(name, '\.', 'split');
        calls = help_calls(source, name);
        if numel(parts) > 1 && isempty(calls)
            calls = help_calls(source, parts{end});
        end
        lists = input_lists(entries{n});
        for a = 1:numel(lists)
            for k = 1:numel(lists{a})
                arg = lists{a}{k};
                assert(isfield(arg, 'name') && isfield(arg, 'kind') && ...
                       any(strcmp(arg.kind, {'required', 'ordered', 'namevalue'})), ...
                       sprintf('%s: argument %d has no name or no known kind', name, k));
            end
            positional = names_of(lists{a}, {'required', 'ordered'});
            required = names_of(lists{a}, {'required'});
            assert(isequal(positional(1:numel(required)), required), ...
                   sprintf('%s: an ordered input before a required one', name));
            named = reshape(defIn(~strcmp(defIn, 'varargin')), 1, []);
            if ~any(strcmp(defIn, 'varargin'))
                ok = isequal(positional, defIn);
            else
                ok = numel(positional) >= numel(named) && isequal(positional(1:numel(named)), named) && ...
                     any(cellfun(@(c) isequal(c{2}, positional), calls));
            end
            assert(ok, sprintf('%s: inputs %s are not those of its definition or of a call in its help', ...
                               name, strjoin(positional, ', ')));
        end
        outputs = cellfun(@(o) o.name, as_cell(entries{n}.outputs), 'UniformOutput', false);
        if ~any(strcmp(defOut, 'varargout'))
            ok = isequal(outputs, defOut);
        else
            ok = any(cellfun(@(c) isequal(c{1}, outputs), calls));
        end
        assert(ok, sprintf('%s: outputs %s are not those of its definition or of a call in its help', ...
                           name, strjoin(outputs, ', ')));
    end
end
end

function options_and_choices_are_the_functions_own
% Each function's options, as its message for an unknown one lists them;
% each choice, as its message for a value outside them quotes them.
folder = tempname();
cleanup = onCleanup(@() remove_tree(folder));
hmmsweep.batch(folder, 'max', {{1}});
h = struct('A', 1, 'prior', 1, 'emit', {{struct('centres', 0, 'covars', 1, 'nin', 1)}});
% The leading inputs of a call that reaches the options (several: the
% options of all of them).
probes = struct('hmmsweep_fit', {{{{1; 2; 3}, 1}}}, ...
                'hmmsweep_cluster', {{{{h}, 1}}}, ...
                'hmmsweep_plot', {{{h, {0}}}}, ...
                'hmmsweep_score', {{{h, 0}}}, ...
                'hmmsweep_posteriors', {{{h, 0}}}, ...
                'hmmsweep_decode', {{{h, 0}}}, ...
                'hmmsweep_batch', {{{tempname(), 'max', {{1}}}, {tempname(), 'pairsweep', 2, {h}, {h}, 1, 1, 1, 1}}}, ...
                'hmmsweep_slurm', {{{folder}}});
files = signature_files();
for f = 1:size(files, 1)
    [names, entries] = read_signatures(files{f, 2});
    for n = 1:numel(names)
        name = names{n};
        lists = input_lists(entries{n});
        options = {};
        choices = struct();
        for a = 1:numel(lists)
            for k = 1:numel(lists{a})
                arg = lists{a}{k};
                if strcmp(arg.kind, 'namevalue') && ~any(strcmp(arg.name, options))
                    options{end + 1} = arg.name; %#ok<AGROW>
                    if isfield(arg, 'type')
                        listed = regexp(strjoin(leaves(arg.type), ' '), 'choices=\{([^}]*)\}', 'tokens', 'once');
                        if ~isempty(listed)
                            choices.(arg.name) = regexp(listed{1}, '''([^'']*)''', 'tokens');
                        end
                    end
                end
            end
        end
        key = strrep(name, '.', '_');
        if isempty(options)
            assert(~isfield(probes, key), sprintf('%s: no options listed', name));
            continue;
        end
        assert(isfield(probes, key), sprintf('%s: options listed, but the test has no call of it', name));
        accepted = {};
        for p = 1:numel(probes.(key))
            message = raised(name, [probes.(key){p}, {'notAnOptionOfAnyFunction', 1}], 'unknownOption');
            valid = regexp(message, 'valid options: ([^.]*)\.', 'tokens', 'once');
            accepted = union(accepted, split_names(valid{1}));
        end
        assert(isempty(setxor(accepted, options)), sprintf('%s: the file lists %s, the function takes %s', ...
                                                           name, strjoin(sort(options), ', '), strjoin(accepted, ', ')));
        for c = fieldnames(choices)'
            listed = cellfun(@(t) t{1}, choices.(c{1}), 'UniformOutput', false);
            message = raised(name, [probes.(key){1}, {c{1}, 'notAChoiceOfAnyOption'}], 'invalidOption');
            rule = regexp(message, 'must be (.*); valid options', 'tokens', 'once');
            taken = regexp(rule{1}, '''([^'']*)''', 'tokens');
            taken = cellfun(@(t) t{1}, taken, 'UniformOutput', false);
            assert(isempty(setxor(taken, listed)), sprintf('%s: option %s: the file lists %s, the function takes %s', ...
                                                           name, c{1}, strjoin(listed, ', '), strjoin(taken, ', ')));
        end
    end
end
end

function message = raised(name, args, kind)
% The message of the error hmmsweep:<function>:<kind> that the call raises.
short = regexprep(name, '^hmmsweep\.', '');
try
    feval(name, args{:});
    err = [];
catch err
end
assert(~isempty(err), sprintf('%s raised no error', name));
assert(strcmp(err.identifier, ['hmmsweep:' short ':' kind]), sprintf('%s: %s: %s', name, err.identifier, err.message));
message = err.message;
end

function out = leaves(x)
% Every text in a decoded type: a text, a cell of texts, or a cell of cells.
if ischar(x)
    out = {x};
elseif iscell(x)
    out = {};
    for k = 1:numel(x)
        out = [out, leaves(x{k})]; %#ok<AGROW>
    end
else
    out = {};
end
end

function remove_tree(folder)
if exist(folder, 'dir')
    if exist('OCTAVE_VERSION', 'builtin')
        confirm_recursive_rmdir(false, 'local');
    end
    rmdir(folder, 's');
end
end
