function demo_save_png(fig, file)
%DEMO_SAVE_PNG Print a figure to a PNG file, close it and check the file.
%   Raises an error when the file is missing or empty afterwards.

folder = fileparts(file);
if ~isempty(folder) && ~exist(folder, 'dir')
    mkdir(folder);
end
if exist(file, 'file')
    delete(file);
end
restore = plain_locale();
print(fig, file, '-dpng', '-r100');
clear restore;
close(fig);
info = dir(file);
if isempty(info) || info(1).bytes == 0
    error('hmmsweep:demo:png', 'no image was written to %s', file);
end
end

function restore = plain_locale()
% Octave's gnuplot toolkit prints through a gnuplot process that it starts
% with its own environment and tells to encode text in UTF-8; in the C
% locale (a machine without LANG) gnuplot then warns that it cannot
% convert the degree sign. In that case the print runs with LC_CTYPE
% C.UTF-8, and LC_CTYPE is as it was afterwards.
restore = [];
if exist('OCTAVE_VERSION', 'builtin') == 0 || ~isempty(getenv('LC_ALL'))
    return;
end
old = getenv('LC_CTYPE');
ctype = old;
if isempty(ctype)
    ctype = getenv('LANG');
end
if any(strcmp(ctype, {'', 'C', 'POSIX'}))
    setenv('LC_CTYPE', 'C.UTF-8');
    restore = onCleanup(@() reset_ctype(old));
end
end

function reset_ctype(old)
if isempty(old)
    unsetenv('LC_CTYPE');
else
    setenv('LC_CTYPE', old);
end
end
