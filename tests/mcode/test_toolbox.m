function tests = test_toolbox
%TEST_TOOLBOX Help texts, and the m-code fallbacks against the modules.
tests = {@help_prints_call_lines, @contents_list_every_function, ...
         @seqsweep_fallback_agrees, @pairsweep_fallback_agrees, ...
         @fallbacks_raise_the_modules_identifiers, @help_file_without_module_says_not_built, ...
         @module_beside_its_help_file_runs, @contents_names_the_release, ...
         @no_legacy_seeding};
end

function no_legacy_seeding
% MATLAB refuses rng after the legacy rand('seed'|'state'|'twister') and
% randn('seed'|'state') forms (MATLAB:rng:reseedLegacy), so every m-file
% seeds with rng only.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
legacy = '\<randn?\s*\(\s*[''"](seed|state|twister)[''"]';
files = m_files(root);
for f = 1:numel(files)
    text = fileread(files{f});
    % This file names the forms in its pattern only.
    if ~isempty(regexp(text, legacy, 'once')) && ~strcmp(files{f}, [mfilename('fullpath') '.m'])
        error('test_toolbox:legacySeeding', '%s seeds with a legacy rand/randn form', files{f});
    end
end
assert(numel(files) > 10, 'the m-files were not found');
end

function files = m_files(folder)
% Every m-file below folder, build folders left out.
files = {};
entries = dir(folder);
for e = 1:numel(entries)
    name = entries(e).name;
    if name(1) == '.' || (entries(e).isdir && strncmp(name, 'build', 5))
        continue;
    end
    where = fullfile(folder, name);
    if entries(e).isdir
        files = [files, m_files(where)]; %#ok<AGROW>
    elseif numel(name) > 2 && strcmp(name(end - 1:end), '.m')
        files{end + 1} = where; %#ok<AGROW>
    end
end
end

function contents_names_the_release
% MATLAB's ver reads line 2 of the toolbox's Contents.m: this release, and
% the date NEWS gives it.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
lines = regexp(fileread(fullfile(root, 'Contents.m')), '\n', 'split');
found = regexp(lines{2}, '^% Version (\d+\.\d+\.\d+) (\d\d)-([A-Z][a-z][a-z])-(\d{4})$', 'tokens', 'once');
assert(~isempty(found), lines{2});
if exist(fullfile(root, 'VERSION'), 'file')
    release = strtrim(fileread(fullfile(root, 'VERSION')));
    assert(strcmp(found{1}, release), sprintf('Contents.m names %s, VERSION %s', found{1}, release));
    news = regexp(fileread(fullfile(root, 'NEWS')), '^hmmsweep \S+ \((\d{4})-(\d\d)-(\d\d)\)', 'tokens', 'once');
    months = {'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'};
    assert(isequal(reshape(found(2:4), 1, 3), {news{3}, months{str2double(news{2})}, news{1}}), lines{2});
end
end

function help_file_without_module_says_not_built
% Where no module is built the help file itself is called: it raises
% hmmsweep:notBuilt and names the build command and the fallback.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
names = {'seqsweep', 'pairsweep'};
for n = 1:numel(names)
    source = which([names{n} '.m']);
    if isempty(source)
        source = fullfile(root, names{n}, [names{n} '.m']);
    end
    folder = tempname();
    mkdir(folder);
    copyfile(source, fullfile(folder, [names{n} '.m']));
    addpath(folder);
    clear(names{n});  % a loaded module stays bound to its name otherwise
    try
        feval(names{n});
        err = [];
    catch err
    end
    rmpath(folder);
    clear(names{n});
    rmdir(folder, 's');
    assert(~isempty(err), sprintf('%s.m alone did not fail', names{n}));
    assert(strcmp(err.identifier, 'hmmsweep:notBuilt'), err.identifier);
    assert(~isempty(strfind(err.message, 'build_modules')), err.message);
    assert(~isempty(strfind(err.message, [names{n} '_fallback'])), err.message);
end
end

function module_beside_its_help_file_runs
% The module files the tests use sit beside their help files, as the
% package and build_modules place them: the module is taken.
names = {'seqsweep', 'pairsweep'};
for n = 1:numel(names)
    module = which(names{n});
    [folder, ~, ext] = fileparts(module);
    assert(strcmp(ext, ['.' mexext()]) || strcmp(ext, '.mex'), sprintf('%s resolves to %s', names{n}, module));
    assert(exist(fullfile(folder, [names{n} '.m']), 'file') == 2, ...
           sprintf('no help file beside %s', module));
