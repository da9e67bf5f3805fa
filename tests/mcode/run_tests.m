function varargout = run_tests(moduleDir, pattern)
%RUN_TESTS Run every test_*.m file of this folder and print a closing count.
%   ok = run_tests(moduleDir) puts moduleDir (the folder that holds the built
%   modules; by default build/octave if it exists, else the module folders
%   that build_modules fills, or those of the loaded package) and this
%   folder on the path, runs the tests and prints 'N passed, N failed'.
%   Each test file is a function that returns a cell array of handles to
%   its test functions, and may return a second, the reason its tests
%   cannot run here (they are then named as skipped); a test fails by
%   raising an error. ok is true when no test failed. run_tests(moduleDir,
%   'test_seqsweep*.m') runs only the files that match the pattern.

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
