function ok = task(dir, index)
%TASK Run tasks of a batch folder that HMMSWEEP.BATCH wrote.
%   hmmsweep.task(dir, i) runs task i of the batch in dir, unless it is
%   complete: it puts the folders that the batch recorded on the path
%   (those not there yet), reads the task's input, runs it, and writes its
%   output, or its error (identifier, message and stack), to a temporary
%   file that is then renamed, so that a reader never sees part of one. A
%   task that has an output of its current input is not run again, so a
%   whole array may be run again after some tasks failed: only those run.
%   i may be a vector of tasks, run one after the other.
%
%   hmmsweep.task(dir) takes i from the environment of the scheduler's
%   array task, the first of these that holds a whole number of at least 1:
%     HMMSWEEP_TASK_ID     set it yourself (HTCondor: environment =
%                          "HMMSWEEP_TASK_ID=$$([$(Process) + 1])")
%     SLURM_ARRAY_TASK_ID  Slurm (sbatch --array=1-M)
%     PBS_ARRAYID          PBS/Torque (qsub -t 1-M)
%     PBS_ARRAY_INDEX      PBS Pro (qsub -J 1-M)
%     SGE_TASK_ID          Grid Engine (qsub -t 1-M)
%     LSB_JOBINDEX         LSF (bsub -J "name[1-M]")
%
%   The usual command of an array task (<root> the toolbox's folder, which
%   holds +hmmsweep):
%     octave-cli --no-history --eval "addpath('<root>'); hmmsweep.task('<dir>')"
%     matlab -batch "addpath('<root>'); hmmsweep.task('<dir>')"
%   Called so (no output), it prints one line per task and, when a task
%   failed, raises hmmsweep:task:failed after running the others, so that
%   the process exits with a failure status that the scheduler sees (and
%   a job that depends on the array with afterok does not start).
%
%   ok = hmmsweep.task(dir, i) prints nothing and raises no error for a
%   failed task: ok(k) is true when task i(k) is complete. Errors of the
%   call itself: hmmsweep:task:invalidFolder, noBatch, noIndex (no index
%   given and none in the environment) and invalidIndex (not whole numbers
%   from 1 to the number of tasks).
%
%   Each output records the node (SLURMD_NODENAME, else the host's name)
%   and the scheduler's job; HMMSWEEP.BATCH(dir) lists them.
%
%   See also HMMSWEEP.BATCH, HMMSWEEP.COLLECT, HMMSWEEP.SLURM.

if nargin < 1
    error('hmmsweep:task:invalidFolder', 'hmmsweep.task: the first input must be the folder.');
end
[b, folder] = hmmsweep.internal.batch_folder('task', dir);
if nargin < 2
    index = from_environment();
end
if ~(isnumeric(index) && isreal(index) && ~issparse(index) && ~isempty(index) && ...
     all(isfinite(index(:))) && all(index(:) == fix(index(:))) && all(index(:) >= 1) && ...
     all(index(:) <= b.tasks))
    error('hmmsweep:task:invalidIndex', ...
          'hmmsweep.task: the tasks must be whole numbers from 1 to %d.', b.tasks);
end
verbose = nargout == 0;
% The current folder is searched first already (and Octave's rmpath would
% take it for '.', which it cannot remove).
on = [strsplit(path(), pathsep), {pwd()}];
missing = b.path(~ismember(b.path, on));
if ~isempty(missing)
    % Only for the tasks: a task run in the caller's session leaves the
    % caller's path as it was.
    addpath(missing{:});
    restore = onCleanup(@() rmpath(missing{:}));
end
where = node();
job = job_id();
index = double(reshape(index, 1, []));
done = false(size(index));
failures = {};
for k = 1:numel(index)
    [done(k), failure] = run_one(folder, b, index(k), where, job, verbose);
    if ~done(k)
        failures{end + 1} = sprintf('task %d: %s', index(k), failure); %#ok<AGROW>
    end
end
if verbose
    if ~isempty(failures)
        error('hmmsweep:task:failed', 'hmmsweep.task: %d of %d tasks failed in %s:\n  %s', ...
              numel(failures), numel(index), folder, strjoin(failures, sprintf('\n  ')));
    end
else
    ok = done;
end
end

function [done, failure] = run_one(folder, b, i, where, job, verbose)
failure = '';
inputFile = hmmsweep.internal.batch_file('task', folder, 'input', i);
outputFile = hmmsweep.internal.batch_file('task', folder, 'output', i);
errorFile = hmmsweep.internal.batch_file('task', folder, 'error', i);
try
    input = load(inputFile, 'revision', 'form', 'args', 'call');
catch err
    done = false;
    failure = sprintf('its input cannot be read: %s', err.message);
    say(verbose, 'hmmsweep.task: task %d of %d: %s\n', i, b.tasks, failure);
    return;
end
failure = foreign_input(input, b);
if ~isempty(failure)
    done = false;
    say(verbose, 'hmmsweep.task: task %d of %d: %s\n', i, b.tasks, failure);
    return;
end
hmmsweep.internal.batch_clean(folder, i);
if exist(outputFile, 'file')
    try
        held = load(outputFile, 'revision');
        if strcmp(held.revision, input.revision)
            done = true;
            say(verbose, 'hmmsweep.task: task %d of %d is complete already\n', i, b.tasks);
            return;
        end
    catch
    end
end
started = tic;
try
    outputs = run(b, input.form, input.args);
    seconds = toc(started);
    hmmsweep.internal.save_atomic(outputFile, struct('revision', input.revision, ...
        'outputs', {outputs}, 'node', where, 'job', job, 'seconds', seconds));
catch err
    stack = err.stack;
    if isempty(stack)
        stack = struct('file', {}, 'name', {}, 'line', {}, 'column', {});
    end
    record = struct('identifier', err.identifier, 'message', err.message, 'stack', {stack});
    hmmsweep.internal.save_atomic(errorFile, struct('revision', input.revision, ...
        'failure', record, 'node', where, 'job', job));
    done = false;
    failure = sprintf('%s: %s', err.identifier, err.message);
    say(verbose, 'hmmsweep.task: task %d of %d failed on %s: %s\n', i, b.tasks, where, failure);
    return;
end
if exist(errorFile, 'file')
    delete(errorFile);
end
done = true;
say(verbose, 'hmmsweep.task: task %d of %d done on %s in %.2f s\n', i, b.tasks, where, seconds);
end

function failure = foreign_input(input, b)
% An input written for another call than batch.mat's (an update that was
% stopped before it wrote batch.mat) is not run: its output would count.
failure = '';
if isfield(input, 'call') && ~isequal(input.call, struct('kind', b.kind, 'fun', b.fun, 'outputs', b.outputs))
    failure = sprintf(['its input was written for %s with %d outputs, not for the batch''s %s ' ...
                       'with %d (an hmmsweep.batch that was stopped: run it again)'], ...
                      input.call.fun, input.call.outputs, b.fun, b.outputs);
