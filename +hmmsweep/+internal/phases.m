function out = phases(record)
%PHASES Where the time of the last split call went.
%   stamp = hmmsweep.internal.phases('now') is [seconds, process id]: a wall-clock
%   time that the processes of one machine share, and this process's id.
%   The job functions stamp each chunk's start and end with it.
%
%   hmmsweep.internal.phases(record) keeps the record of a split call (the
%   *_parallel functions make it), and record = hmmsweep.internal.phases() returns
%   the last one kept (empty before any), a struct with the fields
%     entered   the time the call began
%     mapped    the time its chunks went to the engine (packed and cut)
%     returned  the time the engine handed back the last result
%     left      the time the outputs were joined
%     jobs      one row per chunk: its start and end on its worker and the
%               worker's process id (NaN for a chunk run here again)
%   BENCH_PARALLEL prints from it the time of packing, of the first start,
%   of the busiest worker and of joining.

persistent last
if nargin == 0
    out = last;
elseif ischar(record)
    if exist('OCTAVE_VERSION', 'builtin') ~= 0
        out = [time(), getpid()];
    else
        out = [now() * 86400, feature('getpid')];
    end
else
    last = record;
end
end
