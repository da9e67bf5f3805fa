function name = batch_file(caller, dir, what, task)
%BATCH_FILE The path of a file of a batch folder.
%   name = hmmsweep.internal.batch_file(caller, dir, what, task) for what
%     'folder'  dir itself as an absolute path (dir must be a non-empty
%               text, else hmmsweep:<caller>:invalidFolder)
%     'batch'   the description, batch.mat
%     'inputs', 'outputs', 'errors', 'logs'   the folders of the tasks'
%               files and of the scheduler's logs
%     'input', 'output', 'error'   task's files, inputs/<task>.mat,
%               outputs/<task>.mat and errors/<task>.mat
%     'slurm'   the Slurm array script, slurm.sh
%
%   A batch folder holds batch.mat (what the tasks call and how their
%   outputs join), inputs/<i>.mat (variables revision, a text unique to
%   every input written, form and args), outputs/<i>.mat (revision of the
%   input it came from, outputs, node, job, seconds) and errors/<i>.mat
%   (revision, failure: identifier, message and stack, node, job). An
%   output or error counts only while its revision is the input's.
%
%   Used by the batch functions of hmmsweep (BATCH, TASK, COLLECT, SLURM).

switch what
    case 'folder'
        if ~(ischar(dir) && size(dir, 1) == 1 && ~isempty(dir))
            error(['hmmsweep:' caller ':invalidFolder'], ...
                  'hmmsweep.%s: the folder must be given as a non-empty text.', caller);
        end
        name = absolute(dir);
    case 'batch'
        name = fullfile(dir, 'batch.mat');
    case {'inputs', 'outputs', 'errors', 'logs'}
        name = fullfile(dir, what);
    case {'input', 'output', 'error'}
        name = fullfile(dir, [what 's'], sprintf('%d.mat', task));
    case 'slurm'
        name = fullfile(dir, 'slurm.sh');
end
end

function name = absolute(dir)
if exist('OCTAVE_VERSION', 'builtin')
    name = make_absolute_filename(dir);
elseif dir(1) == '/' || dir(1) == '\' || ~isempty(regexp(dir, '^[A-Za-z]:', 'once'))
    name = dir;
else
    name = fullfile(pwd, dir);
end
while numel(name) > 1 && (name(end) == '/' || name(end) == '\')
    name = name(1:end - 1);
end
end