end
[~, ~, ~, ll] = seqsweep({1}, 1, 1, 1, 1, 0, 1, 1, Inf, 0, 0, 1, 1);
assert(isfinite(ll));
end

function help_prints_call_lines
text = evalc('help seqsweep');
assert(~isempty(strfind(text, 'seqsweep(sequences, K, N, D, maxT, means, scaleMatrices')), text);
text = evalc('help pairsweep');
assert(~isempty(strfind(text, 'pairsweep(hmms1, hmms2, T, divisor, maxK1, maxK2)')), text);
assert(~isempty(strfind(text, 'logDets, invCovs)')), text);
end

function contents_list_every_function
% help <folder> in MATLAB shows the folder's Contents.m: it must name every
% function of the folder with the function's own one-line summary.
root = fileparts(fileparts(fileparts(mfilename('fullpath'))));
folders = {'seqsweep', 'pairsweep', '+hmmsweep'};
for f = 1:numel(folders)
    folder = fullfile(root, folders{f});
    if ~exist(fullfile(folder, 'Contents.m'), 'file')
        continue;  % an installed package keeps no Contents.m of these folders
    end
    listing = fileread(fullfile(folder, 'Contents.m'));
    files = dir(fullfile(folder, '*.m'));
    for k = 1:numel(files)
        [~, name] = fileparts(files(k).name);
        if strcmp(name, 'Contents')
            continue;
        end
        text = fileread(fullfile(folder, files(k).name));
        h1 = regexp(text, ['%' upper(name) ' +([^\n]*)'], 'tokens', 'once');
        entry = regexp(listing, ['%   ' name ' +- ([^\n]*)'], 'tokens', 'once');
        where = fullfile(folders{f}, 'Contents.m');
        assert(~isempty(h1), sprintf('%s has no one-line summary', files(k).name));
        assert(~isempty(entry), sprintf('%s does not list %s', where, name));
        assert(strcmp(strtrim(entry{1}), strtrim(h1{1})), ...
               sprintf('%s: %s is "%s", its summary "%s"', where, name, strtrim(entry{1}), strtrim(h1{1})));
    end
end
end

function seqsweep_fallback_agrees
rng(11);
cases = {seq_case(3, 2, [5 0 7], 9, 'plain'), seq_case(1, 3, [6 2], 6, 'plain'), ...
         seq_case(2, 0, [4 3], 5, 'plain'), seq_case(4, 2, [8 1 3], 8, 'gaussian'), ...
         seq_case(3, 2, [4 1], 4, 'zero-initial'), seq_case(2, 2, [40 60], 60, 'scaled')};
for c = 1:numel(cases)
    args = cases{c};
    out = cell(1, 4);
    ref = cell(1, 4);
    [out{:}] = seqsweep(args{:});
    [ref{:}] = seqsweep_fallback(args{:});
    for o = 1:4
        assert_close(out{o}, ref{o}, sprintf('seqsweep case %d output %d', c, o));
    end
end
end

function args = seq_case(K, D, lengths, maxT, kind)
N = numel(lengths);
x = cell(1, N);
for n = 1:N
    x{n} = randn(lengths(n), D) + 0.5;
end
m = randn(D, K);
W = zeros(D, D, K);
for k = 1:K
    R = randn(D, D);
    W(:, :, k) = R * R' + D * eye(D);
end
nu = 2 + rand(K, 1) * 3;
kappa = 1 + rand(K, 1);
lambda = randn(1, K);
g = D / 2 * log(2 * pi);
piw = rand(1, K);
piw = piw / sum(piw);
A = rand(K, K) + eye(K);
A = A ./ repmat(sum(A, 2), 1, K);
switch kind
    case 'gaussian'
        nu = ones(K, 1);
        kappa = Inf(K, 1);
    case 'zero-initial'
        piw = zeros(1, K);
    case 'scaled'
        piw = 3 * piw;
        A = 0.5 * A;
end
args = {x, K, N, D, maxT, m, W, nu, kappa, lambda, g, piw, A};
end