end
end

function outputs = run(b, form, args)
% The outputs of one task: of fun, of the whole module call, or of the
% wrappers' job function on a packed chunk.
outputs = cell(1, b.outputs);
switch form
    case 'call'
        if b.outputs == 0
            feval(b.fun, args{:});
        else
            [outputs{:}] = feval(b.fun, args{:});
        end
    case 'whole'
        [outputs{:}] = feval(b.kind, args{:});
    case 'packed'
        % The job function of the wrappers' workers, run here: it raises
        % the module's error itself.
        [outputs{:}] = feval(['hmmsweep.internal.' b.kind '_job'], args{:});
end
end

function i = from_environment()
names = {'HMMSWEEP_TASK_ID', 'SLURM_ARRAY_TASK_ID', 'PBS_ARRAYID', 'PBS_ARRAY_INDEX', ...
         'SGE_TASK_ID', 'LSB_JOBINDEX'};
for k = 1:numel(names)
    i = str2double(getenv(names{k}));
    if isfinite(i) && i >= 1 && i == fix(i)
        return;
    end
end
error('hmmsweep:task:noIndex', ['hmmsweep.task: no task given, and none of %s holds one ' ...
      '(call hmmsweep.task(dir, i) outside an array job).'], strjoin(names, ', '));
end

function name = node()
name = getenv('SLURMD_NODENAME');
if isempty(name) && exist('OCTAVE_VERSION', 'builtin')
    name = gethostname();
end
if isempty(name)
    name = getenv('HOSTNAME');
end
if isempty(name)
    name = getenv('COMPUTERNAME');
end
end

function id = job_id()
% The scheduler's name for this array task.
id = '';
if ~isempty(getenv('SLURM_ARRAY_JOB_ID'))
    id = [getenv('SLURM_ARRAY_JOB_ID') '_' getenv('SLURM_ARRAY_TASK_ID')];
    return;
end
for name = {'SLURM_JOB_ID', 'PBS_JOBID', 'JOB_ID', 'LSB_JOBID'}
    id = getenv(name{1});
    if ~isempty(id)
        return;
    end
end
end

function say(verbose, varargin)
if verbose
    fprintf(varargin{:});
end
end

%!shared folder
%! % Task 2 fails: cell2mat refuses a cell of a number and a text.
%! folder = tempname();
%! hmmsweep.batch(folder, 'cell2mat', {{{1, 2}}, {{1, 'a'}}, {{3}}});
%!test
%! % With an output: true for each task that is complete, no error.
%! assert(hmmsweep.task(folder, [3 1 2]), [true true false]);
%! info = hmmsweep.batch(folder);
%! assert(info.done, [true false true]);
%! assert(info.failed, [false true false]);
%!error id=hmmsweep:task:failed evalc('hmmsweep.task(folder, 2)');
%!error id=hmmsweep:task:invalidIndex hmmsweep.task(folder, 4)
%!error id=hmmsweep:task:invalidIndex hmmsweep.task(folder, 1.5)
%!error id=hmmsweep:task:noBatch hmmsweep.task(tempname(), 1)
%!test
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(folder, 's');
%!demo
%! % An array task's view: the task number comes from the scheduler's
%! % environment (here set by hand), and a task that is complete is not run
%! % again.
%! folder = tempname();
%! hmmsweep.batch(folder, 'max', {{[1 5 2]}, {[7 3]}, {[4 9]}});
%! setenv('HMMSWEEP_TASK_ID', '2');
%! hmmsweep.task(folder);          % runs task 2
%! hmmsweep.task(folder);          % task 2 is complete: nothing to do
%! setenv('HMMSWEEP_TASK_ID', '');
%! info = hmmsweep.batch(folder);
%! done = info.done
