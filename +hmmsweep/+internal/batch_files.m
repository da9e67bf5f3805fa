function f = batch_files(folder, task)
%BATCH_FILES The files in a folder that the batch functions of hmmsweep write.
%   f = hmmsweep.internal.batch_files(folder) lists, by their names,
%   batch.mat and slurm.sh, inputs/<i>.mat, outputs/<i>.mat and
%   errors/<i>.mat, the temporary files that these are written under
%   (.<name>.<token>[.<writer>].mat, and slurm.sh's), and logs/*.out.
%   f.files is a struct array with fields path (absolute), task (i, or
%   NaN for a file of no task), temporary (logical) and stale (a
%   temporary whose writer is certainly gone: HMMSWEEP.INTERNAL.WRITER).
%   f.foreign holds the names of the other entries of the folder and of
%   those subfolders. f.batch is true when the folder holds batch.mat, or
%   holds nothing but such files and at least one of the folders inputs,
%   outputs and errors (a batch whose writing stopped before batch.mat).
%
%   f = hmmsweep.internal.batch_files(folder, i) lists only task i's
%   files in inputs, outputs and errors.
%
%   Used by HMMSWEEP.BATCH (replace, update), HMMSWEEP.TASK and
%   BATCH_FOLDER.

one = nargin > 1;
f = struct('files', struct('path', {}, 'task', {}, 'temporary', {}, 'stale', {}), ...
           'foreign', {cell(1, 0)}, 'batch', false);
subfolders = {'inputs', 'outputs', 'errors', 'logs'};
held = false;
if ~one
    for e = entries(folder)
        name = e{1};
        path = fullfile(folder, name);
        if any(strcmp(name, subfolders)) && exist(path, 'dir')
            held = held || ~strcmp(name, 'logs');
        elseif any(strcmp(name, {'batch.mat', 'slurm.sh'}))
            f.files(end + 1) = file(path, NaN, '');
        elseif ~isempty(regexp(name, '^\.batch\.[^.]+\.', 'once'))
            f.files(end + 1) = file(path, NaN, tag_of(name));
        elseif ~isempty(regexp(name, '^\.slurm\.sh\.[^.]+$', 'once'))
            f.files(end + 1) = file(path, NaN, '?');
        else
            f.foreign{end + 1} = name;
        end
    end
end
for s = subfolders
    sub = fullfile(folder, s{1});
    if ~exist(sub, 'dir') || (one && strcmp(s{1}, 'logs'))
        continue;
    end
    for e = entries(sub)
        name = e{1};
        path = fullfile(sub, name);
        if strcmp(s{1}, 'logs')
            if ~isempty(regexp(name, '\.out$', 'once')) && ~exist(path, 'dir')
                f.files(end + 1) = file(path, NaN, '');
            else
                f.foreign{end + 1} = fullfile(s{1}, name);
            end
            continue;
        end
        whole = regexp(name, '^(\d+)\.mat$', 'tokens', 'once');
        part = regexp(name, '^\.(\d+)\.[^.]+(\.w[^.]+)?\.mat$', 'tokens', 'once');
        if ~isempty(whole) && (~one || str2double(whole{1}) == task)
            f.files(end + 1) = file(path, str2double(whole{1}), '');
        elseif ~isempty(part) && (~one || str2double(part{1}) == task)
            f.files(end + 1) = file(path, str2double(part{1}), tag_of(name));
        elseif ~one
            f.foreign{end + 1} = fullfile(s{1}, name);
        end
    end
end
f.batch = any(strcmp({f.files.path}, fullfile(folder, 'batch.mat'))) || (held && isempty(f.foreign));
end

function r = file(path, task, tag)
% tag: '' for a whole file, the writer's tag of a temporary ('?' unknown).
r = struct('path', path, 'task', task, 'temporary', ~isempty(tag), ...
           'stale', ~isempty(tag) && hmmsweep.internal.writer(tag));
end

function tag = tag_of(name)
tag = regexp(name, '\.(w\d+-\d+-[0-9a-f]+)\.mat$', 'tokens', 'once');
if isempty(tag)
    tag = '?';  % written before temporaries named their writer
else
    tag = tag{1};
end
end

function names = entries(folder)
listing = dir(folder);
names = setdiff({listing.name}, {'.', '..'});
names = reshape(names, 1, []);
end
