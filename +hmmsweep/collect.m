function varargout = collect(dir)
%COLLECT The outputs of a batch folder's tasks, once every task is complete.
%   out = hmmsweep.collect(dir) returns the outputs of the batch that
%   HMMSWEEP.BATCH wrote into dir, in task order:
%     function tasks    a cell of the size of the batch's inputs, out{i}
%                       the first output of task i; [o1, o2, ...] =
%                       hmmsweep.collect(dir) returns one such cell per
%                       output that the tasks keep (option outputs)
%     seqsweep call     [stateLogLik, statePosteriors, transitionStats,
%                       sequenceLogLik] = hmmsweep.collect(dir)
%     pairsweep call    [lowerBound, initSums, stateSums, meanSums,
%                       momentSums, transSums] = hmmsweep.collect(dir)
%   A cut module call comes back joined: the outputs of one call, the same
%   bit for bit (on the same build and libm).
%
%   When a task has failed or has no output of its current input (not run
%   yet, still running, or stopped by the scheduler), collect raises one
%   error, hmmsweep:collect:failedTasks, whose message lists each such task
%   by number, with the identifier and message of its error, or the reason
%   why a file of the task that is there cannot be read ('task 2: its
%   output cannot be read (...)': run the task again). Fix the input
%   of a failed task with hmmsweep.batch(..., 'update', true), run it again
%   (hmmsweep.task(dir, i), sbatch --array=i, or the whole array: complete
%   tasks are not run again) and collect.
%
%   Other errors: hmmsweep:collect:invalidFolder, noBatch, and
%   tooManyOutputs (more outputs asked for than the tasks keep).
%
%   In a Slurm job that runs after the array (sbatch
%   --dependency=afterok:<array job id>):
%     octave-cli --no-history --eval "addpath('<root>'); out = hmmsweep.collect('<dir>'); save('result.mat', 'out', '-v7')"
%
%   See also HMMSWEEP.BATCH, HMMSWEEP.TASK, HMMSWEEP.SLURM.

if nargin < 1
    error('hmmsweep:collect:invalidFolder', 'hmmsweep.collect: the first input must be the folder.');
end
[b, folder] = hmmsweep.internal.batch_folder('collect', dir);
wanted = max(nargout, 1);
if wanted > max(b.outputs, 1) || (b.outputs == 0 && nargout > 0)
    error('hmmsweep:collect:tooManyOutputs', 'hmmsweep.collect: the tasks of %s keep %d outputs.', ...
          folder, b.outputs);
end
s = hmmsweep.internal.batch_status(folder, b);
results = cell(1, b.tasks);
for i = find(s.done)
    try
        r = load(hmmsweep.internal.batch_file('collect', folder, 'output', i), 'revision', 'outputs');
        if strcmp(r.revision, s.revision{i})
            results{i} = r.outputs;
            continue;
        end
    catch err
        s.problem{i} = sprintf('its output cannot be read (%s)', strtrim(err.message));
    end
    s.done(i) = false;  % replaced, removed or damaged since it was looked at
end
if ~all(s.done)
    lines = cell(1, 0);
    for i = find(~s.done)
        if s.failed(i)
            identifier = s.identifier{i};
            if isempty(identifier)
                identifier = '(no identifier)';
            end
            lines{end + 1} = sprintf('task %d failed: %s: %s', i, identifier, s.message{i}); %#ok<AGROW>
        elseif ~isempty(s.problem{i})
            lines{end + 1} = sprintf('task %d: %s', i, s.problem{i}); %#ok<AGROW>
        elseif isempty(s.revision{i})
            lines{end + 1} = sprintf('task %d has no input', i); %#ok<AGROW>
        else
            lines{end + 1} = sprintf('task %d has no output (not run yet, still running, or stopped)', i); %#ok<AGROW>
        end
    end
    error('hmmsweep:collect:failedTasks', 'hmmsweep.collect: %d of %d tasks of %s are not complete:\n  %s', ...
          numel(lines), b.tasks, folder, strjoin(lines, sprintf('\n  ')));
end
if b.outputs == 0
    return;
end
switch b.kind
    case 'function'
        varargout = cell(1, wanted);
        for o = 1:wanted
            column = cell(b.shape);
            for i = 1:b.tasks
                column{i} = results{i}{o};
            end
            varargout{o} = column;
        end
        return;
    case 'seqsweep'
        if b.plan.ok
            out = hmmsweep.internal.seqsweep_join(b.plan, results);
        else
            out = results{1};
        end
    case 'pairsweep'
        if b.plan.ok
            out = hmmsweep.internal.pairsweep_join(b.plan, results);
        else
            out = results{1};
        end
end
varargout = out(1:wanted);
end

%!test
%! % The outputs in the shape of the inputs, each output kept in its cell.
%! confirm_recursive_rmdir(false, 'local');
%! folder = tempname();
%! hmmsweep.batch(folder, 'max', {{[1 5 2]}, {[7 3]}; {4}, {[0 -1]}}, 'outputs', 2);
%! assert(all(hmmsweep.task(folder, 1:4)));
%! [largest, where] = hmmsweep.collect(folder);
%! rmdir(folder, 's');
%! assert(largest, {5, 7; 4, 0});
%! assert(where, {2, 1; 1, 1});
%!test
%! % A failed task and one not run: one error that lists both.
%! confirm_recursive_rmdir(false, 'local');
%! folder = tempname();
%! hmmsweep.batch(folder, 'cell2mat', {{{1, 2}}, {{1, 'a'}}, {{3}}});
%! assert(hmmsweep.task(folder, 1:2), [true false]);
%! try
%!   hmmsweep.collect(folder);
%!   err = [];
%! catch err
%! end
%! rmdir(folder, 's');
%! assert(err.identifier, 'hmmsweep:collect:failedTasks');
%! assert(~isempty(strfind(err.message, '2 of 3 tasks')) && ~isempty(strfind(err.message, 'task 2 failed')));
%! assert(~isempty(strfind(err.message, 'task 3 has no output')));
%!error id=hmmsweep:collect:noBatch hmmsweep.collect(tempname())
%!demo
%! % A task fails; collect names it; its input is fixed with update, only
%! % that task runs again, and collect returns every output.
%! folder = tempname();
%! inputs = {{{1, 2}}, {{1, 'a'}}, {{3}}};
%! hmmsweep.batch(folder, 'cell2mat', inputs);
%! ok = hmmsweep.task(folder, 1:3)
%! try
%!   hmmsweep.collect(folder);
%! catch err
%!   disp(err.message);
%! end
%! inputs{2} = {{1, 10}};
%! info = hmmsweep.batch(folder, 'cell2mat', inputs, 'update', true);
%! rewritten = info.written
%! ok = hmmsweep.task(folder, 1:3)
%! out = hmmsweep.collect(folder)
