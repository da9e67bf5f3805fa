function ok = check_slurm(root, modules, work)
%CHECK_SLURM Batch folders run as Slurm job arrays, against plain calls.
%   ok = check_slurm(root, modules, work) runs, on the Slurm cluster that
%   scripts/test-slurm.sh starts (make test-slurm; nodes n1 and n2), with
%   the toolbox in root, the modules in the folder modules and the batch
%   folders under work:
%     - a pairsweep call cut into 6 tasks, collected here and by a job that
%       depends on the array (afterok), both bit-identical to one call;
%     - fits of 6 subjects (hmmsweep.fit), one of them with a bad input:
%       its task fails and collect reports it with the identifier and
%       message of the same call here; after the input is fixed (update)
%       only that task is written and run again (tasks 'incomplete');
%     - seqsweep on 4 subjects, one task failing with the module's error,
%       fixed and run again with sbatch --array=<i> of the same script.
%   Each array must have run on both nodes. Every wait is bounded; a job
%   still queued then is cancelled. Prints one line per check; ok is true
%   when all passed.

addpath(fullfile(root, 'pairsweep'), fullfile(root, 'seqsweep'), root);
addpath(modules);
checks = {@pairsweep_call_and_collecting_job, @fits_with_one_bad_subject, ...
          @module_error_fixed_and_run_alone};
ok = true;
for c = 1:numel(checks)
    started = tic;
    try
        checks{c}(root, work);
        fprintf('PASS %s (%.1f s)\n', func2str(checks{c}), toc(started));
    catch err
        ok = false;
        fprintf('FAIL %s: %s\n', func2str(checks{c}), err.message);
        for s = 1:numel(err.stack)
            fprintf('    %s line %d\n', err.stack(s).name, err.stack(s).line);
        end
    end
end
end

function pairsweep_call_and_collecting_job(root, work)
rng(5);
h1 = arrayfun(@(i) random_hmm(2 + mod(i, 3), 3), 1:12, 'UniformOutput', false);
h2 = arrayfun(@(i) random_hmm(2 + mod(i, 2), 3), 1:8, 'UniformOutput', false);
args = {h1, h2, 20, 1, 4, 3};
ref = cell(1, 6);
[ref{:}] = pairsweep(args{:});
folder = fullfile(work, 'pairs');
info = hmmsweep.batch(folder, 'pairsweep', 6, args{:});
assert(info.tasks >= 4, sprintf('%d tasks', info.tasks));
[id, script] = hmmsweep.slurm(folder, 'time', 5, 'name', 'pairs', 'submit', true);
% The collecting step, as hmmsweep.slurm's help describes it.
collector = fullfile(folder, 'collect.sh');
fid = fopen(collector, 'w');
fprintf(fid, ['#!/bin/bash\nexec octave-cli --no-history --eval "addpath(''%s''); ' ...
              'out = cell(1, 6); [out{:}] = hmmsweep.collect(''%s''); ' ...
              'save(''%s'', ''out'', ''-v7'')"\n'], root, folder, fullfile(folder, 'collected.mat'));
fclose(fid);
collecting = sbatch(sprintf('--dependency=afterok:%s --output=%s %s', id, ...
                            fullfile(folder, 'logs', 'collect.out'), collector));
wait_for(id, folder);
wait_for(collecting, folder);
out = cell(1, 6);
[out{:}] = hmmsweep.collect(folder);
assert_bits(out, ref, 'collect');
saved = load(fullfile(folder, 'collected.mat'));
assert_bits(saved.out, ref, 'the collecting job');
assert_both_nodes(folder);
assert(~isempty(strfind(fileread(script), sprintf('#SBATCH --array=1-%d', info.tasks))), 'the array line');
end

function fits_with_one_bad_subject(~, work)
rng(7);
subjects = 6;
inputs = cell(1, subjects);
for s = 1:subjects
    X = cell(1, 4);
    for n = 1:4
        X{n} = [randn(30 + 5 * n, 2); randn(20, 2) + 4];
    end
    inputs{s} = {X, 2, 'restarts', 2, 'seed', s};
end
ref = cell(1, subjects);
for s = 1:subjects
    ref{s} = hmmsweep.fit(inputs{s}{:});
end
bad = inputs;
bad{4}{1}{2} = single(bad{4}{1}{2});  % one recording stored in single precision
expected = caught(@() hmmsweep.fit(bad{4}{:}));
folder = fullfile(work, 'fits');
hmmsweep.batch(folder, 'hmmsweep.fit', bad);
first = hmmsweep.slurm(folder, 'time', 5, 'name', 'fits', 'submit', true);
wait_for(first, folder);
report = caught(@() hmmsweep.collect(folder));
assert(strcmp(report.identifier, 'hmmsweep:collect:failedTasks'), report.identifier);
line = sprintf('task 4 failed: %s: %s', expected.identifier, expected.message);
assert(~isempty(strfind(report.message, line)), report.message);
assert(isempty(regexp(report.message, 'task [12356]', 'once')), report.message);
assert_both_nodes(folder);

