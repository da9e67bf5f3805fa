function opts = options(caller, optionTable, args)
%OPTIONS Checked options of an hmmsweep function, from name-value pairs or a struct.
%   opts = hmmsweep.internal.options(caller, optionTable, args) reads args (the
%   caller's trailing arguments: name-value pairs, one struct, or nothing)
%   against optionTable, an n-by-3 cell of {name, default, rule}, and returns a
%   struct with every name of optionTable: the caller's value where given (names
%   match without regard to case), else the default. rule is one of
%     'logical'    true/false (or 0/1)
%     'count'      a whole number >= 1
%     'counts'     a non-empty vector of whole numbers >= 1
%     'whole'      a whole number >= 0
%     'positive'   a finite real scalar > 0
%     'nonneg'     a finite real scalar >= 0
%     'real'       a finite real scalar
%     'vector'     a finite real vector (or [] for the default)
%     'matrix'     a finite real matrix (or [] for the default)
%     'any'        anything (checked by the caller)
%     {'a', 'b'}   one of these strings (matched without regard to case;
%                  the value returned is the listed spelling)
%   An unknown name raises hmmsweep:<caller>:unknownOption, a value that
%   breaks its rule hmmsweep:<caller>:invalidOption; both messages name
%   the option and list the valid ones. An option whose default is [] takes
%   [] as its default, so that a result's options struct (fit's
%   model.options) can be given back.

names = optionTable(:, 1)';
valid = sprintf('%s, ', names{:});
valid = valid(1:end - 2);
given = struct();
if numel(args) == 1 && isstruct(args{1})
    if ~isscalar(args{1})
        error(['hmmsweep:' caller ':invalidOption'], ...
              '%s: the options struct must be 1-by-1; valid options: %s.', caller, valid);
    end
    fields = fieldnames(args{1});
    for f = 1:numel(fields)
        given = put(given, fields{f}, args{1}.(fields{f}), names, caller, valid);
    end
else
    if mod(numel(args), 2) ~= 0
        error(['hmmsweep:' caller ':invalidOption'], ...
              '%s: options come as name-value pairs or one struct; valid options: %s.', caller, valid);
    end
    for a = 1:2:numel(args)
        if ~ischar(args{a}) || size(args{a}, 1) ~= 1
            error(['hmmsweep:' caller ':invalidOption'], ...
                  '%s: option names must be strings; valid options: %s.', caller, valid);
        end
        given = put(given, args{a}, args{a + 1}, names, caller, valid);
    end
end

opts = struct();
for s = 1:size(optionTable, 1)
    name = optionTable{s, 1};
    unset = isnumeric(optionTable{s, 2}) && isempty(optionTable{s, 2});
    if isfield(given, name) && ~(unset && isnumeric(given.(name)) && isempty(given.(name)))
        opts.(name) = checked(given.(name), optionTable{s, 3}, name, caller, valid);
    else
        opts.(name) = optionTable{s, 2};
    end
end
end

function given = put(given, name, value, names, caller, valid)
hit = find(strcmpi(name, names), 1);
if isempty(hit)
    error(['hmmsweep:' caller ':unknownOption'], ...
          '%s: unknown option ''%s''; valid options: %s.', caller, name, valid);
end
given.(names{hit}) = value;
end

function v = checked(v, rule, name, caller, valid)
if iscell(rule)
    ok = ischar(v) && size(v, 1) == 1 && any(strcmpi(v, rule));
    if ok
        v = rule{find(strcmpi(v, rule), 1)};
        return;
    end
    choices = sprintf('''%s'', ', rule{:});
    what = ['one of ' choices(1:end - 2)];
else
    isnum = (isnumeric(v) || islogical(v)) && isreal(v) && ~issparse(v);
    finite = isnum && all(isfinite(double(v(:))));
    whole = finite && all(double(v(:)) == round(double(v(:))));
    switch rule
        case 'logical'
            ok = isnum && isscalar(v) && (v == 0 || v == 1);
            what = 'true or false';
            if ok
                v = logical(v);
            end
        case 'count'
            ok = whole && isscalar(v) && v >= 1;
            what = 'a whole number of at least 1';
        case 'counts'
            ok = whole && isvector(v) && all(v(:) >= 1);
            what = 'a vector of whole numbers of at least 1';
        case 'whole'
            ok = whole && isscalar(v) && v >= 0;
            what = 'a whole number of at least 0';
        case 'positive'
            ok = finite && isscalar(v) && v > 0;
            what = 'a finite real number above 0';
        case 'nonneg'
            ok = finite && isscalar(v) && v >= 0;
            what = 'a finite real number of at least 0';
        case 'real'
            ok = finite && isscalar(v);
            what = 'a finite real number';
        case 'vector'
            ok = finite && (isvector(v) || isempty(v));
            what = 'a finite real vector';
        case 'matrix'
            ok = finite && ndims(v) == 2;
            what = 'a finite real matrix';
        otherwise
            ok = true;
            what = '';
    end
    if ok && isnum && ~strcmp(rule, 'logical') && ~strcmp(rule, 'any')
        v = double(v);
    end
end
if ~ok
    hmmsweep.internal.refuse(caller, name, what, valid);
end
end
