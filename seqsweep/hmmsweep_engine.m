function e = hmmsweep_engine(choice, threshold)
%HMMSWEEP_ENGINE The parallel engine named by the first input of the *_parallel calls.
%   e = hmmsweep_engine(choice) accepts
%     n            a number: n local worker processes (Octave: parcellfun of
%                  the parallel package; MATLAB: parfor on the current
%                  process pool); n <= 1 makes one plain call
%     connections  (Octave) the result of pconnect: the chunks go to the
%                  servers with netcellfun
%     a struct     with any of the fields
%                    engine       'parcellfun', 'netcellfun', 'parfor',
%                                 'parfeval' or 'serial' (the chunks one
%                                 after the other in this process, to check
%                                 the cutting and joining)
%                    workers      number of workers (default: the
%                                 connections' job slots, else 1)
%                    connections  for 'netcellfun'
%                    chunks       number of chunks (default: 4 per worker)
%                    threshold    work below which one plain call is made
%                                 (default: the module's own; 0: split
%                                 every call that can be split)
%                    cut          pairsweep only: 0 (the larger set, the
%                                 default), 1 or 2
%   and returns a struct with all these fields filled in; threshold, when
%   given, is the default of the field threshold.
%
%   Used by SEQSWEEP_PARALLEL and PAIRSWEEP_PARALLEL.

isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if isnumeric(choice) && isscalar(choice) && isreal(choice) && choice >= 0
    % The common case, kept short: it runs before every plain call too.
    local = 'parfor';
    if isOctave
        local = 'parcellfun';
    end
    e = struct('engine', local, 'workers', double(choice), 'connections', [], ...
               'chunks', 4 * double(choice), 'threshold', [], 'cut', 0);
    if nargin > 1
        e.threshold = threshold;
    end
    if isOctave && choice > 1 && ~exist('parcellfun', 'file')
        pkg('load', 'parallel');
    end
    return;
end
e = struct('engine', '', 'workers', [], 'connections', [], 'chunks', [], ...
           'threshold', [], 'cut', 0);
if isstruct(choice) && isscalar(choice)
    names = fieldnames(choice);
    for f = 1:numel(names)
        if ~isfield(e, names{f})
            error('hmmsweep:engine', 'unknown engine field %s.', names{f});
        end
        e.(names{f}) = choice.(names{f});
    end
elseif isa(choice, 'pconnections')
    e.connections = choice;
else
    error('hmmsweep:engine', ['the first input must be a number of workers, a struct ' ...
                              'or connections from pconnect.']);
end
if isempty(e.engine)
    if ~isempty(e.connections)
        e.engine = 'netcellfun';
    elseif isOctave
        e.engine = 'parcellfun';
    else
        e.engine = 'parfor';
    end
end
known = {'parcellfun', 'netcellfun', 'parfor', 'parfeval', 'serial'};
if ~ischar(e.engine) || ~any(strcmp(e.engine, known))
    error('hmmsweep:engine', 'engine must be one of %s.', sprintf('%s ', known{:}));
end
if strcmp(e.engine, 'parcellfun') || strcmp(e.engine, 'netcellfun')
    if ~isOctave
        error('hmmsweep:engine', 'engine %s needs Octave''s parallel package.', e.engine);
    end
    if ~exist('parcellfun', 'file')
        pkg('load', 'parallel');
    end
end
if strcmp(e.engine, 'netcellfun')
    if ~isa(e.connections, 'pconnections')
        error('hmmsweep:engine', 'engine netcellfun needs connections from pconnect.');
    end
    if isempty(e.workers)
        % netcellfun gives each server as many jobs at a time as it runs
        % processes; one chunk for each of them.
        info = network_get_info(e.connections);
        info = info(~[info.local_machine]);
        slots = [info.nlocaljobs];
        slots(slots == 0) = [info(slots == 0).nproc];
        e.workers = sum(slots);
    end
end
if isempty(e.workers)
    e.workers = 1;
end
if ~isnumeric(e.workers) || ~isscalar(e.workers) || ~(e.workers >= 0)
    error('hmmsweep:engine', 'workers must be a non-negative number.');
end
if isempty(e.threshold) && nargin > 1
    e.threshold = threshold;
end
if isempty(e.chunks)
    % Four chunks per worker: a worker that is slowed down (a busy core,
    % a slower machine) takes fewer of them, and the rest balance out.
    e.chunks = 4 * e.workers;
end
end
