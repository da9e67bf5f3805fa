function varargout = run_tests(moduleDir, pattern)
%RUN_TESTS Run every test_*.m file of this folder and print a closing count.
%   ok = run_tests(moduleDir) puts moduleDir (the folder that holds the built
%   modules; by default build/octave if it exists, else the module folders
%   that build_modules fills, or those of the loaded package) and this
%   folder on the path, runs the tests and prints 'N passed, N failed'.
%   Each test file is a function that returns a cell array of handles to
%   its test functions, and may return a second, the reason its tests
%   cannot run here (they are then named as skipped); a test fails by
%   raising an error. Then, in Octave, the %!test, %!error and %!assert
%   blocks of the shipped m-files (every m-file under +hmmsweep, of the
%   module folders and of the root), each file through Octave's test by its
%   full path: a file counts as one test, failed if any of its blocks
%   fails. ok is true when no test failed. run_tests(moduleDir,
%   'test_seqsweep*.m') runs only the files that match the pattern (and no
%   shipped m-file's blocks).

here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(here));
% In a source tree the module folders hold the help texts and the m-code
% fallbacks, and the modules themselves when build_modules made them; an
% installed package (these tests in its tests/mcode) has them on the path.
for folder = {'pairsweep', 'seqsweep'}
    if exist(fullfile(root, folder{1}), 'dir')
        addpath(fullfile(root, folder{1}));
    end
end
if exist(fullfile(root, '+hmmsweep'), 'dir')
    addpath(root);  % the package folder +hmmsweep: hmmsweep.fit, ...
end
if nargin < 1 || isempty(moduleDir)
    moduleDir = fullfile(root, 'build', 'octave');
    if ~exist(moduleDir, 'dir')
        moduleDir = '';
    end
end
addpath(here);
if ~isempty(moduleDir)
    addpath(moduleDir);  % last added, so first on the path
end

if nargin < 2
    pattern = 'test_*.m';
end
files = dir(fullfile(here, pattern));
names = sort({files.name});
passed = 0;
failed = 0;
skipped = 0;
for f = 1:numel(names)
    [~, suite] = fileparts(names{f});
    % A suite may return a second output: why its tests cannot run here.
    reason = '';
    try
        if nargout(suite) > 1
            [tests, reason] = feval(suite);
        else
            tests = feval(suite);
        end
    catch err
        fprintf('FAIL %s (loading): %s\n', suite, err.message);
        failed = failed + 1;
        continue;
    end
    for t = 1:numel(tests)
        name = func2str(tests{t});
        if ~isempty(reason)
            fprintf('SKIP %s/%s: %s\n', suite, name, reason);
            skipped = skipped + 1;
            continue;
        end
        try
            tests{t}();
            passed = passed + 1;
        catch err
            failed = failed + 1;
            fprintf('FAIL %s/%s: %s\n', suite, name, err.message);
        end
    end
end
if nargin < 2
    [p, f, s] = run_shipped_blocks(root);
    passed = passed + p;
    failed = failed + f;
    skipped = skipped + s;
end
if skipped > 0
    fprintf('%d passed, %d failed (%d skipped, named above)\n', passed, failed, skipped);
else
    fprintf('%d passed, %d failed\n', passed, failed);
end
% Typed at the prompt without a semicolon it prints only that line.
if nargout > 0
    varargout{1} = failed == 0;
end
end

function [passed, failed, skipped] = run_shipped_blocks(root)
% The %! test blocks of every shipped m-file found under root, by glob so
% that files added or moved need no list here.
passed = 0;
failed = 0;
skipped = 0;
files = shipped_mfiles(root);
if ~exist('OCTAVE_VERSION', 'builtin')
    if ~isempty(files)
        fprintf('SKIP %%! blocks of %d shipped m-files: Octave runs them\n', numel(files));
        skipped = 1;
    end
    return;
end
for f = 1:numel(files)
    file = files{f};
    name = file(numel(root) + 2:end);
    log = [tempname() '.log'];
    fid = fopen(log, 'w');
    try
        [n, total] = test(file, 'quiet', fid);
        problem = '';
    catch err
        n = 0;
        total = 1;
        problem = err.message;
    end
    fclose(fid);
    text = fileread(log);
    delete(log);
    if n == total && isempty(problem)
        passed = passed + 1;
    else
        failed = failed + 1;
        fprintf('FAIL %s: %d of %d %%! blocks failed %s\n%s', name, total - n, total, problem, text);
    end
end
end

function files = shipped_mfiles(root)
% The m-files of +hmmsweep (at any depth), of seqsweep/ and pairsweep/ and
% of the root that hold %!test, %!error or %!assert blocks.
folders = {root, fullfile(root, 'seqsweep'), fullfile(root, 'pairsweep')};
pending = {fullfile(root, '+hmmsweep')};
while ~isempty(pending)
    folder = pending{1};
    pending(1) = [];
    if ~exist(folder, 'dir')
        continue;
    end
    folders{end + 1} = folder;
    inner = dir(fullfile(folder, '+*'));
    for d = 1:numel(inner)
        if inner(d).isdir
            pending{end + 1} = fullfile(folder, inner(d).name);
        end
    end
end
files = {};
for d = 1:numel(folders)
    listing = dir(fullfile(folders{d}, '*.m'));
    names = sort({listing.name});
    for n = 1:numel(names)
        file = fullfile(folders{d}, names{n});
        if ~isempty(regexp(fileread(file), '^%!(test|error|assert)', 'once', 'lineanchors'))
            files{end + 1} = file;
        end
    end
end
end
