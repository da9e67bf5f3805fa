function [b, folder] = batch_folder(caller, dir)
%BATCH_FOLDER The description of the batch in a folder that HMMSWEEP.BATCH wrote.
%   [b, folder] = hmmsweep.internal.batch_folder(caller, dir) returns the
%   struct saved in dir's batch.mat (fields format, kind, fun, outputs,
%   tasks, shape, path, plan) and dir as an absolute path. A dir that is
%   not a text raises hmmsweep:<caller>:invalidFolder; a folder without a
%   batch hmmsweep:<caller>:noBatch, whose message says so when batch.mat
%   cannot be read, or is missing from a folder that hmmsweep.batch was
%   stopped writing, and how the batch is recovered.
%
%   Used by the batch functions of hmmsweep (BATCH, TASK, COLLECT, SLURM).

folder = hmmsweep.internal.batch_file(caller, dir, 'folder');
file = hmmsweep.internal.batch_file(caller, folder, 'batch');
b = [];
why = 'it holds no variable batch of this format';
if exist(file, 'file')
    try
        s = load(file);
        if isfield(s, 'batch')
            b = s.batch;
        end
    catch err
        why = err.message;
        b = [];
    end
end
if isstruct(b) && isscalar(b) && isfield(b, 'format') && isequal(b.format, 1)
    return;
end
again = ['hmmsweep.batch(dir, fun, inputs, ''update'', true) writes it again and keeps every ' ...
         'output whose input is unchanged; ''replace'', true starts again'];
if exist(file, 'file')
    error(['hmmsweep:' caller ':noBatch'], 'hmmsweep.%s: the batch file %s cannot be read (%s); %s.', ...
          caller, file, why, again);
end
if exist(folder, 'dir')
    listing = hmmsweep.internal.batch_files(folder);
else
    listing = struct('batch', false);
end
if listing.batch
    error(['hmmsweep:' caller ':noBatch'], ['hmmsweep.%s: %s holds a batch that hmmsweep.batch ' ...
          'stopped writing (it has no batch.mat); %s.'], caller, folder, again);
end
error(['hmmsweep:' caller ':noBatch'], ...
      'hmmsweep.%s: %s holds no batch (hmmsweep.batch writes one).', caller, folder);
end
