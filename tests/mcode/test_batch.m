function tests = test_batch
%TEST_BATCH Batch folders (hmmsweep.batch, task, collect, slurm) without a scheduler.
%   The tasks run in this process, or in a new octave-cli; make test-slurm
%   runs batch folders as Slurm job arrays (check_slurm).
tests = {@function_tasks_keep_their_outputs, @tasks_run_once, ...
         @stale_and_torn_files_count_for_nothing, @failures_are_reported_then_fixed, ...
         @module_calls_join_bit_for_bit, @calls_not_cut_run_whole, @tasks_in_a_new_process, ...
         @task_number_from_the_environment, @slurm_scripts_and_submission, @bad_arguments, ...
         @damaged_description_recovers, @stopped_writing_recovers, @unreadable_files_are_named, ...
         @temporaries_of_gone_writers_go, @task_from_the_folder_of_its_function};
end

function function_tasks_keep_their_outputs
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
inputs = {{1, log}, {2, log}; {3, log}, {4, log}};
info = hmmsweep.batch(folder, 'batch_probe', inputs, 'outputs', 2);
assert(strcmp(info.kind, 'function') && strcmp(info.fun, 'batch_probe') && info.tasks == 4);
assert(isequal(info.written, 1:4) && ~any(info.done) && ~any(info.failed));
% The task's path: the probe's folder, the toolbox (the job functions of
% packed chunks), and the modules ahead of it.
entries = info.path;
where = @(folder) find(strcmp(folder, entries));
root = fileparts(fileparts(which('hmmsweep.batch')));
assert(~isempty(where(fileparts(which('batch_probe')))) && ~isempty(where(root)));
assert(where(fileparts(which('seqsweep'))) <= where(root), ...
       strjoin(entries, pathsep));
assert(isequal(hmmsweep.task(folder, [4 1 2 3]), true(1, 4)));
[twice, negated] = hmmsweep.collect(folder);
assert(isequal(twice, {2, 4; 6, 8}) && isequal(negated, {-1, -2; -3, -4}));
assert(isequal(hmmsweep.collect(folder), twice));
info = hmmsweep.batch(folder);
assert(all(info.done) && ~any(cellfun('isempty', info.nodes)) && isempty(info.written));
% Every file written whole under a temporary name: none is left.
assert(isequal(sort(names(fullfile(folder, 'outputs'))), {'1.mat', '2.mat', '3.mat', '4.mat'}));
assert(isempty(names(fullfile(folder, 'errors'))));

% A handle names the function alike; with no outputs kept the task runs it
% for what it does; folders of the caller's come first on the task's path.
other = fullfile(work, 'c');
info = hmmsweep.batch(other, @batch_probe, {{5, log}}, 'outputs', 0, 'path', work);
assert(strcmp(info.fun, 'batch_probe') && strcmp(info.path{1}, work) && hmmsweep.task(other, 1));
hmmsweep.collect(other);
assert(isequal(calls(log), [4; 1; 3; 2; 5]));
end

function tasks_run_once
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
inputs = {{1, log}, {2, log}, {3, log}};
hmmsweep.batch(folder, 'batch_probe', inputs);
assert(all(hmmsweep.task(folder, 1:3)));
before = output_bytes(folder, 1:3);
assert(isequal(hmmsweep.task(folder, [3 1 2 1]), true(1, 4)));
assert(isequal(output_bytes(folder, 1:3), before) && numel(calls(log)) == 3);

% {the inputs of an update, the tasks it writes, the calls a rerun of every
% task makes, the outputs}
changed = inputs;
changed{2} = {20, log};
table = {{inputs, zeros(1, 0), zeros(0, 1), {2, 4, 6}}, ...
         {changed, 2, 20, {2, 40, 6}}, ...
         {changed(1:2), zeros(1, 0), zeros(0, 1), {2, 40}}, ...
         {[changed(1:2), {{7, log}, {8, log}}], [3 4], [7; 8], {2, 40, 14, 16}}};
for t = 1:numel(table)
    info = hmmsweep.batch(folder, 'batch_probe', table{t}{1}, 'update', true);
    assert(isequal(info.written, table{t}{2}), sprintf('update %d wrote %s', t, mat2str(info.written)));
    kept = setdiff(1:min(3, info.tasks), info.written);
    assert(isequal(output_bytes(folder, kept), before(kept)), sprintf('update %d', t));
    made = numel(calls(log));
    assert(all(hmmsweep.task(folder, 1:info.tasks)));
    after = calls(log);
    assert(isequal(after(made + 1:end), table{t}{3}), sprintf('update %d reran %s', t, mat2str(after(made + 1:end))));
    assert(isequal(hmmsweep.collect(folder), table{t}{4}), sprintf('update %d', t));
    if t == 3
        assert(~exist(fullfile(folder, 'inputs', '3.mat'), 'file') && ...
               ~exist(fullfile(folder, 'outputs', '3.mat'), 'file'), 'task 3 removed');
    end
    before = output_bytes(folder, 1:min(3, info.tasks));
end
% A change of the outputs kept rewrites every task; replace starts again.
info = hmmsweep.batch(folder, 'batch_probe', inputs, 'update', true, 'outputs', 2);
assert(isequal(info.written, 1:3) && ~any(info.done));
assert(hmmsweep.task(folder, 1));
info = hmmsweep.batch(folder, 'batch_probe', inputs(1:2), 'replace', true);
assert(isequal(info.written, 1:2) && info.outputs == 1 && ~any(info.done));
assert(isempty(names(fullfile(folder, 'outputs'))));
end

