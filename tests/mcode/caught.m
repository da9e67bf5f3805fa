function err = caught(fn)
%CAUGHT The error that calling fn raises; fails when it raises none.
%   err = caught(@() f(x)) for checks of an error's fields beyond
%   EXPECT_ERROR's identifier and message.

err = [];
try
    fn();
catch err
end
assert(~isempty(err), 'expected an error');
end
