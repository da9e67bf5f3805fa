function tests = test_mutated_calls
%TEST_MUTATED_CALLS Valid calls with one or two arguments (or fields) replaced
%   by values of every class and shape: each call either succeeds or raises
%   one of the modules' identifiers, never an error of the host's own, and
%   the m-code fallbacks raise the same identifier; and calls at the
%   modules' bounds on their 32-bit sizes, which the fallbacks refuse or
%   take alike.
tests = {@seqsweep_mutations, @pairsweep_mutations, @size_bounds};
end

function seqsweep_mutations
x = {[0.1 0.2; 0.3 0.4; 0.5 0.6], [1 2; 3 4]};
good = {x, 2, 2, 2, 3, [0 1; 0 1], cat(3, eye(2), eye(2)), [2; 3], [1; 1], [0 0], ...
        1.8, [0.5 0.5], [0.9 0.1; 0.2 0.8]};
state = 12345;
for c = 1:1500
    args = good;
    [state, mutations] = draw(state, 2);
    for m = 1:mutations
        [state, slot] = draw(state, 14);
        [state, v] = pool_value(state);
        if slot == 14
            [state, n] = draw(state, 2);  % one sequence of input 1
            if iscell(args{1})
                args{1}{n} = v;
            end
        else
            args{slot} = v;
        end
    end
    id = outcome(@() call_outputs(@seqsweep, args, 4));
    check_identifier(id, c, 'seqsweep');
    assert(strcmp(id, outcome(@() call_outputs(@seqsweep_fallback, args, 4))), ...
           sprintf('seqsweep call %d: the fallback raises another identifier', c));
end
end

function pairsweep_mutations
e.centres = [0 1]; e.covars = [1 2]; e.nin = 2;
h.A = [0.9 0.1; 0.3 0.7]; h.prior = [0.6 0.4]; h.emit = {e, e};
g = h; g.emit{2}.centres = [2 2];
fields = {'A', 'prior', 'emit'};
emitFields = {'centres', 'covars', 'nin'};
state = 54321;
for c = 1:1500
    [state, full] = draw(state, 2);
    args = {{h, g}, {g}, 4, 1, 2, 2};
    if full == 2
        args = [args, {{[0.1 0.2]}, {cat(3, eye(2), eye(2))}}];
    end
    [state, mutations] = draw(state, 2);
    for m = 1:mutations
        [state, where] = draw(state, numel(args) + 2);
        [state, v] = pool_value(state);
        [state, set] = draw(state, 2);
        [state, f] = draw(state, 3);
        if where <= numel(args)
            args{where} = v;
        elseif iscell(args{set}) && ~isempty(args{set}) && isstruct(args{set}{1})
            rec = args{set}{1};
            [state, drop] = draw(state, 4);
            if where == numel(args) + 1
                if drop == 1 && isfield(rec, fields{f})
                    rec = rmfield(rec, fields{f});
                else
                    rec.(fields{f}) = v;
                end
            elseif isfield(rec, 'emit') && iscell(rec.emit) && ~isempty(rec.emit) && isstruct(rec.emit{1})
                if drop == 1 && isfield(rec.emit{1}, emitFields{f})
                    rec.emit{1} = rmfield(rec.emit{1}, emitFields{f});
                else
                    rec.emit{1}.(emitFields{f}) = v;
                end
            end
            args{set}{1} = rec;
        end
    end
    id = outcome(@() call_outputs(@pairsweep, args, 6));
    check_identifier(id, c, 'pairsweep');
    assert(strcmp(id, outcome(@() call_outputs(@pairsweep_fallback, args, 6))), ...
           sprintf('pairsweep call %d: the fallback raises another identifier', c));
end
end

