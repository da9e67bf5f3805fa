function [b, folder] = batch_folder(caller, dir)
%BATCH_FOLDER The description of the batch in a folder that HMMSWEEP.BATCH wrote.
%   [b, folder] = hmmsweep.internal.batch_folder(caller, dir) returns the
%   struct saved in dir's batch.mat (fields format, kind, fun, outputs,
%   tasks, shape, path, plan) and dir as an absolute path. A dir that is
%   not a text raises hmmsweep:<caller>:invalidFolder; a folder without a
%   batch hmmsweep:<caller>:noBatch.
%
%   Used by the batch functions of hmmsweep (BATCH, TASK, COLLECT, SLURM).

folder = hmmsweep.internal.batch_file(caller, dir, 'folder');
file = hmmsweep.internal.batch_file(caller, folder, 'batch');
b = [];
if exist(file, 'file')
    try
        s = load(file, 'batch');
        b = s.batch;
    catch
        b = [];
    end
end
if ~(isstruct(b) && isfield(b, 'format') && isequal(b.format, 1))
    error(['hmmsweep:' caller ':noBatch'], ...
          'hmmsweep.%s: %s holds no batch (hmmsweep.batch writes one).', caller, folder);
end
end