function stale_and_torn_files_count_for_nothing
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
hmmsweep.batch(folder, 'batch_probe', {{1, log}, {2, log}, {-3, log}});
assert(isequal(hmmsweep.task(folder, 1:3), [true true false]));
old = output_bytes(folder, 1);
oldError = bytes_of(fullfile(folder, 'errors', '3.mat'));
hmmsweep.batch(folder, 'batch_probe', {{10, log}, {2, log}, {-30, log}}, 'update', true);
% A run of the old input that finishes after the update, a file torn by a
% copy that is not atomic, and a temporary file of a run that was stopped.
put(fullfile(folder, 'outputs', '1.mat'), old{1});
put(fullfile(folder, 'errors', '3.mat'), oldError);
put(fullfile(folder, 'outputs', '2.mat'), old{1}(1:100));
put(fullfile(folder, 'outputs', '.2.oct-abcdef.mat'), old{1});
info = hmmsweep.batch(folder);
assert(~any(info.done) && ~any(info.failed));
err = caught(@() hmmsweep.collect(folder));
assert(strcmp(err.identifier, 'hmmsweep:collect:failedTasks'));
for i = [1 3]
    assert(~isempty(strfind(err.message, sprintf('task %d has no output', i))), err.message);
end
assert(~isempty(strfind(err.message, 'task 2: its output cannot be read (')), err.message);
made = numel(calls(log));
assert(isequal(hmmsweep.task(folder, 1:3), [true true false]));
% A temporary whose name does not tell its writer stays.
assert(exist(fullfile(folder, 'outputs', '.2.oct-abcdef.mat'), 'file') > 0);
after = calls(log);
assert(isequal(after(made + 1:end), [10; 2; -30]));
info = hmmsweep.batch(folder);
assert(isequal(info.failed, [false false true]));
end

function failures_are_reported_then_fixed
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
inputs = {{1, log}, {-2, log}, {3, log}, {-4, log}};
hmmsweep.batch(folder, 'batch_probe', inputs);
% Called as an array task runs it (no output): one line per task, and an
% error after the others ran, so that the process fails.
failure = [];
printed = evalc('try, hmmsweep.task(folder, 1:3); catch failure, end');
assert(strcmp(failure.identifier, 'hmmsweep:task:failed'), failure.identifier);
assert(~isempty(strfind(failure.message, 'task 2: batch_probe:negative: input -2 is negative (100% sure)')), ...
       failure.message);
assert(~isempty(strfind(printed, 'task 2 of 4 failed')) && ~isempty(strfind(printed, 'task 3 of 4 done')), ...
       printed);
info = hmmsweep.batch(folder);
assert(isequal(info.done, [true false true false]) && isequal(info.failed, [false true false false]));
assert(strcmp(info.identifiers{2}, 'batch_probe:negative'));
saved = load(fullfile(folder, 'errors', '2.mat'));
assert(strcmp(saved.failure.message, 'input -2 is negative (100% sure)'));
assert(any(strcmp({saved.failure.stack.name}, 'batch_probe')), 'the stack names the function');

err = caught(@() hmmsweep.collect(folder));
expected = sprintf(['hmmsweep.collect: 2 of 4 tasks of %s are not complete:\n' ...
                    '  task 2 failed: batch_probe:negative: input -2 is negative (100%% sure)\n' ...
                    '  task 4 has no output (not run yet, still running, or stopped)'], info.dir);
assert(strcmp(err.identifier, 'hmmsweep:collect:failedTasks') && strcmp(err.message, expected), ...
       err.message);
inputs{2}{1} = 2;
inputs{4}{1} = 4;
info = hmmsweep.batch(folder, 'batch_probe', inputs, 'update', true);
assert(isequal(info.written, [2 4]) && ~any(info.failed) && isequal(info.done, [true false true false]));
assert(isempty(names(fullfile(folder, 'errors'))));
made = numel(calls(log));
assert(all(hmmsweep.task(folder, 1:4)));
after = calls(log);
assert(isequal(after(made + 1:end), [2; 4]));
assert(isequal(hmmsweep.collect(folder), {2, 4, 6, 8}));
end

function module_calls_join_bit_for_bit
[work, cleanup] = scratch(); %#ok<ASGLU>
rng(21);
ragged = seq_args(3, 2, [5 0 7 12 3 9 1 4], 14);
ragged{1}{4}(3, 2) = NaN;
ragged{1}{6}(:) = -0;
extra = seq_args(2, 2, [6 6 5 4], 6);
extra{1}{end + 1} = 'never read';
% {module, inputs, tasks, options, most tasks written}
table = {{'seqsweep', ragged, 4, {}, 4}, ...
         {'seqsweep', seq_args(1, 3, [6 2 8], 8), 5, {}, 3}, ...
         {'seqsweep', extra, 2, {}, 2}, ...
         {'pairsweep', pair_args([3 1 0 2 3 2 1], [2 3 1], 2, 5, 1.5, false), 4, {}, 4}, ...
         {'pairsweep', pair_args([3 1 2], [2 3 0 1 2], 2, 5, 1, false), 3, {'cut', 2}, 3}, ...
         {'pairsweep', pair_args([2 3 1 2 2], [2 1 3], 3, 4, 1, true), 3, {'cut', 1}, 3}, ...
         {'pairsweep', pair_args([2 3], [2 1 3 2], 2, 0, 2, true), 2, {'cut', 2}, 2}};
