function [job, script] = slurm(dir, varargin)
%SLURM Write, and submit, the Slurm array job that runs a batch folder's tasks.
%   [job, script] = hmmsweep.slurm(dir) writes script, dir/slurm.sh: a
%   job array of one array task per task of the batch that HMMSWEEP.BATCH
%   wrote into dir (#SBATCH --array=1-M), whose task i runs
%   hmmsweep.task(dir), which reads i from SLURM_ARRAY_TASK_ID; the
%   scheduler's log of each array task goes to dir/logs/<job>_<i>.out.
%   With 'submit', true it also submits the script with sbatch, and job is
%   the job id (a text; '' when not submitted).
%
%   Options, as name-value pairs or one struct:
%     partition  #SBATCH --partition (default: the cluster's default)
%     time       --time: a text ('30', '2:00:00', '1-12:00:00') or a whole
%                number of minutes (default: the partition's)
%     memory     --mem, per node: a text ('4G', '500M') or a whole number
%                of megabytes (default: the partition's)
%     cpus       --cpus-per-task (default 1); the script also sets
%                OMP_NUM_THREADS, OPENBLAS_NUM_THREADS and MKL_NUM_THREADS
%                to it, so that the BLAS of each task keeps to its cores
%                (and MATLAB runs with -singleCompThread for 1)
%     name       --job-name (default 'hmmsweep')
%     host       'octave' or 'matlab': the program that runs the tasks
%                (default: the one running now)
%     command    the program's command (default 'octave-cli' or 'matlab'),
%                for a full path or a wrapper
%     sbatch     further #SBATCH lines, a text or a cell of texts (say
%                {'--account=lab', '--qos=short'})
%     setup      shell lines run before the program, a text or a cell of
%                texts (say 'module load octave/8.4')
%     tasks      the tasks to run: 'all' (the default), 'incomplete' (every
%                task without an output of its current input) or a
%                non-empty vector of task numbers
%     limit      at most this many array tasks at a time (--array=...%N);
%                default 0, no limit
%     submit     true: submit the script (sbatch --parsable), default false
%   The folder and the toolbox's folder must be the same paths on the
%   nodes (a shared file system), and their paths must hold no white space
%   and none of % ' " ` $ \. Slurm's MaxArraySize (1001 unless the
%   cluster sets more) bounds the task numbers.
%
%   Running again. A task that is complete is not run again, so the same
%   script may be submitted again after some tasks failed or were stopped;
%   one task alone runs again with sbatch --array=<i> dir/slurm.sh (the
%   command line's --array overrides the script's), or hmmsweep.slurm(dir,
%   'tasks', i, 'submit', true) or 'tasks', 'incomplete'.
%
%   Collecting in a job of its own, once every array task has succeeded:
%     id = hmmsweep.slurm(dir, 'submit', true);
%     system(['sbatch --dependency=afterok:' id ' collect.sh']);
%   where collect.sh runs (<root> the toolbox's folder)
%     octave-cli --no-history --eval "addpath('<root>'); out = hmmsweep.collect('<dir>'); save('<dir>/collected.mat', 'out', '-v7')"
%   A failed array task leaves an afterok job pending for ever
%   (DependencyNeverSatisfied): scancel it, or use afterany and let the
%   collecting job report the failed tasks (hmmsweep:collect:failedTasks).
%
%   Other schedulers run the same folder: an array task runs
%     octave-cli --no-history --eval "addpath('<root>'); hmmsweep.task('<dir>')"
%   (or matlab -batch "..."), and hmmsweep.task takes the task number from
%     PBS/Torque    #PBS -t 1-M        PBS_ARRAYID
%     PBS Pro       #PBS -J 1-M        PBS_ARRAY_INDEX
%     Grid Engine   #$ -t 1-M          SGE_TASK_ID
%     LSF           #BSUB -J "hmmsweep[1-M]"   LSB_JOBINDEX
%     HTCondor      queue M, with arguments = $(Process) for a script that
%                   runs the command above after
%                   export HMMSWEEP_TASK_ID=$(($1 + 1))  ($(Process) counts from 0)
%
%   Errors: hmmsweep:slurm:invalidFolder, noBatch, noTasks (nothing to
%   run), submitFailed (sbatch's message), and unknownOption or
%   invalidOption for the options.
%
%   See also HMMSWEEP.BATCH, HMMSWEEP.TASK, HMMSWEEP.COLLECT.

if nargin < 1
    error('hmmsweep:slurm:invalidFolder', 'hmmsweep.slurm: the first input must be the folder.');
end
[b, folder] = hmmsweep.internal.batch_folder('slurm', dir);
host = 'matlab';
if exist('OCTAVE_VERSION', 'builtin')
    host = 'octave';
end
accepted = {'partition', '', 'any'; 'time', '', 'any'; 'memory', '', 'any'; 'cpus', 1, 'count'; ...
        'name', 'hmmsweep', 'any'; 'host', host, {'octave', 'matlab'}; 'command', '', 'any'; ...
        'sbatch', {}, 'any'; 'setup', {}, 'any'; 'tasks', 'all', 'any'; 'limit', 0, 'whole'; ...
        'submit', false, 'logical'};
opts = hmmsweep.internal.options('slurm', accepted, varargin);
valid = accepted(:, 1)';
word = @(name, v) text_option(name, v, true, valid);
partition = word('partition', opts.partition);
time = word('time', minutes_or_text('time', opts.time, 'a text such as ''2:00:00'' or a whole number of minutes', valid));
memory = word('memory', minutes_or_text('memory', opts.memory, 'a text such as ''4G'' or a whole number of megabytes', valid));
name = word('name', opts.name);
if isempty(name)
    hmmsweep.internal.refuse('slurm', 'name', 'a text without white space', valid);
end
command = text_option('command', opts.command, false, valid);
if isempty(command)
    command = 'octave-cli';
    if strcmp(opts.host, 'matlab')
        command = 'matlab';
    end
end
extra = lines_option('sbatch', opts.sbatch, valid);
setup = lines_option('setup', opts.setup, valid);

tasks = opts.tasks;
if ischar(tasks) && strcmpi(tasks, 'all')
    tasks = 1:b.tasks;
elseif ischar(tasks) && strcmpi(tasks, 'incomplete')
    s = hmmsweep.internal.batch_status(folder, b);
    tasks = find(~s.done);
elseif ~(isnumeric(tasks) && isreal(tasks) && ~issparse(tasks) && ~isempty(tasks) && ...
         all(isfinite(tasks(:))) && all(tasks(:) == fix(tasks(:))) && all(tasks(:) >= 1) && ...
         all(tasks(:) <= b.tasks))
    hmmsweep.internal.refuse('slurm', 'tasks', ...
                             sprintf('''all'', ''incomplete'' or task numbers from 1 to %d', b.tasks), valid);
end
if isempty(tasks)
    error('hmmsweep:slurm:noTasks', 'hmmsweep.slurm: every task of %s is complete.', folder);
end
array = array_list(tasks);
if opts.limit > 0
    array = sprintf('%s%%%d', array, opts.limit);
end

root = fileparts(fileparts(mfilename('fullpath')));
for p = {folder, root}
    if ~isempty(regexp(p{1}, '[\s%''"`$\\]', 'once'))
        error('hmmsweep:slurm:invalidFolder', ['hmmsweep.slurm: %s must hold no white space and ' ...
              'none of %% '' " ` $ \\ for a Slurm script.'], p{1});
    end
end
logs = hmmsweep.internal.batch_file('slurm', folder, 'logs');
if ~exist(logs, 'dir')
    mkdir(logs);
end
code = sprintf('addpath(''%s''); hmmsweep.task(''%s'')', root, folder);
if strcmp(opts.host, 'octave')
    run = sprintf('exec %s --no-history --eval "%s"', command, code);
elseif opts.cpus == 1
    run = sprintf('exec %s -singleCompThread -batch "%s"', command, code);
else
    run = sprintf('exec %s -batch "%s"', command, code);
end

text = {'#!/bin/bash', ...
        sprintf('# The %d tasks of the hmmsweep batch in %s (%s), written by hmmsweep.slurm.', ...
                b.tasks, folder, b.fun), ...
        sprintf('# sbatch %s runs them; sbatch --array=<i> %s runs task i alone.', ...
                hmmsweep.internal.batch_file('slurm', folder, 'slurm'), ...
                hmmsweep.internal.batch_file('slurm', folder, 'slurm')), ...
        ['#SBATCH --job-name=' name], ...
        ['#SBATCH --array=' array], ...
        ['#SBATCH --output=' fullfile(logs, '%A_%a.out')], ...
        sprintf('#SBATCH --cpus-per-task=%d', opts.cpus)};
pairs = {'partition', partition; 'time', time; 'mem', memory};
for k = 1:size(pairs, 1)
    if ~isempty(pairs{k, 2})
        text{end + 1} = sprintf('#SBATCH --%s=%s', pairs{k, 1}, pairs{k, 2}); %#ok<AGROW>
    end
end
for k = 1:numel(extra)
    text{end + 1} = ['#SBATCH ' extra{k}]; %#ok<AGROW>
end
text{end + 1} = sprintf('export OMP_NUM_THREADS=%d OPENBLAS_NUM_THREADS=%d MKL_NUM_THREADS=%d', ...
                        opts.cpus, opts.cpus, opts.cpus);
text = [text, setup, {run}];
script = hmmsweep.internal.batch_file('slurm', folder, 'slurm');
write_text(script, sprintf('%s\n', text{:}));

job = '';
if opts.submit
    [status, output] = system(['sbatch --parsable ' script]);
    lines = regexp(strtrim(output), '[\r\n]+', 'split');
    id = regexp(lines{end}, '^(\d+)(;\S*)?$', 'tokens', 'once');
    if status ~= 0 || isempty(id)
        error('hmmsweep:slurm:submitFailed', 'hmmsweep.slurm: sbatch %s failed (status %d): %s', ...
              script, status, strtrim(output));
    end
    job = id{1};
end
end

function v = text_option(name, v, oneWord, valid)
% A one-line text ('' for the default); a word has no white space.
if isempty(v) && (ischar(v) || isnumeric(v))
    v = '';
    return;
end
bad = '[\r\n]';
what = 'a text of one line';
if oneWord
    bad = '\s';
    what = 'a text without white space';
end
if ~(ischar(v) && size(v, 1) == 1) || ~isempty(regexp(v, bad, 'once'))
    hmmsweep.internal.refuse('slurm', name, what, valid);
end
end

function v = minutes_or_text(name, v, what, valid)
if isnumeric(v) && ~isempty(v)
    if ~(isscalar(v) && isreal(v) && isfinite(v) && v >= 1 && v == fix(v))
        hmmsweep.internal.refuse('slurm', name, what, valid);
    end
    v = sprintf('%d', v);
elseif ~ischar(v) && ~isempty(v)
    hmmsweep.internal.refuse('slurm', name, what, valid);
end
end

function v = lines_option(name, v, valid)
% A text or a cell of texts, each of one line.
if ischar(v) && ~isempty(v)
    v = {v};
end
if isempty(v)
    v = cell(1, 0);
    return;
end
if ~iscell(v) || ~all(cellfun('isclass', v, 'char'))
    hmmsweep.internal.refuse('slurm', name, 'a text or a cell of texts, each of one line', ...
                             valid);
end
v = reshape(v, 1, []);
for k = 1:numel(v)
    if size(v{k}, 1) > 1 || ~isempty(regexp(v{k}, '[\r\n]', 'once'))
        hmmsweep.internal.refuse('slurm', name, 'a text or a cell of texts, each of one line', ...
                                 valid);
    end
end
end

function list = array_list(tasks)
% Task numbers as Slurm's --array list: runs of consecutive numbers as
% first-last, separated by commas.
tasks = unique(double(tasks(:)'));
breaks = [0, find(diff(tasks) > 1), numel(tasks)];
parts = cell(1, numel(breaks) - 1);
for k = 1:numel(parts)
    first = tasks(breaks(k) + 1);
    last = tasks(breaks(k + 1));
    if first == last
        parts{k} = sprintf('%d', first);
    else
        parts{k} = sprintf('%d-%d', first, last);
    end
end
list = strjoin(parts, ',');
end

function write_text(file, text)
% The file written whole under a temporary name, then renamed.
[folder, name, ext] = fileparts(file);
[~, token] = fileparts(tempname());
temporary = fullfile(folder, ['.' name ext '.' token]);
fid = fopen(temporary, 'w');
if fid < 0
    error('hmmsweep:slurm:invalidFolder', 'hmmsweep.slurm: cannot write %s.', temporary);
end
fwrite(fid, text, 'char');
fclose(fid);
if exist('OCTAVE_VERSION', 'builtin')
    status = rename(temporary, file);
    ok = status == 0;
else
    ok = movefile(temporary, file, 'f');
end
if ~ok
    delete(temporary);
    error('hmmsweep:slurm:invalidFolder', 'hmmsweep.slurm: cannot write %s.', file);
end
end

%!shared folder
%! folder = tempname();
%! hmmsweep.batch(folder, 'max', {{[1 5 2]}, {[7 3]}, {4}});
%!test
%! % The array script: one array task per task, each running hmmsweep.task.
%! [job, script] = hmmsweep.slurm(folder, 'time', 30, 'memory', '2G', 'host', 'octave');
%! assert(isempty(job));
%! info = hmmsweep.batch(folder);
%! assert(strcmp(script, fullfile(info.dir, 'slurm.sh')));
%! text = fileread(script);
%! for line = {'#SBATCH --array=1-3', '#SBATCH --time=30', '#SBATCH --mem=2G', 'hmmsweep.task('}
%!   assert(~isempty(strfind(text, line{1})), line{1});
%! end
%!test
%! % Only the tasks without an output of their input.
%! assert(hmmsweep.task(folder, 2));
%! [~, script] = hmmsweep.slurm(folder, 'tasks', 'incomplete', 'limit', 1);
%! assert(~isempty(strfind(fileread(script), '#SBATCH --array=1,3%1')));
%!error id=hmmsweep:slurm:unknownOption hmmsweep.slurm(folder, 'queue', 'short')
%!error id=hmmsweep:slurm:invalidOption hmmsweep.slurm(folder, 'host', 'python')
%!error id=hmmsweep:slurm:noBatch hmmsweep.slurm(tempname())
%!test
%! % Every task complete: nothing left to run.
%! assert(all(hmmsweep.task(folder, 1:3)));
%! try
%!   hmmsweep.slurm(folder, 'tasks', 'incomplete');
%!   err = [];
%! catch err
%! end
%! confirm_recursive_rmdir(false, 'local');
%! rmdir(folder, 's');
%! assert(err.identifier, 'hmmsweep:slurm:noTasks');
%!demo
%! % The Slurm array script of a batch of three tasks (not submitted).
%! folder = tempname();
%! hmmsweep.batch(folder, 'max', {{[1 5 2]}, {[7 3]}, {[4 9]}});
%! [job, script] = hmmsweep.slurm(folder, 'time', '00:10:00', 'memory', '1G', ...
%!                                'setup', 'module load octave');
%! type(script);
