function [ok, summary] = check_parallel(engine)
%CHECK_PARALLEL seqsweep_parallel and pairsweep_parallel against one call, on an engine.
%   ok = check_parallel(engine) runs a table of calls of both modules, both
%   pairsweep forms, through the *_parallel functions with the given engine
%   (anything HMMSWEEP.INTERNAL.ENGINE takes; the threshold is set to 0 so that every
%   call is split) and compares them with one plain call: every output the
%   same bit for bit (NaN where one call has NaN), every bad call the same
%   error identifier and message. Prints one FAIL line per difference and
%   'N passed, N failed'; ok is true when nothing differs. [ok, summary] =
%   check_parallel(engine) returns that closing line instead of printing
%   it (a test suite prints its own).

e = hmmsweep.internal.engine(engine);
e.threshold = 0;
if e.chunks < 2
    e.chunks = 3;
end
cases = [seqsweep_cases(), pairsweep_cases()];
passed = 0;
failed = 0;
for c = 1:numel(cases)
    k = cases{c};
    ek = e;
    if isfield(k, 'cut')
        ek.cut = k.cut;
    end
    try
        compare(k.module, ek, k.args, k.outputs);
        passed = passed + 1;
    catch err
        failed = failed + 1;
        fprintf('FAIL %s %s: %s\n', k.module, k.name, err.message);
    end
end
summary = sprintf('%d passed, %d failed', passed, failed);
if nargout < 2
    fprintf('%s\n', summary);
end
ok = failed == 0;
end

function compare(module, e, args, outputs)
% One call and the split call: the same outputs or the same error.
[whole, wholeErr] = run(str2func(module), {}, args, outputs);
[split, splitErr] = run(str2func([module '_parallel']), {e}, args, outputs);
if ~isempty(wholeErr) || ~isempty(splitErr)
    if isempty(wholeErr) || isempty(splitErr)
        error('check:error', 'one call %s, split call %s', describe(wholeErr), describe(splitErr));
    end
    if ~strcmp(wholeErr.identifier, splitErr.identifier) || ~strcmp(wholeErr.message, splitErr.message)
        error('check:error', 'one call %s, split call %s', describe(wholeErr), describe(splitErr));
    end
    return;
end
for o = 1:outputs
    same_bits(whole{o}, split{o}, sprintf('output %d', o));
end
end

function [out, err] = run(f, first, args, outputs)
out = cell(1, outputs);
err = [];
try
    [out{:}] = f(first{:}, args{:});
catch caught
    err = caught;
end
end

function text = describe(err)
if isempty(err)
    text = 'succeeded';
else
    text = sprintf('raised %s "%s"', err.identifier, err.message);
end
end

function same_bits(a, b, what)
% Same class and size; the same bits at every non-NaN element, NaN at the
% same elements (cells element by element).
if ~strcmp(class(a), class(b)) || ~isequal(size(a), size(b))
    error('check:shape', '%s: %s %s against %s %s', what, class(a), mat2str(size(a)), ...
          class(b), mat2str(size(b)));
end
if iscell(a)
    for p = 1:numel(a)
        same_bits(a{p}, b{p}, sprintf('%s cell %d', what, p));
    end
    return;
end
nan = isnan(a(:));
if ~isequal(nan, isnan(b(:)))
    error('check:nan', '%s: NaN at other elements', what);
end
x = typecast(a(~nan), 'uint64');
y = typecast(b(~nan), 'uint64');
if ~isequal(x, y)
    error('check:bits', '%s: %d elements differ in their bits', what, sum(x ~= y));
end
end

% ---------------------------------------------------------------------------
% seqsweep: ragged lengths, N not a multiple of the chunks, N = 0 and 1,
% K = 1, extra elements, non-finite parameters; bad sequences at the start,
% in the middle and at the end, bad parameters, bad counts, sizes beyond
% 32 bits.