for t = 1:numel(table)
    [module, args, count, options, most] = table{t}{:};
    outputs = 4 + 2 * strcmp(module, 'pairsweep');
    ref = cell(1, outputs);
    [ref{:}] = feval(module, args{:});
    folder = fullfile(work, sprintf('call%d', t));
    info = hmmsweep.batch(folder, module, count, args{:}, options{:});
    assert(info.tasks >= 2 && info.tasks <= most, sprintf('case %d: %d tasks', t, info.tasks));
    assert(all(hmmsweep.task(folder, 1:info.tasks)));
    out = cell(1, outputs);
    [out{:}] = hmmsweep.collect(folder);
    assert_bits(out, ref, sprintf('case %d (%s)', t, module));
    first = cell(1, 2);
    [first{:}] = hmmsweep.collect(folder);
    assert_bits(first, ref(1:2), sprintf('case %d, two outputs', t));
end
end

function calls_not_cut_run_whole
[work, cleanup] = scratch(); %#ok<ASGLU>
rng(22);
flat = seq_args(2, 0, [4 6 3], 6);
twelve = seq_args(2, 2, [4 6 3], 6);
twelve = twelve(1:12);
over = pair_args([2 2 2], [2 2], 2, 4, 1, false);
over{5} = 1;
nin = pair_args([2 2 2 2], [2 2], 2, 4, 1, false);
for s = 1:2
    nin{1}{4}.emit{s}.nin = 3;
end
% {module, inputs}: one task runs each whole, and gives what one call gives.
table = {{'seqsweep', flat}, {'seqsweep', twelve}, {'pairsweep', over}, {'pairsweep', nin}};
for t = 1:numel(table)
    [module, args] = table{t}{:};
    outputs = 4 + 2 * strcmp(module, 'pairsweep');
    [ref, expected] = run_call(module, args, outputs);
    folder = fullfile(work, sprintf('call%d', t));
    lastwarn('');
    described = [];
    evalc('described = hmmsweep.batch(folder, module, 3, args{:});');
    [~, id] = lastwarn();
    assert(described.tasks == 1 && strcmp(id, 'hmmsweep:batch:whole'), sprintf('case %d: %s', t, id));
    done = hmmsweep.task(folder, 1);
    [out, err] = run_call('hmmsweep.collect', {folder}, outputs);
    if isempty(expected)
        assert(done && isempty(err));
        assert_bits(out, ref, sprintf('case %d', t));
    else
        line = sprintf('task 1 failed: %s: %s', expected.identifier, expected.message);
        assert(~done && ~isempty(strfind(err.message, line)), sprintf('case %d: %s', t, err.message));
    end
end
% A sequence that stacking cannot take: the error one call raises, at once.
args = seq_args(3, 2, [5 4 6 2], 6);
args{1}{3} = randn(6, 3);
[~, expected] = run_call('seqsweep', args, 4);
folder = fullfile(work, 'bad');
expect_error(@() hmmsweep.batch(folder, 'seqsweep', 2, args{:}), expected.identifier, expected.message);
assert(~exist(folder, 'dir'));
end

function tasks_in_a_new_process
% The command of an array task: a new octave-cli (no startup files) that
% finds everything through the path the folder records.
if ~exist('OCTAVE_VERSION', 'builtin')
    return;
end
[work, cleanup] = scratch(); %#ok<ASGLU>
rng(23);
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
root = fileparts(fileparts(which('hmmsweep.batch')));
command = @(env, call) sprintf('%s %s --no-gui --norc --no-history --eval "addpath(''%s''); %s" 2>&1', ...
                               env, octave, root, call);
args = pair_args([2 3 1 2 2 3], [2 2 3], 2, 6, 1, false);
ref = cell(1, 6);
[ref{:}] = pairsweep(args{:});
folder = fullfile(work, 'pairs');
info = hmmsweep.batch(folder, 'pairsweep', 3, args{:});
[status, text] = system(command('HMMSWEEP_TASK_ID=2', sprintf('hmmsweep.task(''%s'')', folder)));
assert(status == 0, text);
info = hmmsweep.batch(folder);
assert(isequal(info.done, [false true false(1, info.tasks - 2)]));
[status, text] = system(command('', sprintf('hmmsweep.task(''%s'', 1:%d)', folder, info.tasks)));
assert(status == 0, text);
out = cell(1, 6);
[out{:}] = hmmsweep.collect(folder);
assert_bits(out, ref, 'pairsweep in new processes');

log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'probe');
hmmsweep.batch(folder, 'batch_probe', {{1, log}, {-2, log}});
[status, text] = system(command('', sprintf('hmmsweep.task(''%s'', [2 1])', folder)));
assert(status ~= 0 && ~isempty(strfind(text, 'hmmsweep.task: 1 of 2 tasks failed')), text);
info = hmmsweep.batch(folder);
assert(isequal(info.done, [true false]));
end

function task_number_from_the_environment
[work, cleanup] = scratch(); %#ok<ASGLU>
names = {'HMMSWEEP_TASK_ID', 'SLURM_ARRAY_TASK_ID', 'PBS_ARRAYID', 'PBS_ARRAY_INDEX', 'SGE_TASK_ID', ...
         'LSB_JOBINDEX', 'SLURM_ARRAY_JOB_ID', 'SLURM_JOB_ID', 'SLURMD_NODENAME', 'PBS_JOBID', ...
         'JOB_ID', 'LSB_JOBID'};
