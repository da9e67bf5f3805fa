function expect_error(fn, identifier, message)
%EXPECT_ERROR Fail unless calling fn raises the given identifier (and message).
%   expect_error(@() f(x), 'pkg:id') or expect_error(@() f(x), 'pkg:id', 'text.')
raised = false;
try
    fn();
catch err
    raised = true;
    if ~strcmp(err.identifier, identifier)
        error('expect_error:identifier', 'expected identifier %s, got %s (%s)', ...
              identifier, err.identifier, err.message);
    end
    % Octave puts the module name before the text of a MEX error.
    got = err.message;
    k = strfind(got, ': ');
    if nargin > 2 && ~strcmp(got, message) && ~isempty(k) && strcmp(got(k(1) + 2:end), message)
        got = message;
    end
    if nargin > 2 && ~strcmp(got, message)
        error('expect_error:message', 'expected message "%s", got "%s"', message, err.message);
    end
end
if ~raised
    error('expect_error:none', 'expected error %s, but the call succeeded', identifier);
end
end
