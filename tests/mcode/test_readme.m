function [tests, reason] = test_readme
%TEST_README What the README tells a newcomer to type does what it says, quietly.
here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(here));
addpath(root);  % the project root: the hmmsweep package
tests = {@help_lists_the_functions, @worked_example_runs_quietly};
reason = '';
if ~exist(fullfile(root, 'README.md'), 'file')
    reason = 'no README.md beside the tests (an installed package)';
end
end

function help_lists_the_functions
% The README's help command lists every function of the package folder:
% help hmmsweep in MATLAB, which shows +hmmsweep/Contents.m; Octave 7's
% help does not read a package's Contents.m, so there the README names
% the file itself.
if exist('OCTAVE_VERSION', 'builtin')
    name = 'hmmsweep.Contents';
else
    name = 'hmmsweep';
end
text = help(name);
files = dir(fullfile(package_folder(), '*.m'));
names = setdiff(strrep({files.name}, '.m', ''), {'Contents'});
assert(numel(names) >= 10, sprintf('only %d functions in the package folder', numel(names)));
for n = 1:numel(names)
    listed = regexp(text, ['(^|\n)\s*' names{n} '\s+- \S'], 'once');
    assert(~isempty(listed), sprintf('help %s does not list %s', name, names{n}));
end
end

function worked_example_runs_quietly
% The README's worked example, run as a newcomer runs it (in Octave: in a
% new octave-cli, the README's flags, the modules of this run): it gives
% the groups it claims, saves both figures, and prints no error and no
% graphics toolkit warning; figures drawn off screen print no text plot.
code = readme_block('## From data to groups of models');
assert(~isempty(strfind(code, 'hmmsweep.cluster')), 'the worked example was not found in README.md');
folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() remove_tree(folder));
fid = fopen(fullfile(folder, 'readme_example.m'), 'w');
fprintf(fid, '%s', code);
fclose(fid);
root = fileparts(package_folder());
if exist('OCTAVE_VERSION', 'builtin')
    folders = {root, fileparts(which('seqsweep')), fileparts(which('pairsweep'))};
    paths = sprintf('''%s'', ', folders{:});
    octave = fullfile(OCTAVE_HOME(), 'bin', 'octave-cli');
    command = sprintf('cd "%s" && "%s" --no-gui --norc --no-history --eval "addpath(%s); readme_example" 2>&1', ...
                      folder, octave, paths(1:end - 2));
    [status, out] = system(command);
    assert(status == 0, sprintf('the example failed (status %d):\n%s', status, out));
else
    here = pwd();
    back = onCleanup(@() cd(here));
    cd(folder);
    out = evalc('readme_example');
end
noise = regexp(out, '(^|\n)(error:[^\n]*|[^\n]*graphics toolkit is discouraged[^\n]*)', 'match', 'once');
assert(isempty(noise), sprintf('the example printed: %s', noise));
assert(~isempty(regexp(out, '1\s+1\s+1\s+1\s+1\s+1\s+2\s+2\s+2\s+2\s+2\s+2', 'once')), ...
       sprintf('the example did not print the groups it claims:\n%s', out));
assert(isempty(regexp(out, '\|[-+ ]*\|[^\n]*\|', 'once')), sprintf('a text plot in the output:\n%s', out));
for png = {'groups.png', 'fit12.png'}
    info = dir(fullfile(folder, png{1}));
    assert(~isempty(info) && info(1).bytes > 0, sprintf('the example saved no %s', png{1}));
end
end

function code = readme_block(heading)
% The first code block (lines indented by four spaces) under a heading.
lines = regexp(fileread(fullfile(fileparts(package_folder()), 'README.md')), '\r?\n', 'split');
first = find(strcmp(lines, heading), 1);
code = '';
if isempty(first)
    return;
end
inBlock = false;
for k = first + 1:numel(lines)
    isCode = strncmp(lines{k}, '    ', 4);
    if isCode
        code = [code, lines{k}(5:end), sprintf('\n')];
        inBlock = true;
    elseif inBlock && ~isempty(strtrim(lines{k}))
        break;
    end
end
end

function folder = package_folder()
folder = fileparts(which('hmmsweep.fit'));
end

function remove_tree(folder)
if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
end
rmdir(folder, 's');
end
