function build_modules
%BUILD_MODULES Compile seqsweep and pairsweep for the running host.
%   Run from MATLAB or Octave; the project root need not be the current
%   folder. Each module is built from the C++ sources of its folder (its
%   gateway, its kernels, and seqsweep's lane kernels) and the array
%   helpers into that folder (seqsweep/, pairsweep/), beside its help
%   text, and both folders are added to the path for this session, with
%   the project root, which holds the package folder +hmmsweep
%   (hmmsweep.fit, ...). It prints the release (the file VERSION), each
%   module file it built and the folders it added.
%
%   The flags are those of every build path, read from cmake/flags.mk:
%   they keep the numbers bit-identical to the order the sources write
%   (C++17, no fused multiply-add, no fast-math), and on Linux (ELF) the
%   modules call libm without PLT stubs. MATLAB builds use the
%   32-bit-dimension interface (-compatibleArrayDims) the modules are
%   written for. Only mexFunction is exported.

root = fileparts(mfilename('fullpath'));
release = strtrim(fileread(fullfile(root, 'VERSION')));
fprintf('building hmmsweep %s\n', release);
stamp_contents(root, release);
helpers = fullfile(root, 'arrays', 'arrays.cpp');
include = {['-I' fullfile(root, 'arrays')], ['-I' fullfile(root, 'numeric')]};
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
names = {'seqsweep', 'pairsweep'};
for n = 1:numel(names)
    name = names{n};
    folder = fullfile(root, name);
    files = dir(fullfile(folder, '*.cpp'));
    source = cellfun(@(f) fullfile(folder, f), {files.name}, 'UniformOutput', false);
    if isOctave
        target = build_octave(root, name, folder, source, helpers, include);
    else
        target = build_matlab(root, name, folder, source, helpers, include);
    end
    fprintf('built %s\n', target);
    addpath(folder);
end
addpath(root);
fprintf('added to the path: %s and %s\n', fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep'));
fprintf('added to the path: %s (the package folder +hmmsweep: hmmsweep.fit, ...)\n', root);
end

function target = build_octave(root, name, folder, source, helpers, include)
target = fullfile(folder, [name '.mex']);
args = [{'--mex', '-DMEXHOST_OCTAVE'}, include, {'-o', target}, source, {helpers}];
if ismac
    args{end + 1} = ['-Wl,-exported_symbols_list,' fullfile(root, 'cmake', 'mexfunction.exports')];
elseif isunix
    args{end + 1} = ['-Wl,--version-script=' fullfile(root, 'cmake', 'mexfunction.map')];
end
saved = getenv('CXXFLAGS');
setenv('CXXFLAGS', gcc_flags(root, {'OPT', 'STD', 'FP', 'CALL', 'VISIBILITY'}));
try
    [output, status] = mkoctfile(args{:});
catch err
    setenv('CXXFLAGS', saved);
    rethrow(err);
end
setenv('CXXFLAGS', saved);
if status ~= 0
    error('build_modules:failed', 'mkoctfile failed for %s:\n%s', name, output);
end
end

function target = build_matlab(root, name, folder, source, helpers, include)
% Untested here: written for MATLAB's mex with gcc/clang (Linux, macOS,
% MinGW on Windows) or MSVC (Windows).
cc = mex.getCompilerConfigurations('C++', 'Selected');
msvc = ~isempty(cc) && ~isempty(strfind(lower(cc(1).ShortName), 'msvc'));
args = [{'-compatibleArrayDims', '-DMEXHOST_MATLAB'}, include, {'-outdir', folder, '-output', name}];
if msvc
    args{end + 1} = ['COMPFLAGS=$COMPFLAGS ' gcc_flags(root, {'MSVC_STD', 'MSVC_FP'})];
else
    args{end + 1} = ['CXXFLAGS=$CXXFLAGS ' gcc_flags(root, {'STD', 'FP', 'CALL', 'VISIBILITY'})];
end
% mex links with the export list in LINKEXPORTVER since R2016b (MATLAB
% 9.1): mexFunction and mexfilerequiredapiversion, the symbol through which
% MATLAB learns the array interface a module was built for; before that
% with LINKEXPORT and mexFunction alone. Ours keep the same symbols and hide
% every other.
if verLessThan('matlab', '9.1')
    variable = 'LINKEXPORT';
    list = 'mexfunction';
else
    variable = 'LINKEXPORTVER';
    list = 'mexfunction_matlab';
end
if ismac
    args{end + 1} = [variable '=-Wl,-exported_symbols_list,"' fullfile(root, 'cmake', [list '.exports']) '"'];
elseif isunix
    args{end + 1} = [variable '=-Wl,--version-script,"' fullfile(root, 'cmake', [list '.map']) '"'];
end
mex(args{:}, source{:}, helpers);
target = fullfile(folder, [name '.' mexext]);
end

function flags = gcc_flags(root, names)
% The settings HMMSWEEP_<name>_FLAGS of cmake/flags.mk, the one home of
% every build path's flags, joined in the order given. CALL is the ELF
% call flags on ELF (Linux and the other Unix systems but macOS) and none
% elsewhere: Mach-O and PE have no PLT stubs to skip.
text = fileread(fullfile(root, 'cmake', 'flags.mk'));
flags = '';
for n = 1:numel(names)
    name = names{n};
    if strcmp(name, 'CALL')
        if ~(isunix && ~ismac)
            continue;
        end
        name = 'ELF_CALL';
    end
    value = regexp(text, ['^HMMSWEEP_' name '_FLAGS = (.*?)\s*$'], 'tokens', 'once', 'lineanchors', 'dotexceptnewline');
    if isempty(value)
        error('build_modules:flags', 'cmake/flags.mk has no HMMSWEEP_%s_FLAGS', name);
    end
    flags = strtrim([flags ' ' value{1}]);
end
end

function stamp_contents(root, release)
% MATLAB's ver reads a toolbox's release from line 2 of its Contents.m:
% "% Version <release> <dd-mmm-yyyy>", the date NEWS gives the release.
% The line is rewritten only when VERSION or NEWS has moved on.
file = fullfile(root, 'Contents.m');
news = fileread(fullfile(root, 'NEWS'));
day = regexp(news, ['^hmmsweep ' strrep(release, '.', '\.') ' \((\d{4})-(\d{2})-(\d{2})\)'], ...
             'tokens', 'once');
if isempty(day) || ~exist(file, 'file')
    return;
end
months = {'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'};
wanted = sprintf('%% Version %s %s-%s-%s', release, day{3}, months{str2double(day{2})}, day{1});
lines = regexp(fileread(file), '\n', 'split');
if numel(lines) < 2 || strcmp(lines{2}, wanted)
    return;
end
lines{2} = wanted;
fid = fopen(file, 'w');
if fid < 0
    return;  % a read-only tree keeps its Contents.m as it is
end
fprintf(fid, '%s', strjoin(lines, sprintf('\n')));
fclose(fid);
end
