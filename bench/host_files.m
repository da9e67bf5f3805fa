function [benchCall, moduleFile] = host_files(moduleDir, name)
%HOST_FILES bench_call and a module file of our standalone host, beside moduleDir.
%   [benchCall, moduleFile] = host_files(moduleDir, name): for the Octave
%   modules of a build (<build>/octave), that build's bench/bench_call and
%   its host module file modules/<name>.mex* ('' where they are missing).

build = fileparts(moduleDir);
if isempty(build)
    build = '.';
end
benchCall = fullfile(build, 'bench', 'bench_call');
if ~exist(benchCall, 'file')
    benchCall = '';
end
found = dir(fullfile(build, 'modules', [name '.mex*']));
moduleFile = '';
if ~isempty(found)
    moduleFile = fullfile(build, 'modules', found(1).name);
end
end
