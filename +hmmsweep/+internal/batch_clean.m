function removed = batch_clean(folder, task)
%BATCH_CLEAN Remove the temporary files of a batch folder whose writers are gone.
%   removed = hmmsweep.internal.batch_clean(folder) deletes each temporary
%   file of the batch in folder whose writing process certainly no longer
%   runs (HMMSWEEP.INTERNAL.BATCH_FILES, WRITER): what a process killed in
%   the middle of a write leaves. A temporary that is being written, or
%   whose writer cannot be told, stays. removed lists the files deleted.
%   batch_clean(folder, i) looks only at task i's files.
%
%   Used by HMMSWEEP.BATCH (update, replace) and HMMSWEEP.TASK.

if nargin > 1
    f = hmmsweep.internal.batch_files(folder, task);
else
    f = hmmsweep.internal.batch_files(folder);
end
stale = f.files([f.files.stale]);
removed = cell(1, 0);
for k = 1:numel(stale)
    try
        if exist(stale(k).path, 'file')
            delete(stale(k).path);
            removed{end + 1} = stale(k).path; %#ok<AGROW>
        end
    catch
        % Another cleaner took it first.
    end
end
end