function size_bounds
% Every size product the modules bound to 2^31 - 1 (with T = 0 and maxK1 = 0
% counted as 1) just beyond it, and calls beyond a bound of the other form
% only: the module and the fallback both raise the identifier given, or
% both succeed (''). Each array here is small; the counts are not.
bad = 'seqsweep:invalidinput';
e.centres = [0 0];
e.covars = [1 1];
e.nin = 2;
h.A = [0.9 0.1; 0.2 0.8];
h.prior = [0.5 0.5];
h.emit = {e, e};
lots = repmat({h}, 1, 46341);
wide = one_state(65536, false);
broad = one_state(46341, false);
square = one_state(256, true);
column = one_state(256, false);
% {inputs, identifier}
pairs = {{{}, {h}, 0, 1, 2, 46341}, bad; ...                 % T*maxK2^2*maxK1, T as 1
         {{}, {h}, 1, 1, 0, 46341}, bad; ...                 % the same, maxK1 as 1
         {{h}, {h}, 2^29, 1, 2, 2}, bad; ...                 % the same
         {lots, lots, 1, 1, 2, 2}, bad; ...                  % N1*N2
         {{h, h}, {h}, 1, 1, 2^31 - 1, 2}, bad; ...          % N1*maxK1
         {{h}, {h, h}, 1, 1, 2, 2^31 - 1}, bad; ...          % N2*maxK2
         {{wide}, {wide}, 1, 1, 2^15, 1}, bad; ...           % maxK1*D*maxK2
         {{broad}, {broad}, 1, 1, 1, 1}, ''; ...             % D*D bounds the full form only
         {{square}, {column}, 1, 1, 2^15, 1, {0}, {eye(256)}}, bad; ...  % maxK1*D*D*maxK2
         {{square}, {column}, 1, 1, 1, 1, {0}, {eye(256)}}, ''};
sequences = {{2, 2, 3, 2^30}, bad; ...                       % K*N*maxT
             {2, 2, 2^29, 1}, bad; ...                       % K*K*N
             {2, 2, 0, 2^30}, bad; ...                       % K*maxT
             {1, 4, 0, 2^29 + 1}, bad; ...                   % D*maxT
             {1, 2, 5, 10}, bad};                            % fewer sequences than N
% {module, fallback, inputs, identifier, outputs}
cases = cell(0, 5);
for c = 1:size(pairs, 1)
    cases(end + 1, :) = {@pairsweep, @pairsweep_fallback, pairs{c, 1}, pairs{c, 2}, 6}; %#ok<AGROW>
end
for c = 1:size(sequences, 1)
    [K, D, N, maxT] = sequences{c, 1}{:};
    x = {ones(3, D), zeros(2, D)};
    args = {x, K, N, D, maxT, zeros(D, K), repmat(eye(D), [1 1 K]), ones(K, 1), ones(K, 1), ...
            zeros(1, K), 0, ones(1, K) / K, ones(K) / K};
    cases(end + 1, :) = {@seqsweep, @seqsweep_fallback, args, sequences{c, 2}, 4}; %#ok<AGROW>
end
for c = 1:size(cases, 1)
    for f = 1:2
        id = outcome(@() call_outputs(cases{c, f}, cases{c, 3}, cases{c, 5}));
        assert(strcmp(id, cases{c, 4}), sprintf('case %d: %s raised "%s", not "%s"', c, ...
                                                 func2str(cases{c, f}), id, cases{c, 4}));
    end
end
end

% ---------------------------------------------------------------------------
% Helpers

function h = one_state(D, full)
% An HMM with one state of dimension D; full: its covariance a D-by-D matrix.
e.centres = zeros(1, D);
e.covars = ones(1, D);
if full
    e.covars = eye(D);
end
e.nin = D;
h.A = 1;
h.prior = 1;
h.emit = {e};
end

function [state, k] = draw(state, n)
% Park-Miller generator: k uniform in 1..n, the same on every host.
state = mod(state * 16807, 2147483647);
k = 1 + mod(state, n);
end

function [state, v] = pool_value(state)
% Values of every class and shape, and edge values for the scalars. No
% count here makes a call allocate more than a few kilobytes.
pool = {[], zeros(0, 1), zeros(1, 0), zeros(2, 0, 3), sparse([0 2]), sparse(1, 0), ...
        sparse(0, 0), sparse(eye(2)), int32(2), single(2), true, 'ab', {}, {1}, ...
        struct('a', 1), NaN, Inf, -Inf, -1, 0, 1, 2.5, 2^31, -2^31 - 1, 1e10, ...
        complex(1, 0), zeros(2, 2, 2), ones(3, 5), eye(2), [1 2], [1; 2], -0.5};
[state, k] = draw(state, numel(pool));
v = pool{k};
end

function call_outputs(f, args, n)
out = cell(1, n);
[out{:}] = f(args{:});
end

function id = outcome(fn)
% '' for success, else the identifier raised ('(none)' when it has none).
id = '';
try
    fn();
catch err
    id = err.identifier;
    if isempty(id)
        id = ['(none) ' err.message];
    end
end
end

function check_identifier(id, c, module)
known = {'', 'seqsweep:invalidinput', 'MyToolbox:arrayProduct:nrhs', 'MyToolbox:arrayProduct:nlhs'};
assert(any(strcmp(id, known)), sprintf('%s call %d raised %s', module, c, id));
end
