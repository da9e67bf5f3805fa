function out = writer(tag)
%WRITER This process's tag for the temporary files it writes, or whether a tag's writer is gone.
%   tag = hmmsweep.internal.writer() is 'w<pid>-<ns>-<host>': the process
%   id, the inode of its process-id namespace (/proc/self/ns/pid on Linux,
%   else 0) and the host's name in hexadecimal digits. SAVE_ATOMIC puts it
%   in the name of each temporary file, .<name>.<token>.<tag>.mat.
%
%   gone = hmmsweep.internal.writer(tag) is true only when the process of
%   tag certainly no longer runs: it ran on this host, in this process-id
%   namespace (the same process ids), and no process of its id runs now.
%   A tag of another host or namespace, or one that cannot be read, is
%   never gone; so is a process id that another process took since (it
%   runs), which errs on the side of keeping a file.
%
%   Used by the batch functions of hmmsweep to remove the temporary files
%   of writers that were stopped, and never a file that is being written.

persistent own
if isempty(own)
    own = struct('pid', process_id(), 'ns', namespace(), 'host', lower(sprintf('%02x', double(host_name()))));
end
if nargin == 0
    out = sprintf('w%d-%d-%s', own.pid, own.ns, own.host);
    return;
end
out = false;
parts = regexp(tag, '^w(\d+)-(\d+)-([0-9a-f]+)$', 'tokens', 'once');
if isempty(parts) || ~strcmp(parts{3}, own.host) || str2double(parts{2}) ~= own.ns
    return;
end
pid = str2double(parts{1});
if pid == own.pid
    return;
end
if own.ns ~= 0
    out = ~exist(sprintf('/proc/%d', pid), 'dir');
elseif isunix()
    % Without a process-id namespace to read (macOS): ps exits with 1 when
    % no process has the id.
    [status, ~] = system(sprintf('ps -p %d >/dev/null 2>&1', pid));
    out = status == 1;
end
end

function pid = process_id()
if exist('OCTAVE_VERSION', 'builtin')
    pid = getpid();
else
    pid = feature('getpid');
end
end

function ns = namespace()
ns = 0;
file = '/proc/self/ns/pid';
if ~isunix() || ~exist('/proc/self', 'dir')
    return;
end
if exist('OCTAVE_VERSION', 'builtin')
    [info, err] = stat(file);
    if err == 0
        ns = info.ino;
    end
else
    [status, text] = system(['stat -L -c %i ' file]);
    if status == 0 && ~isempty(str2double(text)) && isfinite(str2double(text))
        ns = str2double(text);
    end
end
end

function name = host_name()
if exist('OCTAVE_VERSION', 'builtin')
    name = gethostname();
else
    [status, name] = system('hostname');
    if status ~= 0
        name = '';
    end
    name = strtrim(name);
end
if isempty(name)
    name = '?';
end
end