function cases = seqsweep_cases()
rng(16);
cases = {};
cases{end + 1} = seq('ragged', seq_args(3, 2, [5 0 7 3 9 1 4], 10));
cases{end + 1} = seq('one state', seq_args(1, 3, [6 2 8 8 1], 8));
cases{end + 1} = seq('two sequences', seq_args(4, 2, [30 2], 30));
cases{end + 1} = seq('no sequence', seq_args(2, 2, [], 4));
cases{end + 1} = seq('one sequence', seq_args(2, 2, 12, 12));
a = seq_args(3, 2, [4 6 5 7 3 2], 7);
a{1}{end + 1} = 'never read';
cases{end + 1} = seq('extra elements', a);
a = seq_args(3, 2, [4 6 5 7 3 2 9 1], 9);
a{1}{3}(2, 1) = NaN;
a{1}{6}(1, 2) = Inf;
a{1}{7}(:) = -0;
a{12}(2) = 0;
cases{end + 1} = seq('non-finite', a);
a = seq_args(2, 3, [5 5 5 5 5 5 5], 5);
a{13} = zeros(2);
cases{end + 1} = seq('zero transitions', a);
a = seq_args(3, 2, [5 2 7], 10);
a{2} = 3.7;
a{5} = [10.2 4];
cases{end + 1} = seq('truncated scalars', a);

bad = {{'single sequence', 5, single(ones(3, 2))}, {'sparse sequence', 2, sparse(ones(3, 2))}, ...
       {'complex sequence', 7, complex(ones(3, 2), 0)}, {'long sequence', 4, ones(11, 2)}, ...
       {'wrong columns', 6, ones(3, 3)}, {'3-d sequence', 3, ones(2, 2, 2)}, ...
       {'empty sequence', 1, []}};
for b = 1:numel(bad)
    a = seq_args(3, 2, [5 4 7 3 9 1 4], 10);
    a{1}{bad{b}{2}} = bad{b}{3};
    cases{end + 1} = seq(bad{b}{1}, a);
end
a = seq_args(3, 2, [5 4 7 3 9 1 4], 10);
a{1}{2} = single(a{1}{2});
a{6} = zeros(3, 3);
cases{end + 1} = seq('bad means and a bad sequence', a);
a = seq_args(3, 2, [5 4 7 3 9 1 4], 10);
a{10} = zeros(1, 4);
cases{end + 1} = seq('bad log-determinants', a);
a = seq_args(3, 2, [5 4 7 3], 10);
a{7} = complex(a{7}, 0);
cases{end + 1} = seq('complex scale matrices', a);
a = seq_args(3, 2, [5 4 7 3], 10);
a{13} = sparse(a{13});
cases{end + 1} = seq('sparse transitions', a);
a = seq_args(3, 2, [5 4 7 3], 10);
a{3} = 6;
cases{end + 1} = seq('too few sequences', a);
a = seq_args(3, 2, [5 4 7 3], 10);
a{2} = NaN;
cases{end + 1} = seq('NaN states', a);
a = seq_args(3, 2, [5 4 7 3], 10);
a{5} = int32(10);
cases{end + 1} = seq('integer maxT', a);
% Sizes beyond 32 bits: the checks come before the sequences are read.
sizes = {{'K*N*maxT beyond 32 bits', 2, 2, 3, 2^30}, {'K*K*N beyond 32 bits', 2, 2, 2^29, 1}, ...
         {'D*maxT beyond 32 bits', 1, 4, 2, 2^29 + 1}};
for b = 1:numel(sizes)
    a = seq_args(sizes{b}{2}, sizes{b}{3}, [5 4 7], 10);
    a{3} = sizes{b}{4};
    a{5} = sizes{b}{5};
    cases{end + 1} = seq(sizes{b}{1}, a);
end
a = seq_args(3, 2, [5 4 7 3], 10);
cases{end + 1} = seq('three outputs', a, 3);
cases{end + 1} = seq('twelve inputs', a(1:12));
end

function k = seq(name, args, outputs)
if nargin < 3
    outputs = 4;
end
k = struct('module', 'seqsweep', 'name', name, 'args', {args}, 'outputs', outputs);
end

