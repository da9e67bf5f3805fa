function s = batch_status(folder, b)
%BATCH_STATUS Which tasks of a batch are complete, failed or not run.
%   s = hmmsweep.internal.batch_status(folder, b) reads the tasks' files
%   of the batch b (HMMSWEEP.INTERNAL.BATCH_FOLDER) and returns, 1-by-M
%   each: revision (cell, the revision of each task's input, '' when it is
%   missing), done (an output of that revision), failed (an error of that
%   revision and no output), the cells identifier, message, stack, node
%   and job (of the output, or of the error of a failed task), and problem
%   (cell: '' or why a task's file cannot be read, 'its output cannot be
%   read (...)', when a file is there but damaged).
%
%   Used by the batch functions of hmmsweep (BATCH, COLLECT, SLURM).

M = b.tasks;
s = struct('revision', {repmat({''}, 1, M)}, 'done', false(1, M), 'failed', false(1, M), ...
           'identifier', {repmat({''}, 1, M)}, 'message', {repmat({''}, 1, M)}, ...
           'stack', {cell(1, M)}, 'node', {repmat({''}, 1, M)}, 'job', {repmat({''}, 1, M)}, ...
           'problem', {repmat({''}, 1, M)});
for i = 1:M
    [input, why] = read(hmmsweep.internal.batch_file('', folder, 'input', i), {'revision'});
    if isempty(input)
        s.problem{i} = problem('input', why);
        continue;
    end
    s.revision{i} = input.revision;
    [output, why] = read(hmmsweep.internal.batch_file('', folder, 'output', i), {'revision', 'node', 'job'});
    if ~isempty(output) && strcmp(output.revision, input.revision)
        s.done(i) = true;
        s.node{i} = output.node;
        s.job{i} = output.job;
        continue;
    end
    s.problem{i} = problem('output', why);
    [failure, why] = read(hmmsweep.internal.batch_file('', folder, 'error', i), ...
                          {'revision', 'failure', 'node', 'job'});
    if ~isempty(failure) && strcmp(failure.revision, input.revision)
        s.failed(i) = true;
        s.identifier{i} = failure.failure.identifier;
        s.message{i} = failure.failure.message;
        s.stack{i} = failure.failure.stack;
        s.node{i} = failure.node;
        s.job{i} = failure.job;
        s.problem{i} = '';
    elseif isempty(s.problem{i})
        s.problem{i} = problem('error', why);
    end
end
end

function text = problem(what, why)
text = '';
if ~isempty(why)
    text = sprintf('its %s cannot be read (%s)', what, why);
end
end

function [v, why] = read(file, names)
% The named variables of a MAT-file, or [] when it is missing or cannot be
% read; why is '' for a missing file, else the reason (a file is written
% whole or not at all, so a damaged one was damaged since).
v = [];
why = '';
if ~exist(file, 'file')
    return;
end
try
    v = load(file, names{:});
catch err
    v = [];
    why = strtrim(err.message);
    if isempty(why)
        why = 'not a MAT-file';
    end
    return;
end
if ~(isstruct(v) && all(isfield(v, names)))
    why = sprintf('it lacks the variables %s', strjoin(names(~isfield(v, names)), ', '));
    v = [];
end
end