saved = cellfun(@getenv, names, 'UniformOutput', false);
restore = onCleanup(@() cellfun(@setenv, names, saved)); %#ok<NASGU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
hmmsweep.batch(folder, 'batch_probe', {{1, log}, {2, log}, {3, log}, {4, log}});
% {variables set, the task that runs, its job, its node}
table = {{{'HMMSWEEP_TASK_ID', '1', 'SLURM_ARRAY_TASK_ID', '2'}, 1, '', ''}, ...
         {{'SLURM_ARRAY_TASK_ID', '2', 'SLURM_ARRAY_JOB_ID', '77', 'SLURMD_NODENAME', 'n7'}, 2, '77_2', 'n7'}, ...
         {{'SGE_TASK_ID', 'undefined', 'PBS_ARRAYID', '3', 'PBS_JOBID', '9.server'}, 3, '9.server', ''}, ...
         {{'LSB_JOBINDEX', '0', 'SGE_TASK_ID', '4', 'JOB_ID', '31'}, 4, '31', ''}, ...
         {{'LSB_JOBINDEX', '0', 'PBS_ARRAY_INDEX', '1.5'}, 0, '', ''}};
for t = 1:numel(table)
    cellfun(@(name) setenv(name, ''), names);
    set = table{t}{1};
    for k = 1:2:numel(set)
        setenv(set{k}, set{k + 1});
    end
    info = hmmsweep.batch(folder);
    before = info.done;
    if table{t}{2} == 0
        expect_error(@() hmmsweep.task(folder), 'hmmsweep:task:noIndex');
        continue;
    end
    assert(hmmsweep.task(folder), sprintf('case %d', t));
    info = hmmsweep.batch(folder);
    assert(isequal(find(info.done & ~before), table{t}{2}), sprintf('case %d', t));
    assert(strcmp(info.jobs{table{t}{2}}, table{t}{3}), sprintf('case %d: %s', t, info.jobs{table{t}{2}}));
    if ~isempty(table{t}{4})
        assert(strcmp(info.nodes{table{t}{2}}, table{t}{4}), sprintf('case %d', t));
    end
end
end

function slurm_scripts_and_submission
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
info = hmmsweep.batch(folder, 'batch_probe', {{1, log}, {2, log}, {3, log}, {4, log}, {5, log}});
where = info.dir;
root = fileparts(fileparts(which('hmmsweep.batch')));
script = fullfile(where, 'slurm.sh');
task = sprintf('"addpath(''%s''); hmmsweep.task(''%s'')"', root, where);
header = @(array, cpus) {'#!/bin/bash', ...
    sprintf('# The 5 tasks of the hmmsweep batch in %s (batch_probe), written by hmmsweep.slurm.', where), ...
    sprintf('# sbatch %s runs them; sbatch --array=<i> %s runs task i alone.', script, script), ...
    '', ['#SBATCH --array=' array], sprintf('#SBATCH --output=%s/logs/%%A_%%a.out', where), ...
    sprintf('#SBATCH --cpus-per-task=%d', cpus)};
threads = @(n) sprintf('export OMP_NUM_THREADS=%d OPENBLAS_NUM_THREADS=%d MKL_NUM_THREADS=%d', n, n, n);
% {options, job name, array, the lines after the header}
table = {{{'host', 'octave'}, 'hmmsweep', '1-5', ...
          {threads(1), ['exec octave-cli --no-history --eval ' task]}}, ...
         {{'partition', 'short', 'time', 90, 'memory', 2000, 'cpus', 2, 'name', 'fits', ...
           'sbatch', {'--account=lab', '--qos=low'}, 'setup', 'module load octave', ...
           'tasks', [5 1 2 3], 'limit', 2, 'host', 'octave', 'command', '/opt/octave/bin/octave-cli'}, ...
          'fits', '1-3,5%2', ...
          {'#SBATCH --partition=short', '#SBATCH --time=90', '#SBATCH --mem=2000', ...
           '#SBATCH --account=lab', '#SBATCH --qos=low', threads(2), 'module load octave', ...
           ['exec /opt/octave/bin/octave-cli --no-history --eval ' task]}}, ...
         {{'host', 'matlab', 'time', '1-00:00:00', 'tasks', 4}, 'hmmsweep', '4', ...
          {'#SBATCH --time=1-00:00:00', threads(1), ['exec matlab -singleCompThread -batch ' task]}}, ...
         {{'host', 'matlab', 'cpus', 4, 'memory', '8G'}, 'hmmsweep', '1-5', ...
          {'#SBATCH --mem=8G', threads(4), ['exec matlab -batch ' task]}}};
for t = 1:numel(table)
    [options, name, array, rest] = table{t}{:};
    [job, written] = hmmsweep.slurm(folder, options{:});
    cpus = 1;
    k = find(strcmp(options, 'cpus'));
    if ~isempty(k)
        cpus = options{k + 1};
    end
    expected = header(array, cpus);
    expected{4} = ['#SBATCH --job-name=' name];
    expected = [expected, rest, {''}];
    got = regexp(fileread(written), '\n', 'split');
    assert(isempty(job) && strcmp(written, script));
    assert(isequal(got, expected), sprintf('case %d:\n%s', t, fileread(written)));
end
assert(all(hmmsweep.task(folder, [1 2 4])));
hmmsweep.slurm(folder, 'tasks', 'incomplete');
assert(~isempty(strfind(fileread(script), sprintf('\n#SBATCH --array=3,5\n'))));
assert(all(hmmsweep.task(folder, [3 5])));
expect_error(@() hmmsweep.slurm(folder, 'tasks', 'incomplete'), 'hmmsweep:slurm:noTasks');

