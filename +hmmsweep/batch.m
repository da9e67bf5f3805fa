function info = batch(dir, fun, varargin)
%BATCH Write a folder of tasks that a batch scheduler, or any loop, runs.
%   info = hmmsweep.batch(dir, fun, inputs) writes one task per element of
%   the cell array inputs into the folder dir: task i calls
%   fun(inputs{i}{:}). fun is the name of a function, or a handle to one,
%   that a new MATLAB or Octave process finds on the path recorded here
%   (a function of the toolbox or of the caller's path; not an anonymous,
%   local or nested function). To run a module itself once per input, pass
%   its handle: hmmsweep.batch(dir, @seqsweep, inputs, 'outputs', 4).
%
%   info = hmmsweep.batch(dir, 'seqsweep', tasks, sequences, K, N, ...)
%   info = hmmsweep.batch(dir, 'pairsweep', tasks, hmms1, hmms2, T, ...)
%   cut one SEQSWEEP or PAIRSWEEP call (its inputs follow tasks) into at
%   most tasks tasks with the cutting of SEQSWEEP_PARALLEL and
%   PAIRSWEEP_PARALLEL: contiguous chunks of about equal work, packed into
%   a few numeric arrays. hmmsweep.collect joins them into the outputs of
%   the one call, the same bit for bit (on the same build and libm). A
%   sequence that stacking cannot take (not a real full D-column double
%   matrix of at most maxT rows) raises here the error one call raises. A
%   call that those rules do not cut (say, a pairsweep call with a record
%   that the packing cannot take, or a seqsweep call with D = 0) becomes
%   one task that holds it whole, with the warning hmmsweep:batch:whole;
%   if the call is bad, that task fails with the module's own error.
%
%   Options, as name-value pairs after the inputs (after the module's
%   inputs: the first text starts them) or one struct:
%     outputs  the number of outputs of fun that each task keeps (function
%              tasks; default 1; 0 runs fun for what it does)
%     cut      pairsweep: 0 (blocks of both sets, the default), 1 or 2
%              (that set alone, against the whole other set)
%     update   false (default): dir must not exist or be empty. true: dir
%              holds a batch, and only the tasks whose input differs (bit
%              for bit) from the one they hold are written, losing their
%              output or error; the others keep theirs, so that after a
%              fix of one input only that task has to run again. Tasks
%              beyond the new number of tasks are removed; a change of fun
%              or outputs rewrites every task
%     replace  true: the batch in dir is removed first, outputs and all
%     path     a folder or a cell of folders that the tasks put first on
%              their path (default {})

