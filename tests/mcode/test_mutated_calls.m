function tests = test_mutated_calls
%TEST_MUTATED_CALLS Valid calls with one or two arguments (or fields) replaced
%   by values of every class and shape: each call either succeeds or raises
%   one of the modules' identifiers, never an error of the host's own, and
%   the m-code fallbacks raise the same identifier.
tests = {@seqsweep_mutations, @pairsweep_mutations};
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

% ---------------------------------------------------------------------------
% Helpers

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
