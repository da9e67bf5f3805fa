function refuse(caller, name, what, valid)
%REFUSE Raise the error of an option that breaks its rule, listing the valid ones.
%   hmmsweep.internal.refuse(caller, name, what, valid) raises
%   hmmsweep:<caller>:invalidOption with the message
%   "<caller>: option '<name>' must be <what>; valid options: <valid>."
%   valid is a cell of the caller's option names (or that list as one
%   text, joined by ', ').

if iscell(valid)
    valid = strjoin(valid, ', ');
end
error(['hmmsweep:' caller ':invalidOption'], '%s: option ''%s'' must be %s; valid options: %s.', ...
      caller, name, what, valid);
end
