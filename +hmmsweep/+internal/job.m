function r = job(fun, count, args)
%JOB One job on a worker: the outputs of one call, or its error, as a record.
%   r = hmmsweep.internal.job(fun, count, args) calls fun(args{:}) (fun the
%   name of a function that every worker finds) for count outputs and
%   returns the record of a job's result, a struct with the fields
%     ok       true when the call returned
%     outputs  1-by-count cell, its outputs ({} when it raised an error)
%     error    [] when it returned, else the identifier and message of its
%              error
%     stamps   the job's start and end times and the worker's process id
%              (HMMSWEEP.INTERNAL.PHASES)
%   It raises no error itself, as the engines of HMMSWEEP.INTERNAL.MAP need;
%   HMMSWEEP.INTERNAL.RUN_JOBS runs a failed job again where it was asked.

started = hmmsweep.internal.phases('now');
r = struct('ok', false, 'outputs', {{}}, 'error', [], 'stamps', []);
try
    outputs = cell(1, count);
    [outputs{:}] = feval(fun, args{:});
    r.ok = true;
    r.outputs = outputs;
catch err
    r.error = struct('identifier', err.identifier, 'message', err.message);
end
ended = hmmsweep.internal.phases('now');
r.stamps = [started(1), ended(1), started(2)];
end
