function yes = identical(a, b)
%IDENTICAL True when two values are the same in class, size and every bit.
%   yes = hmmsweep.internal.identical(a, b) compares numbers by their bits
%   (so -0 and 0 differ, a NaN equals a NaN with the same payload), and
%   cells and structs element by element (a struct's fields in the same
%   order); complex and real, sparse and full arrays differ. Function
%   handles compare by their text; objects of other classes with isequal.
%
%   Used by HMMSWEEP.BATCH to tell a task's new input from the one it holds.

yes = strcmp(class(a), class(b)) && isequal(size(a), size(b));
if ~yes
    return;
end
if isnumeric(a)
    yes = isreal(a) == isreal(b) && issparse(a) == issparse(b);
    if ~yes
        return;
    end
    if issparse(a)
        [ia, ja, va] = find(a);
        [ib, jb, vb] = find(b);
        yes = isequal(ia, ib) && isequal(ja, jb) && hmmsweep.internal.identical(full(va), full(vb));
    elseif isfloat(a)
        yes = same_bits(real(a), real(b)) && same_bits(imag(a), imag(b));
    else
        yes = isequal(a, b);
    end
elseif islogical(a) || ischar(a)
    yes = isequal(a, b);
elseif iscell(a)
    for k = 1:numel(a)
        if ~hmmsweep.internal.identical(a{k}, b{k})
            yes = false;
            return;
        end
    end
elseif isstruct(a)
    names = fieldnames(a);
    yes = isequal(names, fieldnames(b));
    for k = 1:numel(a)
        for f = 1:numel(names)
            if ~yes
                return;
            end
            yes = hmmsweep.internal.identical(a(k).(names{f}), b(k).(names{f}));
        end
    end
elseif isa(a, 'function_handle')
    yes = strcmp(func2str(a), func2str(b));
else
    yes = isequal(a, b);
end
end

function yes = same_bits(x, y)
yes = isequal(typecast(x(:), 'uint8'), typecast(y(:), 'uint8'));
end