function pairsweep_fallback_agrees
rng(12);
cases = {{[3 2 1], [2 3], 2, 6, 1, false}, {[3 2 1], [2 3], 2, 6, 1, true}, ...
         {[2 2], [3], 3, 1, 0.5, false}, {[2 2], [3], 3, 0, 0.5, true}, ...
         {[0 2], [2 0], 2, 4, 1, false}, {[2], [2], 2, 5, NaN, false}, ...
         {[1], [1], 1, 7, 2, true}};
for c = 1:numel(cases)
    s = cases{c};
    args = pair_args(s{:});
    full = s{6};
    out = cell(1, 6);
    ref = cell(1, 6);
    [out{:}] = pairsweep(args{:});
    [ref{:}] = pairsweep_fallback(args{:});
    assert_close(out{1}, ref{1}, sprintf('pairsweep case %d bound', c));
    for o = 2:6
        for p = 1:numel(out{o})
            assert(isequal(size(out{o}{p}), size(ref{o}{p})), sprintf('case %d output %d shape', c, o));
            assert_close(out{o}{p}, ref{o}{p}, sprintf('pairsweep case %d output %d cell %d', c, o, p));
        end
    end
    assert(full == (numel(args) == 8));
end
end

function fallbacks_raise_the_modules_identifiers
x = {zeros(3, 2)};
good = {x, 2, 1, 2, 3, zeros(2, 2), cat(3, eye(2), eye(2)), [1; 1], [1; 1], [0 0], 0, [1 1], eye(2)};
bad = {{1, 'cell'}, {2, int32(2)}, {3, NaN}, {5, -1}, {6, zeros(3, 2)}, {7, eye(2)}, ...
       {1, {zeros(4, 2)}}, {1, {zeros(3, 1)}}, {13, ones(2, 3)}, {13, sparse(eye(2))}, ...
       {1, {sparse(zeros(3, 2))}}};
for b = 1:numel(bad)
    args = good;
    args{bad{b}{1}} = bad{b}{2};
    id = caught_identifier(@() call4(@seqsweep, args));
    assert(strcmp(id, caught_identifier(@() call4(@seqsweep_fallback, args))), sprintf('seqsweep case %d', b));
    assert(strcmp(id, 'seqsweep:invalidinput'), id);
end
assert(strcmp(caught_identifier(@() call4(@seqsweep_fallback, good(1:12))), 'MyToolbox:arrayProduct:nrhs'));

e.centres = [0 0]; e.covars = [1 1]; e.nin = 2;
h.A = 1; h.prior = 1; h.emit = {e};
broken = {{1, 5}, {2, {struct('A', 1)}}, {3, int32(2)}, {5, 0}, {1, {setfield(h, 'A', ones(2, 3))}}, ...
          {1, {setfield(h, 'A', sparse(1))}}, {2, {setfield(h, 'prior', sparse(1))}}};
for b = 1:numel(broken)
    args = {{h}, {h}, 3, 1, 1, 1};
    args{broken{b}{1}} = broken{b}{2};
    id = caught_identifier(@() call6(@pairsweep, args));
    assert(strcmp(id, caught_identifier(@() call6(@pairsweep_fallback, args))), sprintf('pairsweep case %d', b));
    assert(strcmp(id, 'seqsweep:invalidinput'), id);
end
assert(strcmp(caught_identifier(@() call6(@pairsweep, {{h}, {h}, 3, 1, 1})), ...
              caught_identifier(@() call6(@pairsweep_fallback, {{h}, {h}, 3, 1, 1}))));
end

function call4(f, args)
[a, b, c, d] = f(args{:});
end

function call6(f, args)
[a, b, c, d, e, g] = f(args{:});
end

function id = caught_identifier(fn)
id = '';
try
    fn();
catch err
    id = err.identifier;
end
end

function assert_close(a, b, what)
% Agreement to 1e-12 relative (absolute below 1), NaN where the other is NaN.
assert(isequal(size(a), size(b)), [what ': sizes differ']);
a = a(:);
b = b(:);
assert(isequal(isnan(a), isnan(b)), [what ': NaN pattern differs']);
keep = ~isnan(a);
a = a(keep);
b = b(keep);
same = a == b;
scale = max(1, max(abs(a), abs(b)));
assert(all(same | abs(a - b) <= 1e-12 * scale), sprintf('%s: differs by %g', what, max(abs(a - b) ./ scale)));
end