function cases = pairsweep_cases()
rng(17);
cases = {};
for full = [false true]
    form = ' (diagonal)';
    if full
        form = ' (full)';
    end
    a = pair_args([3 1 0 2 3 2 1], [2 3 0 1], 2, 5, 1.5, full);
    cases{end + 1} = pair(['ragged' form], a);
    cases{end + 1} = pair(['ragged, cut set 1' form], a, 1);
    cases{end + 1} = pair(['ragged, cut set 2' form], a, 2);
    a = pair_args([2 2 3 3 3 1 2 2 2 3 1], [3 3 2 2 2 1 1 3 3], 2, 3, 1, full);
    cases{end + 1} = pair(['blocks of both sets' form], a);
    cases{end + 1} = pair(['one HMM in set 2' form], pair_args([2 3 1 2], 3, 3, 4, 1, full));
    cases{end + 1} = pair(['one HMM in set 1, cut set 2' form], pair_args(2, [1 2 3], 1, 3, 1, full), 2);
    cases{end + 1} = pair(['T = 0, larger bounds' form], pair_args([2 2 1], [2 1], 2, 0, 2, full, [5 4]));
    a = pair_args([2 2 2 2 2], [2 2], 2, 4, NaN, full);
    a{1}{3}.emit{1}.centres(1) = Inf;
    cases{end + 1} = pair(['non-finite' form], a);
    a = pair_args([2 2 2 2 2], [2 2], 2, 4, 1, full);
    a{1}{5}.A = single(a{1}{5}.A);
    cases{end + 1} = pair(['bad A at the end of set 1' form], a);
    a = pair_args([2 2 2 2 2], [2 2 2], 2, 4, 1, full);
    a{2}{3}.prior = sparse(a{2}{3}.prior);
    a{1}{1}.emit = {};
    cases{end + 1} = pair(['bad records in both sets' form], a, 2);
    a = pair_args([2 2 2 2 2 2], [2 2], 2, 4, 1, full);
    for i = 4:6
        for s = 1:2
            a{1}{i}.emit{s}.nin = 3;
        end
    end
    cases{end + 1} = pair(['nin differs between chunks' form], a);
    a = pair_args([2 2 2 2], [2 2], 2, 4, 1, full);
    a{1}{2}.emit{2} = rmfield(a{1}{2}.emit{2}, 'covars');
    cases{end + 1} = pair(['emission without covars' form], a);
    a = pair_args([2 2 2], [2 2], 2, 4, 1, full);
    a{5} = 1;
    cases{end + 1} = pair(['more states than maxK1' form], a);
end
a = pair_args([2 3 2], [2 2 1 3], 2, 4, 1, true);
a{8}{4} = a{8}{4}(:, :, 1:2);
cases{end + 1} = pair('short inverse covariances, cut set 2', a, 2);
a = pair_args([2 3 2], [2 2 1 3], 2, 4, 1, true);
a{7} = a{7}(1:3);
cases{end + 1} = pair('short log-determinants', a, 2);
a = pair_args([2 3 2 1], [2 2], 1, 6, 1, false);
cases{end + 1} = pair('D = 1', a);
a = pair_args([2 3 2 1], [2 2], 2, 3, 1, false);
a{3} = int32(3);
cases{end + 1} = pair('integer T', a);
a{3} = 3;
a{6} = -1;
cases{end + 1} = pair('negative maxK2', a);
cases{end + 1} = pair('five outputs', a, 0, 5);
cases{end + 1} = pair('seven inputs', [a, {{}}]);

% Sizes beyond 32 bits of the whole call, where each chunk's may fit (T = 0
% and maxK1 = 0 count as 1): {name, inputs, cut}.
h = random_hmms(2, 2, false);
many = repmat(h, 1, 40);
lots = repmat(h, 1, 46341);
wide = random_hmms(1, 65536, false);
square = random_hmms(1, 256, true);
column = random_hmms(1, 256, false);
sizes = {{'N1*maxK1 beyond 32 bits', {many, many, 5000, 1, 2^31 - 1, 2}, 0}, ...
         {'N2*maxK2 beyond 32 bits, cut set 2', {many, many, 5000, 1, 2, 2^31 - 1}, 2}, ...
         {'N1*N2 beyond 32 bits', {lots, lots, 1, 1, 2, 2}, 0}, ...
         {'T*maxK2*maxK2*maxK1 beyond 32 bits', {[h h h], [h h], 2^29, 1, 2, 2}, 0}, ...
         {'T = 0 counts as 1', {[h h h], [h h], 0, 1, 2, 46341}, 0}, ...
         {'maxK1 = 0 counts as 1, cut set 2', {{}, [h h h], 1, 1, 0, 46341}, 2}, ...
         {'maxK1*D*maxK2 beyond 32 bits', {[wide wide], wide, 1, 1, 2^15, 1}, 0}, ...
         {'maxK1*D*D*maxK2 beyond 32 bits', {[square square], column, 1, 1, 2^15, 1, {0}, {eye(256)}}, 0}};
for b = 1:numel(sizes)
    cases{end + 1} = pair(sizes{b}{1}, sizes{b}{2}, sizes{b}{3});
end
end

function k = pair(name, args, cut, outputs)
if nargin < 3
    cut = 0;
end
if nargin < 4
    outputs = 6;
end
k = struct('module', 'pairsweep', 'name', name, 'args', {args}, 'outputs', outputs, 'cut', cut);
end
