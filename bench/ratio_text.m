function s = ratio_text(v)
%RATIO_TEXT 'median x [min max]' of the finite ratios v ('-' if none).
v = v(isfinite(v));
if isempty(v)
    s = '-';
else
    s = sprintf('%.2fx [%.2f %.2f]', median(v), min(v), max(v));
end
end
