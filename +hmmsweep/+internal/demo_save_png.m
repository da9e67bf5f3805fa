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
print(fig, file, '-dpng', '-r100');
close(fig);
info = dir(file);
if isempty(info) || info(1).bytes == 0
    error('hmmsweep:demo:png', 'no image was written to %s', file);
end
end
