function [ms, faults] = bench_inputs(benchCall, moduleFile, inputs, nlhs, rounds, calls, environment)
%BENCH_INPUTS The module alone on these inputs, in our standalone host.
%   ms = bench_inputs(benchCall, moduleFile, inputs, nlhs, rounds, calls)
%   writes the cell of module inputs to a file in bench_call's format
%   (bench/bench_call.cpp: doubles, cells and 1-by-1 structs of them),
%   runs bench_call on moduleFile with nlhs outputs, rounds rounds of calls
%   calls each (each call's outputs released before the next), on the
%   processors this process may run on, and returns the milliseconds per
%   call of every round and the minor page faults per call (both empty if
%   bench_call is missing or failed). environment, if given, is put before
%   the command as env's NAME=VALUE words (e.g. a GLIBC_TUNABLES setting).

if nargin < 7
    environment = '';
end
ms = [];
faults = [];
if isempty(benchCall) || isempty(moduleFile) || ~exist(benchCall, 'file') || ~exist(moduleFile, 'file')
    return;
end
file = [tempname() '.bin'];
f = fopen(file, 'w');
for i = 1:numel(inputs)
    write_value(f, inputs{i});
end
fclose(f);
[status, out] = system(sprintf('env %s "%s" "%s" --inputs "%s" %d %d %d', environment, benchCall, ...
                               moduleFile, file, nlhs, rounds, calls));
delete(file);
if status == 0
    v = sscanf(out, '%f', [2 Inf]);
    ms = v(1, :);
    faults = v(2, :);
end
end

function write_value(f, v)
if iscell(v)
    fwrite(f, [1 numel(v)], 'int32');
    for i = 1:numel(v)
        write_value(f, v{i});
    end
elseif isstruct(v)
    names = fieldnames(v);
    fwrite(f, [2 numel(names)], 'int32');
    for i = 1:numel(names)
        fwrite(f, numel(names{i}), 'int32');
        fwrite(f, names{i}, 'char');
        write_value(f, v.(names{i}));
    end
else
    fwrite(f, [0 ndims(v) size(v)], 'int32');
    fwrite(f, double(v), 'double');
end
end