if ~isunix()
    return;
end
% Submission, through stand-ins for sbatch ahead on the path.
bin = fullfile(work, 'bin');
mkdir(bin);
saved = getenv('PATH');
restore = onCleanup(@() setenv('PATH', saved)); %#ok<NASGU>
setenv('PATH', [bin pathsep saved]);
recorded = fullfile(work, 'recorded.txt');
% {the stand-in's output and status, the job id ('': submitFailed)}
table = {{'4242;cluster', 0, '4242'}, {'Submitted batch job 17', 0, ''}, ...
         {'sbatch: error: Batch job submission failed: Invalid partition name', 1, ''}};
for t = 1:numel(table)
    put(fullfile(bin, 'sbatch'), sprintf('#!/bin/sh\necho "$@" > %s\necho "%s"\nexit %d\n', ...
                                        recorded, table{t}{1}, table{t}{2}));
    system(['chmod +x ' fullfile(bin, 'sbatch')]);
    if isempty(table{t}{3})
        err = caught(@() hmmsweep.slurm(folder, 'submit', true));
        assert(strcmp(err.identifier, 'hmmsweep:slurm:submitFailed') && ...
               ~isempty(strfind(err.message, table{t}{1})), err.message);
    else
        [job, written] = hmmsweep.slurm(folder, 'submit', true);
        assert(strcmp(job, table{t}{3}), job);
        assert(strcmp(strtrim(fileread(recorded)), ['--parsable ' written]));
    end
end
end

function bad_arguments
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
held = fullfile(work, 'held');
hmmsweep.batch(held, 'batch_probe', {{1, log}, {2, log}}, 'outputs', 2);
foreign = fullfile(work, 'foreign');
mkdir(foreign);
put(fullfile(foreign, 'notes.txt'), 'mine');
new = fullfile(work, 'new');
seq = seq_args(2, 2, [3 4], 4);
pairs = pair_args([2 2], [2 2], 2, 3, 1, false);
% {call, identifier}
table = {{@() hmmsweep.batch(), 'hmmsweep:batch:invalidFolder'}, ...
         {@() hmmsweep.batch(3, 'batch_probe', {{1, log}}), 'hmmsweep:batch:invalidFolder'}, ...
         {@() hmmsweep.batch(new, @(x) x, {{1}}), 'hmmsweep:batch:invalidFunction'}, ...
         {@() hmmsweep.batch(new, 'no_such_function_anywhere', {{1}}), 'hmmsweep:batch:invalidFunction'}, ...
         {@() hmmsweep.batch(new, {'batch_probe'}, {{1}}), 'hmmsweep:batch:invalidFunction'}, ...
         {@() hmmsweep.batch(new, 'batch_probe', {1, 2}), 'hmmsweep:batch:invalidInputs'}, ...
         {@() hmmsweep.batch(new, 'batch_probe', 'x'), 'hmmsweep:batch:invalidInputs'}, ...
         {@() hmmsweep.batch(new, 'batch_probe', {{1, log}}, 'outputs', -1), 'hmmsweep:batch:invalidOption'}, ...
         {@() hmmsweep.batch(new, 'batch_probe', {{1, log}}, 'path', 3), 'hmmsweep:batch:invalidOption'}, ...
         {@() hmmsweep.batch(new, 'batch_probe', {{1, log}}, 'colour', 1), 'hmmsweep:batch:unknownOption'}, ...
         {@() hmmsweep.batch(new, 'seqsweep'), 'hmmsweep:batch:invalidTasks'}, ...
         {@() hmmsweep.batch(new, 'seqsweep', 0, seq{:}), 'hmmsweep:batch:invalidTasks'}, ...
         {@() hmmsweep.batch(new, 'seqsweep', 2.5, seq{:}), 'hmmsweep:batch:invalidTasks'}, ...
         {@() hmmsweep.batch(new, 'seqsweep', 2, seq{:}, 'outputs', 2), 'hmmsweep:batch:unknownOption'}, ...
         {@() hmmsweep.batch(new, 'pairsweep', 2, pairs{:}, 'cut', 3), 'hmmsweep:batch:invalidOption'}, ...
         {@() hmmsweep.batch(held, 'batch_probe', {{1, log}}), 'hmmsweep:batch:folderNotEmpty'}, ...
         {@() hmmsweep.batch(foreign, 'batch_probe', {{1, log}}, 'replace', true), 'hmmsweep:batch:folderNotEmpty'}, ...
         {@() hmmsweep.batch(foreign, 'batch_probe', {{1, log}}, 'update', true), 'hmmsweep:batch:folderNotEmpty'}, ...
         {@() hmmsweep.batch(new), 'hmmsweep:batch:noBatch'}, ...
         {@() hmmsweep.batch(foreign), 'hmmsweep:batch:noBatch'}, ...
         {@() hmmsweep.task(), 'hmmsweep:task:invalidFolder'}, ...
         {@() hmmsweep.task(new, 1), 'hmmsweep:task:noBatch'}, ...
         {@() hmmsweep.task(held, 0), 'hmmsweep:task:invalidIndex'}, ...
         {@() hmmsweep.task(held, 3), 'hmmsweep:task:invalidIndex'}, ...
         {@() hmmsweep.task(held, 1.5), 'hmmsweep:task:invalidIndex'}, ...
         {@() hmmsweep.task(held, '1'), 'hmmsweep:task:invalidIndex'}, ...
         {@() hmmsweep.task(held, []), 'hmmsweep:task:invalidIndex'}, ...
         {@() hmmsweep.collect(), 'hmmsweep:collect:invalidFolder'}, ...
         {@() hmmsweep.collect(foreign), 'hmmsweep:collect:noBatch'}, ...
         {@() three_outputs(held), 'hmmsweep:collect:tooManyOutputs'}, ...
         {@() hmmsweep.collect(held), 'hmmsweep:collect:failedTasks'}, ...
         {@() hmmsweep.slurm(new), 'hmmsweep:slurm:noBatch'}, ...
         {@() hmmsweep.slurm(held, 'cpus', 0), 'hmmsweep:slurm:invalidOption'}, ...
         {@() hmmsweep.slurm(held, 'time', 'one hour'), 'hmmsweep:slurm:invalidOption'}, ...
         {@() hmmsweep.slurm(held, 'memory', 0.5), 'hmmsweep:slurm:invalidOption'}, ...
         {@() hmmsweep.slurm(held, 'tasks', 3), 'hmmsweep:slurm:invalidOption'}, ...
         {@() hmmsweep.slurm(held, 'tasks', zeros(1, 0)), 'hmmsweep:slurm:invalidOption'}, ...
         {@() hmmsweep.slurm(held, 'sbatch', sprintf('--a\n--b')), 'hmmsweep:slurm:invalidOption'}, ...
         {@() hmmsweep.slurm(held, 'host', 'python'), 'hmmsweep:slurm:invalidOption'}, ...
         {@() hmmsweep.slurm(held, 'colour', 1), 'hmmsweep:slurm:unknownOption'}};
if exist('OCTAVE_VERSION', 'builtin')
    % Octave reads a complex array with zero imaginary parts back as real.
    table{end + 1} = {@() hmmsweep.batch(new, 'batch_probe', {{complex(1, 0), log}}), ...
                      'hmmsweep:batch:notPortable'};
end
for t = 1:numel(table)
    err = caught(table{t}{1});
    assert(strcmp(err.identifier, table{t}{2}), sprintf('case %d: %s (%s)', t, err.identifier, err.message));
end
assert(~exist(new, 'dir'), 'a refused call leaves no folder');
assert(isequal(names(foreign), {'notes.txt'}), 'a folder of other files untouched');
end

function damaged_description_recovers
% batch.mat truncated, emptied or overwritten: every call says that it
% cannot be read and how to recover; update writes it again and keeps each
% output whose input is unchanged; replace starts again.
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
inputs = {{1, log}, {2, log}, {3, log}};
whole = @(bytes) bytes;
% {what becomes of batch.mat's bytes}
table = {@(bytes) bytes(1:floor(end / 2)), @(bytes) bytes(1:0), @(bytes) uint8('not a MAT-file'), whole};
for t = 1:numel(table)
    folder = fullfile(work, sprintf('b%d', t));
    hmmsweep.batch(folder, 'batch_probe', inputs);
    assert(all(hmmsweep.task(folder, 1:3)));
    kept = output_bytes(folder, 1:3);
    file = fullfile(folder, 'batch.mat');
    if t == numel(table)
        delete(file);  % as a batch stopped before it wrote the file
    else
        put(file, table{t}(bytes_of(file)));
    end
    for call = {@() hmmsweep.batch(folder), @() hmmsweep.task(folder, 1), @() hmmsweep.collect(folder), ...
                @() hmmsweep.batch(folder, 'batch_probe', inputs)}
        err = caught(call{1});
        expected = 'cannot be read';
        if t == numel(table)
            expected = 'stopped writing';
        end
        assert(~isempty(regexp(err.identifier, '^hmmsweep:\w+:(noBatch|folderNotEmpty)$', 'once')) && ...
               (strcmp(err.identifier, 'hmmsweep:batch:folderNotEmpty') || ...
                (~isempty(strfind(err.message, expected)) && ~isempty(strfind(err.message, '''update'', true')))), ...
               sprintf('case %d: %s: %s', t, err.identifier, err.message));
    end
    changed = inputs;
    changed{3} = {30, log};
    made = numel(calls(log));
    info = hmmsweep.batch(folder, 'batch_probe', changed, 'update', true);
    assert(isequal(info.written, 3) && isequal(info.done, [true true false]), sprintf('case %d', t));
    assert(isequal(output_bytes(folder, 1:2), kept(1:2)), sprintf('case %d: outputs kept', t));
    assert(all(hmmsweep.task(folder, 1:3)));
    after = calls(log);
    assert(isequal(after(made + 1:end), 30) && isequal(hmmsweep.collect(folder), {2, 4, 60}));
end
% Another function, or other outputs kept, with batch.mat lost: every task
% is written again, since its output came from the other call.
put(file, uint8(''));
info = hmmsweep.batch(folder, 'batch_probe', changed, 'update', true, 'outputs', 2);
assert(isequal(info.written, 1:3) && ~any(info.done));
put(file, uint8(''));
info = hmmsweep.batch(folder, 'batch_probe', changed(1:2), 'replace', true);
assert(isequal(info.written, 1:2) && isempty(names(fullfile(folder, 'outputs'))));
assert(isequal(names(fullfile(folder, 'inputs')), {'1.mat', '2.mat'}));
% An update for other outputs stopped before it wrote batch.mat: its
% inputs do not run under the old description, and leave no error; the
% update run again keeps them and writes batch.mat.
old = bytes_of(file);
hmmsweep.batch(folder, 'batch_probe', changed(1:2), 'update', true, 'outputs', 2);
put(file, old);
made = numel(calls(log));
assert(isequal(hmmsweep.task(folder, 1:2), [false false]) && numel(calls(log)) == made);
assert(isempty(names(fullfile(folder, 'errors'))));
info = hmmsweep.batch(folder, 'batch_probe', changed(1:2), 'update', true, 'outputs', 2);
assert(isempty(info.written) && all(hmmsweep.task(folder, 1:2)));
[twice, negated] = hmmsweep.collect(folder);
assert(isequal(twice, {2, 4}) && isequal(negated, {-1, -2}));
end

function stopped_writing_recovers
% A batch killed (SIGKILL) in the middle of writing its inputs: update
% and replace take the folder; the tasks then run and collect.
if ~exist('OCTAVE_VERSION', 'builtin') || ~isunix()
    return;
end
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
root = fileparts(fileparts(which('hmmsweep.batch')));
here = fileparts(which('batch_probe'));
% Inputs that take a while to write (random bytes do not compress); the
% killer waits until the fifth is there.
call = sprintf(['addpath(''%s''); addpath(''%s''); rng(1); x = cell(1, 40); ' ...
                'for i = 1:40, x{i} = {i, ''%s'', rand(3e5, 1)}; end; ' ...
                'hmmsweep.batch(''%s'', ''batch_probe'', x);'], root, here, log, folder);
script = sprintf(['exec 2>/dev/null; %s --no-gui --norc --no-history --eval "%s" >/dev/null 2>&1 & pid=$!; ' ...
                  'for k in $(seq 3000); do [ -e %s/inputs/5.mat ] && break; sleep 0.01; done; ' ...
                  'kill -9 $pid; wait $pid; exit 0'], octave, call, folder);
[status, text] = system(script);
assert(status == 0, text);
present = names(fullfile(folder, 'inputs'));
assert(~exist(fullfile(folder, 'batch.mat'), 'file') && ~isempty(present), strjoin(present, ' '));
err = caught(@() hmmsweep.batch(folder));
assert(strcmp(err.identifier, 'hmmsweep:batch:noBatch') && ~isempty(strfind(err.message, 'stopped writing')), ...
       err.message);
inputs = cell(1, 40);
for i = 1:40
    inputs{i} = {i, log};
end
info = hmmsweep.batch(folder, 'batch_probe', inputs(1:6), 'update', true);
assert(isequal(info.written, 1:6) && isequal(names(fullfile(folder, 'inputs')), ...
       {'1.mat', '2.mat', '3.mat', '4.mat', '5.mat', '6.mat'}));
assert(all(hmmsweep.task(folder, 1:6)) && isequal(hmmsweep.collect(folder), num2cell(2 * (1:6))));
% The same stop, and replace instead.
[status, text] = system(strrep(script, folder, fullfile(work, 'c')));
assert(status == 0, text);
info = hmmsweep.batch(fullfile(work, 'c'), 'batch_probe', inputs(1:2), 'replace', true);
assert(isequal(info.written, 1:2) && isequal(names(fullfile(work, 'c', 'inputs')), {'1.mat', '2.mat'}));
end

function unreadable_files_are_named
% A truncated, emptied or byte-corrupted output, and a corrupt input beside
% a good output: collect and the description say which file cannot be read
% and why; the task runs again, or update writes the input again.
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
inputs = {{1, log}, {2, log}, {3, log}, {4, log}, {5, log}};
hmmsweep.batch(folder, 'batch_probe', inputs);
assert(all(hmmsweep.task(folder, 1:5)));
good = output_bytes(folder, 1:5);
input = bytes_of(fullfile(folder, 'inputs', '5.mat'));
corrupt = good{3};
corrupt(60:end) = bitxor(corrupt(60:end), uint8(255));
% {task, file, its new bytes}
table = {{2, 'outputs', good{2}(1:floor(end / 2))}, {3, 'outputs', corrupt}, {4, 'outputs', uint8([])}, ...
         {5, 'inputs', input(1:20)}};
for t = 1:numel(table)
    put(fullfile(folder, table{t}{2}, sprintf('%d.mat', table{t}{1})), table{t}{3});
end
info = hmmsweep.batch(folder);
assert(isequal(info.done, [true false false false false]) && ~any(info.failed));
err = caught(@() hmmsweep.collect(folder));
for t = 1:numel(table)
    what = table{t}{2};
    line = sprintf('task %d: its %s cannot be read (', table{t}{1}, what(1:end - 1));
    assert(~isempty(strfind(err.message, line)), err.message);
    assert(~isempty(strfind(info.problems{table{t}{1}}, 'cannot be read')), info.problems{table{t}{1}});
end
assert(isempty(info.problems{1}));
made = numel(calls(log));
assert(isequal(hmmsweep.task(folder, 1:5), [true true true true false]));
info = hmmsweep.batch(folder, 'batch_probe', inputs, 'update', true);
assert(isequal(info.written, 5));
assert(hmmsweep.task(folder, 5) && isequal(hmmsweep.collect(folder), {2, 4, 6, 8, 10}));
after = calls(log);
assert(isequal(after(made + 1:end), [2; 3; 4; 5]));
end

function temporaries_of_gone_writers_go
% A temporary output of a killed writer goes at the next task run, update
% or replace; one of a writer that still runs, or of another host or
% process-id namespace, or that does not name its writer, stays.
if ~isunix()
    return;
end
[work, cleanup] = scratch(); %#ok<ASGLU>
log = fullfile(work, 'calls.txt');
folder = fullfile(work, 'b');
hmmsweep.batch(folder, 'batch_probe', {{1, log}, {2, log}});
own = hmmsweep.internal.writer();
parts = regexp(own, '^w(\d+)-(\d+)-([0-9a-f]+)$', 'tokens', 'once');
[~, gone] = system('sh -c ''echo $$''');
[~, alive] = system('sleep 60 >/dev/null 2>&1 & echo $!');
stop = onCleanup(@() system(['kill ' strtrim(alive) ' 2>/dev/null'])); %#ok<NASGU>
tag = @(pid, ns, host) sprintf('w%s-%s-%s', strtrim(pid), ns, host);
temporaries = {sprintf('.1.oct-aaaaaa.%s.mat', tag(gone, parts{2}, parts{3})), ...
               sprintf('.1.oct-bbbbbb.%s.mat', tag(alive, parts{2}, parts{3})), ...
               sprintf('.1.oct-cccccc.%s.mat', tag(gone, parts{2}, [parts{3} '41'])), ...
               sprintf('.1.oct-dddddd.%s.mat', tag(gone, '12345', parts{3})), ...
               '.1.oct-eeeeee.mat'};
% {how the folder is run again, whether the temporaries left by a killed
% writer of task 1 stay}
runs = {@() hmmsweep.task(folder, 1), @() hmmsweep.task(folder, 2), ...
        @() hmmsweep.batch(folder, 'batch_probe', {{1, log}, {2, log}}, 'update', true), ...
        @() hmmsweep.batch(folder, 'batch_probe', {{1, log}, {2, log}}, 'replace', true)};
stays = {[false true true true true], true(1, 5), [false true true true true], [false true true true true]};
for r = 1:numel(runs)
    for k = 1:numel(temporaries)
        put(fullfile(folder, 'outputs', temporaries{k}), 'part of a MAT-file');
    end
    ran = runs{r}(); %#ok<NASGU>
    left = cellfun(@(name) exist(fullfile(folder, 'outputs', name), 'file') > 0, temporaries);
    assert(isequal(left, stays{r}), sprintf('run %d: %s', r, mat2str(left)));
end
% Once the writer that ran is gone, its temporary goes too.
system(['kill ' strtrim(alive) ' 2>/dev/null']);
for k = 1:100
    if ~exist(['/proc/' strtrim(alive)], 'dir')
        break;
    end
    pause(0.05);
end
assert(hmmsweep.task(folder, 1));
assert(~exist(fullfile(folder, 'outputs', temporaries{2}), 'file'));
end

function task_from_the_folder_of_its_function
% Run from the folder that holds the function (on the path as '.' only):
% no warning, and the caller's path as it was.
[work, cleanup] = scratch(); %#ok<ASGLU>
put(fullfile(work, 'probe_here.m'), sprintf('function y = probe_here(x)\ny = x + 1;\nend\n'));
% The path's relative entries (make test's) made absolute while away.
back = pwd();
saved = path();
entries = strsplit(saved, pathsep);
for k = 1:numel(entries)
    if ~isempty(entries{k}) && ~strcmp(entries{k}, '.') && entries{k}(1) ~= filesep
        entries{k} = fullfile(back, entries{k});
    end
end
restore = onCleanup(@() return_to(back, saved)); %#ok<NASGU>
path(strjoin(entries, pathsep));
cd(work);
folder = fullfile(work, 'b');
info = hmmsweep.batch(folder, 'probe_here', {{1}, {2}});
assert(any(strcmp(info.path, work)));
before = path();
lastwarn('');
assert(all(hmmsweep.task(folder, 1:2)));
assert(isempty(lastwarn()), lastwarn());
assert(strcmp(path(), before));
assert(isequal(hmmsweep.collect(folder), {2, 3}));
end

function return_to(folder, saved)
cd(folder);
path(saved);
end

% ---------------------------------------------------------------------------

function [work, cleanup] = scratch()
work = tempname();
mkdir(work);
cleanup = onCleanup(@() remove_tree(work));
end

function remove_tree(folder)
if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
end
if exist(folder, 'dir')
    rmdir(folder, 's');
end
end

function list = names(folder)
% The names in a folder, hidden ones too ({} for none or no folder).
list = {};
if exist(folder, 'dir')
    entries = dir(folder);
    list = setdiff({entries.name}, {'.', '..'});
end
end

function x = calls(log)
x = zeros(0, 1);
if exist(log, 'file')
    x = sscanf(fileread(log), '%g');
end
end

function bytes = output_bytes(folder, tasks)
bytes = cell(1, numel(tasks));
for k = 1:numel(tasks)
    bytes{k} = bytes_of(fullfile(folder, 'outputs', sprintf('%d.mat', tasks(k))));
end
end

function bytes = bytes_of(file)
fid = fopen(file, 'r');
assert(fid >= 0, ['cannot read ' file]);
bytes = fread(fid, Inf, 'uint8=>uint8')';
fclose(fid);
end

function put(file, data)
% Text or bytes (uint8) into a file.
fid = fopen(file, 'w');
if ischar(data)
    fwrite(fid, data, 'char');
else
    fwrite(fid, data, 'uint8');
end
fclose(fid);
end

function [out, err] = run_call(name, args, outputs)
out = cell(1, outputs);
err = [];
try
    [out{:}] = feval(name, args{:});
catch err
end
end

function [a, b, c] = three_outputs(folder)
[a, b, c] = hmmsweep.collect(folder);
end
