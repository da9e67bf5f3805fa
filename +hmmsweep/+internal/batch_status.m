function s = batch_status(folder, b)
%BATCH_STATUS Which tasks of a batch are complete, failed or not run.
%   s = hmmsweep.internal.batch_status(folder, b) reads the tasks' files
%   of the batch b (HMMSWEEP.INTERNAL.BATCH_FOLDER) and returns, 1-by-M
%   each: revision (cell, the revision of each task's input, '' when it is
%   missing), done (an output of that revision), failed (an error of that
%   revision and no output), and the cells identifier, message, stack,
%   node and job (of the output, or of the error of a failed task).
%
%   Used by the batch functions of hmmsweep (BATCH, COLLECT, SLURM).

M = b.tasks;
s = struct('revision', {repmat({''}, 1, M)}, 'done', false(1, M), 'failed', false(1, M), ...
           'identifier', {repmat({''}, 1, M)}, 'message', {repmat({''}, 1, M)}, ...
           'stack', {cell(1, M)}, 'node', {repmat({''}, 1, M)}, 'job', {repmat({''}, 1, M)});
for i = 1:M
    input = read(hmmsweep.internal.batch_file('', folder, 'input', i), {'revision'});
    if isempty(input)
        continue;
    end
    s.revision{i} = input.revision;
    output = read(hmmsweep.internal.batch_file('', folder, 'output', i), {'revision', 'node', 'job'});
    if ~isempty(output) && strcmp(output.revision, input.revision)
        s.done(i) = true;
        s.node{i} = output.node;
        s.job{i} = output.job;
        continue;
    end
    failure = read(hmmsweep.internal.batch_file('', folder, 'error', i), {'revision', 'failure', 'node', 'job'});
    if ~isempty(failure) && strcmp(failure.revision, input.revision)
        s.failed(i) = true;
        s.identifier{i} = failure.failure.identifier;
        s.message{i} = failure.failure.message;
        s.stack{i} = failure.failure.stack;
        s.node{i} = failure.node;
        s.job{i} = failure.job;
    end
end
end

function v = read(file, names)
% The named variables of a MAT-file, or [] when it is missing or cannot be
% read (a file is written whole or not at all, so this is a missing one).
v = [];
if ~exist(file, 'file')
    return;
end
try
    v = load(file, names{:});
    if ~all(isfield(v, names))
        v = [];
    end
catch
    v = [];
end
end
