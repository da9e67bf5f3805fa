function assert_bits(got, want, what)
%ASSERT_BITS Fail unless two values are the same bit for bit.
%   assert_bits(got, want, what) requires the same class and size, doubles
%   with the same bits at every element that is not NaN and NaN at the same
%   elements (which NaN survives an operation is not part of the modules'
%   results), cells and structs element by element, anything else isequal.
%   what names the value in the failure's message.
if nargin < 3
    what = 'value';
end
assert(strcmp(class(got), class(want)) && isequal(size(got), size(want)), ...
       sprintf('%s: %s %s, not %s %s', what, class(got), mat2str(size(got)), class(want), ...
               mat2str(size(want))));
if iscell(want)
    for k = 1:numel(want)
        assert_bits(got{k}, want{k}, sprintf('%s{%d}', what, k));
    end
elseif isstruct(want)
    names = fieldnames(want);
    assert(isequal(fieldnames(got), names), [what ': other fields']);
    for k = 1:numel(want)
        for f = 1:numel(names)
            assert_bits(got(k).(names{f}), want(k).(names{f}), [what '.' names{f}]);
        end
    end
elseif isa(want, 'double') && ~issparse(want)
    assert(isreal(got) == isreal(want), [what ': complex and real']);
    nan = isnan(want(:));
    assert(isequal(isnan(got(:)), nan), [what ': NaN at other elements']);
    parts = {@real, @imag};
    for p = 1:2
        x = parts{p}(got(:));
        y = parts{p}(want(:));
        assert(isequal(typecast(x(~nan), 'uint64'), typecast(y(~nan), 'uint64')), [what ': bits']);
    end
else
    assert(isequal(got, want), [what ': values']);
end
end
