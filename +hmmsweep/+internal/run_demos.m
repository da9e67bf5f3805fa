function run_demos(moduleDir, outDir)
%RUN_DEMOS Run both demos with the built modules and check their images.
%   hmmsweep.internal.run_demos(moduleDir, outDir) puts moduleDir (the
%   folder holding the seqsweep and pairsweep modules; by default the
%   module folders of the project) first on the path, runs
%   HMMSWEEP.DEMO_FIT and HMMSWEEP.DEMO_CLUSTER, writes their PNG files
%   into outDir (default build/demo under the project root, or the current
%   folder with the installed package) and prints the paths of both. It
%   raises an error when a module is not found as a compiled module, or
%   when an image is missing or empty. make demo runs it.

root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
if nargin < 1 || isempty(moduleDir)
    moduleDir = '';
end
% In a source tree the module folders sit beside +hmmsweep; an installed
% package has its modules on the path already.
inSourceTree = exist(fullfile(root, 'seqsweep'), 'dir') ~= 0;
if nargin < 2 || isempty(outDir)
    if inSourceTree
        outDir = fullfile(root, 'build', 'demo');
    else
        outDir = pwd;
    end
end
if inSourceTree
    addpath(fullfile(root, 'pairsweep'));
    addpath(fullfile(root, 'seqsweep'));
end
if ~isempty(moduleDir)
    addpath(moduleDir);
end
names = {'seqsweep', 'pairsweep'};
for n = 1:numel(names)
    if exist(names{n}, 'file') ~= 3
        error('hmmsweep:demo:module', '%s is not built: no compiled module on the path', names{n});
    end
    fprintf('%s: %s\n', names{n}, which(names{n}));
end
if ~exist(outDir, 'dir')
    mkdir(outDir);
end

fprintf('\n');
[~, png1] = hmmsweep.demo_fit(outDir);
fprintf('\n');
[~, png2] = hmmsweep.demo_cluster(outDir);

fprintf('\nimages:\n');
files = {png1, png2};
for f = 1:numel(files)
    info = dir(files{f});
    if isempty(info) || info(1).bytes == 0
        error('hmmsweep:demo:png', 'image %s is missing or empty', files{f});
    end
    fprintf('  %s (%d bytes)\n', files{f}, info(1).bytes);
end
end
