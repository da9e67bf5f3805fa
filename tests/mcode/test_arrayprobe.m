function [tests, skip] = test_arrayprobe
%TEST_ARRAYPROBE The array helpers as built for this host.
%   arrayprobe is a test-only module of the CMake build; a tree built with
%   build_modules, or the installed package, has none, and these tests are
%   then skipped (skip says why).
tests = {@parse_scalar_first_element, @parse_messages, @extents_of_nd_arrays, ...
         @create_zero_filled, @logtrick_values, @dump_format};
skip = '';
if exist('arrayprobe', 'file') ~= 3
    skip = 'arrayprobe, a test-only module of the CMake build, is not on the path';
end
end

function parse_scalar_first_element
assert(arrayprobe('parseScalar', [4.5 2 3]) == 4.5);
expect_error(@() arrayprobe('parseScalar', int32(3)), 'seqsweep:invalidinput', 'arg must be scalar.');
expect_error(@() arrayprobe('parseScalar', 1 + 2i), 'seqsweep:invalidinput', 'arg must be scalar.');
expect_error(@() arrayprobe('parseScalar', true), 'seqsweep:invalidinput', 'arg must be scalar.');
end

function parse_messages
x = reshape(1:35, 7, 5);
assert(isequal(arrayprobe('parseMatrix', x, 0, 5), x(:)));
assert(isequal(arrayprobe('parseMatrix', zeros(0, 5), 0, 5), zeros(0, 1)));
expect_error(@() arrayprobe('parseMatrix', zeros(7, 4), 0, 5), 'seqsweep:invalidinput', 'parseMatrix: invalid size.');
expect_error(@() arrayprobe('parseMatrix', zeros(2, 3, 4), 2, 3), 'seqsweep:invalidinput', ...
             'parseMatrix: invalid num dimensions.');
expect_error(@() arrayprobe('parseMatrix', single(x), 7, 5), 'seqsweep:invalidinput', 'arg must be double.');
expect_error(@() arrayprobe('parseMatrix', zeros(4, 1), 1, 4), 'seqsweep:invalidinput', 'parseMatrix: invalid size.');
expect_error(@() arrayprobe('parseMatrix', sparse(eye(4)), 4, 4), 'seqsweep:invalidinput', 'arg must not be sparse.');
expect_error(@() arrayprobe('parseMatrix3', sparse(eye(3)), 3, 3, 1), 'seqsweep:invalidinput', 'arg must not be sparse.');
end

function extents_of_nd_arrays
w = reshape(1:18, 3, 3, 2);
assert(isequal(arrayprobe('parseMatrix3', w, 3, 3, 2), w(:)));
assert(isequal(arrayprobe('parseMatrix3', eye(3), 3, 3, 1), reshape(eye(3), 9, 1)));
expect_error(@() arrayprobe('parseMatrix3', eye(3), 3, 3, 2), 'seqsweep:invalidinput', ...
             'parseMatrix3: invalid num dimensions.');
expect_error(@() arrayprobe('parseMatrix3', zeros(3, 4, 2), 3, 3, 2), 'seqsweep:invalidinput', ...
             'parseMatrix3: invalid size.');
expect_error(@() arrayprobe('parseMatrix3', zeros(3, 3, 2, 2), 3, 3, 2), 'seqsweep:invalidinput', ...
             'parseMatrix3: invalid num dimensions.');
end

function create_zero_filled
a = arrayprobe('create3Dmatrix', 2, 3, 4);
assert(isequal(size(a), [2 3 4]));
assert(isa(a, 'double') && isreal(a) && all(a(:) == 0));
end

function logtrick_values
r = arrayprobe('logtrick', [1 2 3 4], 2, 2);
assert(abs(r(1) - log(exp(1) + exp(2))) < 1e-15);
assert(r(2) == log(exp(3 - 4) + exp(0)) + 4);
assert(arrayprobe('logtrick', [1000 1000], 2, 1) == 1000 + log(2));
assert(isnan(arrayprobe('logtrick', [-Inf -Inf], 2, 1)));
assert(isequal(arrayprobe('logtrick', [], 0, 3), -Inf(1, 3)));
end

function dump_format
out = evalc('arrayprobe(''dumpMatrix'', ''A'', 1:6, 2, 3)');
expected = sprintf('-- A --\n1.00000 3.00000 5.00000 \n2.00000 4.00000 6.00000 \n');
assert(strcmp(out, expected), sprintf('printed "%s"', out));
end