%   update and replace also take a batch whose batch.mat cannot be read, or
%   that a stopped hmmsweep.batch left without one: replace removes its
%   files, and update writes it again and keeps the output of each task
%   whose input was written for the same function and outputs and has not
%   changed. The temporary file that a process killed in the middle of a
%   write leaves (.<i>.<token>.<writer>.mat, which names the process) is
%   removed by update, replace and hmmsweep.task once its writer is
%   certainly gone; one whose writer may still run stays.
%
%   The folder records the path entries that a task needs (the folders of
%   the modules, of fun, of the toolbox and of the wrappers' m-files) and
%   holds, per task, its input (inputs/<i>.mat, MAT 7 files that MATLAB and
%   Octave both read; no variable may reach 2 GB), and once it has run its
%   output (outputs/<i>.mat) or its error (errors/<i>.mat: identifier,
%   message and stack). Every file is written to a temporary name and then
%   renamed, so that a reader never sees part of one. Each input carries a
%   revision, and an output or an error counts only for the revision it
%   came from, so that an output of a task that was still running with the
%   input that an update replaced is never collected. Every input is read
%   back once written and must be what was given (Octave stores a complex
%   array with zero imaginary parts as real, and cannot store function
%   handles): otherwise hmmsweep:batch:notPortable.
%
%   A task runs as
%     octave-cli --no-history --eval "addpath('<root>'); hmmsweep.task('<dir>', i)"
%     matlab -batch "addpath('<root>'); hmmsweep.task('<dir>', i)"
%   (<root> the toolbox's folder, which holds +hmmsweep), or in this
%   process as hmmsweep.task(dir, i); HMMSWEEP.SLURM writes and submits the
%   array script for Slurm, and its help shows the other schedulers.
%   HMMSWEEP.COLLECT returns the outputs, or one error that lists the
%   tasks that failed or have not run.
%
%   info = hmmsweep.batch(dir) describes the batch in dir. info has the
%   fields dir (absolute), kind ('function', 'seqsweep' or 'pairsweep'),
%   fun, tasks (their number M), outputs, path, done and failed (1-by-M
%   logical), identifiers and messages (of the failed tasks' errors),
%   nodes and jobs (1-by-M cells: the node and the scheduler's job of each
%   output or error, '' for none), problems (1-by-M cell: '' or why a file
%   of the task that is there cannot be read, as 'its output cannot be
%   read (...)') and written (the tasks whose input this call wrote; []
%   when it only describes).
%
%   Errors: hmmsweep:batch:invalidFolder, folderNotEmpty (dir holds files
%   and neither update nor replace is asked, or holds files that are not a
%   batch), noBatch, invalidFunction, invalidInputs, invalidTasks,
%   notPortable, and unknownOption or invalidOption for the options.
%
%   Example:
%     inputs = {{X1, 3}, {X2, 3}, {X3, 3}};    % one fit per subject
%     hmmsweep.batch('/scratch/fits', 'hmmsweep.fit', inputs);
%     id = hmmsweep.slurm('/scratch/fits', 'time', '00:30:00', 'submit', true);
%     ... when the array is done:
%     fits = hmmsweep.collect('/scratch/fits');  % fits{i} = hmmsweep.fit(X_i, 3)
%
%   See also HMMSWEEP.TASK, HMMSWEEP.COLLECT, HMMSWEEP.SLURM,
%   SEQSWEEP_PARALLEL, PAIRSWEEP_PARALLEL.

if nargin < 1
    error('hmmsweep:batch:invalidFolder', 'hmmsweep.batch: the first input must be the folder.');
end
folder = hmmsweep.internal.batch_file('batch', dir, 'folder');
if nargin == 1
    [b, folder] = hmmsweep.internal.batch_folder('batch', folder);
    info = describe(folder, b, []);
    return;
end

modules = {'seqsweep', 'pairsweep'};
if ischar(fun) && any(strcmp(fun, modules))
    kind = fun;
    if isempty(varargin)
        error('hmmsweep:batch:invalidTasks', ...
              'hmmsweep.batch: the number of tasks must follow ''%s''.', kind);
    end
    count = varargin{1};
    if ~(isnumeric(count) && isscalar(count) && isreal(count) && ~issparse(count) && ...
         isfinite(count) && count >= 1 && count == fix(count))
        error('hmmsweep:batch:invalidTasks', ...
              'hmmsweep.batch: the number of tasks must be a whole number of at least 1.');
    end
    rest = varargin(2:end);
    first = find(cellfun('isclass', rest, 'char'), 1);
    if isempty(first)
        first = numel(rest) + 1;
    end
    args = rest(1:first - 1);
    opts = hmmsweep.internal.options('batch', ...
        {'cut', 0, 'whole'; 'update', false, 'logical'; 'replace', false, 'logical'; ...
         'path', {}, 'any'}, rest(first:end));
    if opts.cut > 2
        hmmsweep.internal.refuse('batch', 'cut', '0 (blocks of both sets), 1 or 2', ...
                                 {'cut', 'update', 'replace', 'path'});
    end
    [forms, inputs, plan] = cut_call(kind, args, double(count), opts.cut);
    name = kind;
    outputs = 4 + 2 * strcmp(kind, 'pairsweep');
    shape = [1 1];
else
    kind = 'function';
    [name, where] = function_name(fun);
    if isempty(varargin) || ~iscell(varargin{1}) || ~all(cellfun('isclass', varargin{1}, 'cell'))
        error('hmmsweep:batch:invalidInputs', ...
              'hmmsweep.batch: the inputs must be a cell array with one cell of arguments per task.');
    end
    inputs = varargin{1};
    opts = hmmsweep.internal.options('batch', ...
        {'outputs', 1, 'whole'; 'update', false, 'logical'; 'replace', false, 'logical'; ...
         'path', {}, 'any'}, varargin(2:end));
    forms = repmat({'call'}, 1, numel(inputs));
    outputs = opts.outputs;
    plan = [];
    shape = size(inputs);
    inputs = reshape(inputs, 1, []);
end
extra = opts.path;
if ischar(extra) && size(extra, 1) == 1
    extra = {extra};
end
if ~(iscell(extra) && all(cellfun('isclass', extra, 'char')) && ~any(cellfun('isempty', extra)))
    hmmsweep.internal.refuse('batch', 'path', 'a folder or a cell of folders', fieldnames(opts)');
end
for k = 1:numel(extra)
    extra{k} = hmmsweep.internal.batch_file('batch', extra{k}, 'folder');
end
if ~strcmp(kind, 'function')
    where = '';
end
entries = path_entries(reshape(extra, 1, []), where);

b = struct('format', 1, 'kind', kind, 'fun', name, 'outputs', outputs, 'tasks', numel(inputs), ...
           'shape', shape, 'path', {entries}, 'plan', plan);
created = ~exist(folder, 'dir');
old = prepare(folder, opts.update, opts.replace);
try
    written = write_tasks(folder, b, old, forms, inputs);
    hmmsweep.internal.save_atomic(hmmsweep.internal.batch_file('batch', folder, 'batch'), ...
                                  struct('batch', b));
catch err
    if isempty(old)
        discard(folder, created);  % a new batch that failed leaves nothing behind
    end
    rethrow(err);
end
info = describe(folder, b, written);
end

function discard(folder, created)
for f = {'inputs', 'outputs', 'errors'}
    sub = hmmsweep.internal.batch_file('batch', folder, f{1});
    if exist(sub, 'dir')
        listing = dir(sub);
        listing = listing(~[listing.isdir]);
        for k = 1:numel(listing)
            delete(fullfile(sub, listing(k).name));
        end
        rmdir(sub);
    end
end
if created
    rmdir(folder);
end
end

function [forms, inputs, plan] = cut_call(kind, args, count, cut)
% The tasks of one module call: packed chunks when the wrappers' rules cut
% it, else the whole call in one task.
if strcmp(kind, 'seqsweep')
    % One sequence a lane: any sequence may start a task.
    e = struct('workers', count, 'chunks', count, 'threshold', 0);
    [jobs, plan] = hmmsweep.internal.seqsweep_split(args, 4, e, 1);
    if plan.bad > 0
        one = args;
        one{1} = args{1}(plan.bad);
        one{3} = 1;
        out = cell(1, 4);
        [out{:}] = seqsweep(one{:});  %#ok<NASGU> raises the sequence's error
    end
    cuttable = plan.ordinary && plan.bad == 0;
else
    e = struct('workers', count, 'chunks', count, 'threshold', 0, 'cut', cut);
    [jobs, plan] = hmmsweep.internal.pairsweep_split(args, 6, e);
    cuttable = plan.ok;
end
if plan.ok
    forms = repmat({'packed'}, 1, numel(jobs));
    inputs = jobs;
    return;
end
if count > 1 && ~cuttable
    warning('hmmsweep:batch:whole', ['hmmsweep.batch: this %s call is not one that %s_parallel ' ...
            'cuts (see its help); one task holds it whole.'], kind, kind);
end
forms = {'whole'};
inputs = {args};
end

function [name, where] = function_name(fun)
% The name under which a new process calls fun, and the folder to put on
% its path ('' for a built-in function).
name = '';
if isa(fun, 'function_handle')
    name = func2str(fun);
    if ~isempty(name) && name(1) == '@'
        name = name(2:end);
    end
elseif ischar(fun) && size(fun, 1) == 1
    name = fun;
end
if isempty(regexp(name, '^[A-Za-z]\w*(\.[A-Za-z]\w*)*$', 'once'))
    error('hmmsweep:batch:invalidFunction', ['hmmsweep.batch: fun must be the name of a ' ...
          'function, or a handle to a named one (not an anonymous function).']);
end
where = '';
file = which(name);
if ~isempty(file) && any(exist(file, 'file') == [2 3]) && ~isempty(fileparts(file))
    where = hmmsweep.internal.batch_file('batch', fileparts(file), 'folder');
    % A package function or a class method: the folder above the package.
    [up, last] = fileparts(where);
    while ~isempty(last) && (last(1) == '+' || last(1) == '@')
        where = up;
        [up, last] = fileparts(where);
    end
elseif ~any(exist(name) == [2 3 5 6])  %#ok<EXIST>
    error('hmmsweep:batch:invalidFunction', ...
          'hmmsweep.batch: function ''%s'' is not on the path.', name);
end
end

function entries = path_entries(extra, where)
% The folders a task puts first on its path, in order: the caller's, the
% modules', fun's and the toolbox's (which holds the job functions of the
% packed chunks).
root = fileparts(fileparts(mfilename('fullpath')));
entries = extra;
for f = {'seqsweep', 'pairsweep'}
    file = which(f{1});
    if ~isempty(file) && exist(file, 'file')
        entries{end + 1} = fileparts(file); %#ok<AGROW>
    end
    if strcmp(f{1}, 'pairsweep') && ~isempty(where)
        entries{end + 1} = where; %#ok<AGROW>
    end
end
entries{end + 1} = root;
keep = true(size(entries));
for k = 2:numel(entries)
    keep(k) = ~any(strcmp(entries{k}, entries(1:k - 1)));
end
entries = entries(keep);
end

function old = prepare(folder, update, replace)
% The folder ready for the tasks; the batch it holds when it is updated
% (a struct without a description's fields when batch.mat is missing or
% cannot be read: each input then shows by itself what it was written for).
old = [];
if ~exist(folder, 'dir')
    [ok, message] = mkdir(folder);
    if ~ok
        error('hmmsweep:batch:invalidFolder', 'hmmsweep.batch: cannot make %s: %s', folder, message);
    end
else
    listing = dir(folder);
    names = setdiff({listing.name}, {'.', '..'});
    if ~isempty(names)
        files = hmmsweep.internal.batch_files(folder);
        if ~files.batch
            error('hmmsweep:batch:folderNotEmpty', ['hmmsweep.batch: %s holds files that are not ' ...
                  'a batch; choose an empty or new folder.'], folder);
        elseif replace
            remove_batch(files);
        elseif update
            try
                old = hmmsweep.internal.batch_folder('batch', folder);
            catch err
                if ~strcmp(err.identifier, 'hmmsweep:batch:noBatch')
                    rethrow(err);
                end
                old = struct('damaged', true);
            end
            hmmsweep.internal.batch_clean(folder);
        else
            error('hmmsweep:batch:folderNotEmpty', ['hmmsweep.batch: %s holds a batch; pass ' ...
                  '''update'', true to rewrite the tasks whose input changed, or ''replace'', ' ...
                  'true to start again.'], folder);
        end
    end
end
for f = {'inputs', 'outputs', 'errors'}
    sub = hmmsweep.internal.batch_file('batch', folder, f{1});
    if ~exist(sub, 'dir')
        mkdir(sub);
    end
end
end

function remove_batch(files)
% Every file that the batch functions wrote into the folder (found by its
% name, so that a batch whose batch.mat is lost goes too), but temporary
% files whose writers may still run.
for k = 1:numel(files.files)
    if ~files.files(k).temporary || files.files(k).stale
        remove(files.files(k).path);
    end
end
end

function written = write_tasks(folder, b, old, forms, inputs)
% The tasks' inputs, each read back; with an old batch only those that
% differ, and the old tasks beyond the new ones removed. Each input records
% the call it was written for, so that it is kept only for the same call,
% even when the old batch's description is lost.
call = struct('kind', b.kind, 'fun', b.fun, 'outputs', b.outputs);
before = [];
if isfield(old, 'kind')
    before = struct('kind', old.kind, 'fun', old.fun, 'outputs', old.outputs);
end
written = zeros(1, 0);
stamp = datestr(now, 'yyyymmddTHHMMSSFFF');
for i = 1:b.tasks
    file = hmmsweep.internal.batch_file('batch', folder, 'input', i);
    if ~isempty(old) && exist(file, 'file')
        try
            held = load(file);
            if isfield(held, 'call')
                was = held.call;
            elseif ~isempty(before) && i <= old.tasks
                was = before;
            else
                was = [];
            end
            if isequal(was, call) && strcmp(held.form, forms{i}) && ...
               hmmsweep.internal.identical(held.args, inputs{i})
                continue;
            end
        catch
        end
    end
    [~, token] = fileparts(tempname());
    revision = sprintf('%s-%d-%s', stamp, i, token);
    vars = struct('revision', revision, 'form', forms{i}, 'args', {inputs{i}}, 'call', call);
    try
        hmmsweep.internal.save_atomic(file, vars);
        back = load(file, 'args');
        portable = hmmsweep.internal.identical(back.args, inputs{i});
        why = 'it does not read back as it was given';
    catch err
        portable = false;
        why = err.message;
    end
    remove(hmmsweep.internal.batch_file('batch', folder, 'output', i));
    remove(hmmsweep.internal.batch_file('batch', folder, 'error', i));
    if ~portable
        remove(file);
        error('hmmsweep:batch:notPortable', ['hmmsweep.batch: the input of task %d cannot be ' ...
              'stored in a MAT-file (%s; complex arrays with zero imaginary parts read back ' ...
              'real in Octave, function handles and objects may not be stored).'], i, why);
    end
    written(end + 1) = i; %#ok<AGROW>
end
if ~isempty(old)
    files = hmmsweep.internal.batch_files(folder);
    beyond = files.files([files.files.task] > b.tasks);
    for k = 1:numel(beyond)
        if ~beyond(k).temporary || beyond(k).stale
            remove(beyond(k).path);
        end
    end
end
end

function info = describe(folder, b, written)
s = hmmsweep.internal.batch_status(folder, b);
info = struct('dir', folder, 'kind', b.kind, 'fun', b.fun, 'tasks', b.tasks, ...
              'outputs', b.outputs, 'path', {b.path}, 'done', s.done, 'failed', s.failed, ...
              'identifiers', {s.identifier}, 'messages', {s.message}, 'nodes', {s.node}, ...
              'jobs', {s.job}, 'problems', {s.problem}, 'written', written);
end

function remove(file)
if exist(file, 'file')
    delete(file);
end
end

%!test
%! % Function tasks: one per input, run here, their outputs in input order.
%! confirm_recursive_rmdir(false, 'local');
%! folder = tempname();
%! info = hmmsweep.batch(folder, 'max', {{[1 5 2]}, {[7 3]}; {4}, {[0 -1]}});
%! assert(strcmp(info.kind, 'function') && strcmp(info.fun, 'max') && info.tasks == 4);
%! assert(info.written, 1:4);
%! assert(~any(info.done));
%! assert(hmmsweep.task(folder, 1:4), true(1, 4));
%! assert(hmmsweep.collect(folder), {5, 7; 4, 0});
%! info = hmmsweep.batch(folder);
%! assert(all(info.done) && isempty(info.written));
%! rmdir(folder, 's');
%!test
%! % One seqsweep call cut into tasks: joined, the outputs of one call bit for bit.
%! confirm_recursive_rmdir(false, 'local');
%! rng(3);
%! x = {randn(6, 2), randn(3, 2), randn(8, 2), randn(5, 2), randn(7, 2)};
%! args = {x, 2, 5, 2, 8, [0 1; 0 1], cat(3, eye(2), 2 * eye(2)), [3; 4], [1; 2], [0.1 0.2], ...
%!         log(2 * pi), [0.5 0.5], [0.9 0.1; 0.2 0.8]};
%! one = cell(1, 4);
%! [one{:}] = seqsweep(args{:});
%! folder = tempname();
%! info = hmmsweep.batch(folder, 'seqsweep', 2, args{:});
%! assert(strcmp(info.kind, 'seqsweep') && info.tasks == 2);
%! assert(all(hmmsweep.task(folder, 1:info.tasks)));
%! joined = cell(1, 4);
%! [joined{:}] = hmmsweep.collect(folder);
%! rmdir(folder, 's');
%! assert(isequal(joined, one));
%!error id=hmmsweep:batch:invalidFunction hmmsweep.batch(tempname(), @(x) x + 1, {{1}})
%!error id=hmmsweep:batch:invalidInputs hmmsweep.batch(tempname(), 'max', 42)
%!error id=hmmsweep:batch:unknownOption hmmsweep.batch(tempname(), 'max', {{1}}, 'output', 1)
%!error id=hmmsweep:batch:noBatch hmmsweep.batch(tempname())
%!demo
%! % A folder of three tasks (one fit per subject), run here one after the
%! % other as an array job's tasks would run them, then collected.
%! truth = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 4], ...
%!                'covs', cat(3, 1, 1));
%! inputs = cell(1, 3);
%! for s = 1:3
%!   inputs{s} = {hmmsweep.sample(truth, [60 40], s), 2, 'restarts', 2};
%! end
%! folder = tempname();
%! info = hmmsweep.batch(folder, 'hmmsweep.fit', inputs);
%! fprintf('%d tasks of %s in %s\n', info.tasks, info.fun, info.dir);
%! hmmsweep.task(folder, 1:3);   % as array tasks 1, 2 and 3 would, each in its process
%! fits = hmmsweep.collect(folder);
%! for s = 1:3
%!   fprintf('subject %d: state means %s\n', s, mat2str(fits{s}.means, 3));
%! end
