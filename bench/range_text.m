function s = range_text(v)
%RANGE_TEXT 'median [min max]' of the finite values of v ('-' if none).
v = v(isfinite(v));
if isempty(v)
    s = '-';
else
    s = sprintf('%.3f [%.3f %.3f]', median(v), min(v), max(v));
end
end
