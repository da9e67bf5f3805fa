function save_atomic(file, vars)
%SAVE_ATOMIC Write the fields of a struct into a MAT-file that appears whole or not at all.
%   hmmsweep.internal.save_atomic(file, vars) saves every field of the
%   struct vars as a variable of file, in the MAT 7 format that MATLAB and
%   Octave both read (-v7; a variable must stay below 2 GB), first into a
%   temporary file in the same folder and then renamed to file, so that a
%   reader sees the old file or the new one, never a part. A failed write
%   leaves no temporary file behind and raises its error. The temporary's
%   name, .<name>.<token>.<writer>.mat, records the writing process
%   (HMMSWEEP.INTERNAL.WRITER), so that the temporary of a writer that was
%   killed can be told from one that is being written (BATCH_CLEAN).
%
%   Used by the batch functions of hmmsweep (BATCH, TASK).

[folder, name] = fileparts(file);
[~, unique] = fileparts(tempname());
temporary = fullfile(folder, ['.' name '.' unique '.' hmmsweep.internal.writer() '.mat']);
try
    save(temporary, '-v7', '-struct', 'vars');
    if exist('OCTAVE_VERSION', 'builtin')
        [status, message] = rename(temporary, file);
        if status ~= 0
            error('hmmsweep:internal:rename', 'cannot rename %s to %s: %s', temporary, file, message);
        end
    else
        [ok, message] = movefile(temporary, file, 'f');
        if ~ok
            error('hmmsweep:internal:rename', 'cannot rename %s to %s: %s', temporary, file, message);
        end
    end
catch err
    if exist(temporary, 'file')
        delete(temporary);
    end
    rethrow(err);
end
end