info = hmmsweep.batch(folder, 'hmmsweep.fit', inputs, 'update', true);
assert(isequal(info.written, 4), mat2str(info.written));
second = hmmsweep.slurm(folder, 'tasks', 'incomplete', 'time', 5, 'name', 'fits', 'submit', true);
wait_for(second, folder);
fits = hmmsweep.collect(folder);
assert_bits(fits, ref, 'the fits');
info = hmmsweep.batch(folder);
assert(strcmp(info.jobs{4}, [second '_4']), info.jobs{4});
for s = [1:3 5 6]
    assert(strcmp(info.jobs{s}, sprintf('%s_%d', first, s)), info.jobs{s});
end
end

function module_error_fixed_and_run_alone(~, work)
rng(9);
K = 3;
D = 2;
W = repmat(eye(D), [1 1 K]);
inputs = cell(1, 4);
ref = cell(4, 4);
for s = 1:4
    x = arrayfun(@(n) randn(10 + 3 * n, D), 1:5, 'UniformOutput', false);
    inputs{s} = {x, K, 5, D, 25, randn(D, K), W, [4; 4; 4], [1; 1; 1], [0 0 0], ...
                 D * log(2 * pi) / 2, [0.2 0.3 0.5], [0.8 0.1 0.1; 0.1 0.8 0.1; 0.1 0.1 0.8]};
    [ref{:, s}] = seqsweep(inputs{s}{:});
end
bad = inputs;
bad{3}{1}{2} = randn(13, 3);  % a sequence with a third column
expected = caught(@() seqsweep_call(bad{3}));
assert(strcmp(expected.identifier, 'seqsweep:invalidinput'), expected.identifier);
folder = fullfile(work, 'estep');
hmmsweep.batch(folder, @seqsweep, bad, 'outputs', 4);
[first, script] = hmmsweep.slurm(folder, 'time', 5, 'name', 'estep', 'submit', true);
wait_for(first, folder);
report = caught(@() hmmsweep.collect(folder));
line = sprintf('task 3 failed: %s: %s', expected.identifier, expected.message);
assert(~isempty(strfind(report.message, line)), report.message);
assert_both_nodes(folder);

info = hmmsweep.batch(folder, @seqsweep, inputs, 'outputs', 4, 'update', true);
assert(isequal(info.written, 3), mat2str(info.written));
second = sbatch(['--array=3 ' script]);
wait_for(second, folder);
out = cell(1, 4);
[out{:}] = hmmsweep.collect(folder);
for o = 1:4
    assert_bits(out{o}, ref(o, :), sprintf('output %d', o));
end
info = hmmsweep.batch(folder);
assert(strcmp(info.jobs{3}, [second '_3']) && strcmp(info.jobs{1}, [first '_1']), ...
       strjoin(info.jobs, ' '));
end

function out = seqsweep_call(args)
out = cell(1, 4);
[out{:}] = seqsweep(args{:});
end

function h = random_hmm(K, D)
A = rand(K) + 0.1;
emit = cell(1, K);
for k = 1:K
    emit{k} = struct('centres', randn(1, D), 'covars', 0.5 + rand(1, D), 'nin', D);
end
h = struct('A', A ./ sum(A, 2), 'prior', ones(1, K) / K, 'emit', {emit});
end

function id = sbatch(options)
[status, text] = system(['sbatch --parsable ' options]);
id = regexp(strtrim(text), '^\d+', 'match', 'once');
assert(status == 0 && ~isempty(id), sprintf('sbatch %s: %s', options, text));
end

function wait_for(id, folder)
% Until squeue no longer lists the job (at most two minutes).
started = tic;
while toc(started) < 120
    [status, text] = system(sprintf('squeue -h -j %s -o %%i 2>/dev/null', id));
    if status ~= 0 || isempty(strtrim(text))
        return;
    end
    pause(0.2);
end
system(sprintf('scancel %s', id));
logs = dir(fullfile(folder, 'logs', '*.out'));
for k = 1:numel(logs)
    fprintf('--- %s\n%s', logs(k).name, fileread(fullfile(folder, 'logs', logs(k).name)));
end
error('check_slurm:timeout', 'job %s still queued after 120 s; cancelled', id);
end

function assert_both_nodes(folder)
info = hmmsweep.batch(folder);
used = unique(info.nodes(~cellfun('isempty', info.nodes)));
assert(isequal(used, {'n1', 'n2'}), sprintf('%s ran on %s', folder, strjoin(used, ', ')));
end
