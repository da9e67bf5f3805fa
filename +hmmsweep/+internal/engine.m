function e = engine(choice, threshold, caller, valid)
%ENGINE The parallel engine named by the first input of the *_parallel calls.
%   e = hmmsweep.internal.engine(choice) accepts
%     n            a number: n local worker processes (Octave: parcellfun of
%                  the parallel package; MATLAB: parfor on the current
%                  process pool); n <= 1 makes one plain call
%     connections  (Octave) the result of pconnect: the chunks go to the
%                  servers with netcellfun
%     a struct     with any of the fields
%                    engine       'parcellfun', 'netcellfun' (Octave's
%                                 parallel package), 'parfor', 'parfeval'
%                                 (MATLAB's Parallel Computing Toolbox) or
%                                 'serial' (the chunks one after the other
%                                 in this process, to check the cutting
%                                 and joining)
%                    workers      number of workers (default: the
%                                 connections' job slots, else 1)
%                    connections  from pconnect, for 'netcellfun'
%                    chunks       number of chunks (default: 4 per worker;
%                                 netcellfun: one per worker, since it
%                                 waits for each server's whole batch)
%                    threshold    work below which one plain call is made
%                                 (default: the module's own; 0: split
%                                 every call that can be split; Inf: never)
%                    cut          pairsweep only: 0 (blocks of both sets,
%                                 the default), 1 or 2 (that set alone,
%                                 against the whole other set)
%                  where an empty value ([] or '') stands for the default
%   and returns a struct with all these fields filled in; threshold, when
%   given (and not empty), is the default of the field threshold. A number
%   of workers, workers and chunks are whole numbers, not negative.
%
%   One rule for every caller: local workers (parcellfun, parfor) fewer
%   than 2 are no pool at all, and the engine is 'serial' (its jobs run
%   here, one after the other). The *_parallel functions then make one
%   plain call, as for any engine with one worker; HMMSWEEP.FIT runs each
%   run as one job on the engine; HMMSWEEP.CLUSTER, with several restarts,
%   runs each restart as one job on the engine, and with one restart
%   splits each of its pairsweep calls on it (PAIRSWEEP_PARALLEL).
%
%   Anything else raises hmmsweep:engine, with a message that names the
%   field and the rule it breaks ("input 1 (engine): field chunks must be
%   a real full scalar, finite, whole and not negative.").
%   e = hmmsweep.internal.engine(choice, threshold, caller, valid) checks
%   the option 'engine' of the function caller (valid: its option names)
%   and raises hmmsweep:<caller>:invalidOption instead, by
%   HMMSWEEP.INTERNAL.REFUSE ("fit: option 'engine' must be a parallel
%   engine: field chunks must be ...; valid options: ...").
%
%   Used by HMMSWEEP.INTERNAL.PARALLEL_CALL (the *_parallel functions),
%   HMMSWEEP.FIT and HMMSWEEP.CLUSTER.

if nargin < 2
    threshold = [];
end
if nargin < 3
    e = resolved(choice, threshold);
    return;
end
try
    e = resolved(choice, threshold);
catch err
    if ~strcmp(err.identifier, 'hmmsweep:engine')
        rethrow(err);
    end
    % The rule without the wrappers' name for the input and its full stop.
    rule = regexprep(err.message, '^input 1 \(engine\)(: | must be )', '');
    rule = regexprep(rule, '\.$', '');
    if strncmp(err.message, 'input 1 (engine) must be ', 25)
        what = rule;
    else
        what = ['a parallel engine: ' rule];
    end
    hmmsweep.internal.refuse(caller, 'engine', what, valid);
end
end

function e = resolved(choice, threshold)
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if is_count(choice)
    % The common case, kept short: it runs before every plain call too.
    local = 'parfor';
    if isOctave
        local = 'parcellfun';
    end
    e = struct('engine', local, 'workers', double(choice), 'connections', [], ...
               'chunks', 4 * double(choice), 'threshold', threshold, 'cut', 0);
    if choice < 2
        e.engine = 'serial';
    elseif isOctave
        load_parallel(local);
    end
    return;
end
if isnumeric(choice)
    refused('a number of workers must be a real full scalar, finite, whole and not negative.');
end
e = struct('engine', '', 'workers', [], 'connections', [], 'chunks', [], ...
           'threshold', [], 'cut', 0);
if isstruct(choice) && isscalar(choice)
    names = fieldnames(choice);
    for f = 1:numel(names)
        if ~isfield(e, names{f})
            refused(sprintf('unknown field %s (the fields are %s).', names{f}, ...
                           strjoin(fieldnames(e)', ', ')));
        end
        if ~unset(choice.(names{f}))
            e.(names{f}) = choice.(names{f});
        end
    end
elseif isa(choice, 'pconnections')
    e.connections = choice;
else
    error('hmmsweep:engine', ['input 1 (engine) must be a number of workers, a struct of ' ...
                              'options or connections from pconnect.']);
end

if ~unset(e.connections) && ~isa(e.connections, 'pconnections')
    refused('field connections must be connections from pconnect.');
end
if unset(e.engine)
    if ~unset(e.connections)
        e.engine = 'netcellfun';
    elseif isOctave
        e.engine = 'parcellfun';
    else
        e.engine = 'parfor';
    end
end
known = {'parcellfun', 'netcellfun', 'parfor', 'parfeval', 'serial'};
if ~(ischar(e.engine) && size(e.engine, 1) == 1 && any(strcmp(e.engine, known)))
    refused(sprintf('field engine must be one of %s.', strjoin(known, ', ')));
end
switch e.engine
    case {'parcellfun', 'netcellfun'}
        if ~isOctave
            refused(sprintf('engine %s needs Octave and its parallel package.', e.engine));
        end
        load_parallel(e.engine);
        if strcmp(e.engine, 'netcellfun') && unset(e.connections)
            refused('engine netcellfun needs field connections (from pconnect).');
        end
    case 'parfeval'
        % Without the toolbox there is no pool to run the futures on.
        if isOctave || ~exist('gcp', 'file')
            refused('engine parfeval needs MATLAB''s Parallel Computing Toolbox.');
        end
end
if unset(e.workers)
    e.workers = 1;
    if strcmp(e.engine, 'netcellfun')
        % netcellfun gives each server as many jobs at a time as it runs
        % processes; one chunk for each of them.
        info = network_get_info(e.connections);
        info = info(~[info.local_machine]);
        slots = [info.nlocaljobs];
        slots(slots == 0) = [info(slots == 0).nproc];
        e.workers = sum(slots);
    end
elseif ~is_count(e.workers)
    refused('field workers must be a real full scalar, finite, whole and not negative.');
end
e.workers = double(e.workers);
if unset(e.chunks)
    % Four chunks per worker: a worker that is slowed down (a busy core,
    % a slower machine) takes fewer of them, and the rest balance out.
    % netcellfun gives each server a batch of as many chunks as it has
    % slots and waits for the whole batch before it sends the next: one
    % chunk per slot there, since more would only add a wait per batch.
    e.chunks = 4 * e.workers;
    if strcmp(e.engine, 'netcellfun')
        e.chunks = e.workers;
    end
elseif ~is_count(e.chunks)
    refused('field chunks must be a real full scalar, finite, whole and not negative.');
end
e.chunks = double(e.chunks);
if unset(e.threshold)
    e.threshold = threshold;
elseif ~(real_scalar(e.threshold) && e.threshold >= 0)
    % NaN fails the comparison.
    refused('field threshold must be a real full scalar, not NaN and not negative.');
else
    e.threshold = double(e.threshold);
end
if ~(real_scalar(e.cut) && any(e.cut == [0 1 2]))
    refused('field cut must be 0 (both sets), 1 or 2.');
end
e.cut = double(e.cut);
if any(strcmp(e.engine, {'parcellfun', 'parfor'})) && e.workers < 2
    e.engine = 'serial';
end
end

function yes = unset(v)
% An empty number or text: the field's default.
yes = isempty(v) && (isnumeric(v) || ischar(v));
end

function yes = real_scalar(v)
yes = isnumeric(v) && isscalar(v) && isreal(v) && ~issparse(v);
end

function yes = is_count(v)
% A whole number of workers or chunks: a sparse scalar would make every
% size computed from it sparse.
yes = real_scalar(v) && isfinite(v) && v >= 0 && v == fix(v);
end

function load_parallel(engine)
if ~exist('parcellfun', 'file')
    try
        pkg('load', 'parallel');
    catch err
        refused(sprintf('engine %s needs Octave''s parallel package (%s).', engine, err.message));
    end
end
end

function refused(rule)
error('hmmsweep:engine', '%s', ['input 1 (engine): ' rule]);
end
