function r = hmmsweep_seqsweep_job(stacked, lengths, args, stamped)
%HMMSWEEP_SEQSWEEP_JOB One chunk of SEQSWEEP_PARALLEL, run by a worker.
%   r = hmmsweep_seqsweep_job(stacked, lengths, args) cuts the stacked rows
%   back into sequences of the given lengths, puts them in input 1 of args
%   (seqsweep's 13 inputs) and returns {true, out1, out2, out3, out4}, or
%   {false, identifier, message} when seqsweep raises an error: the caller
%   reruns that chunk itself, so that the error is raised there.
%   r = hmmsweep_seqsweep_job(stacked, lengths, args, true) adds a sixth
%   element to a result: the job's start and end times and the worker's
%   process id (HMMSWEEP_PHASES).

started = hmmsweep_phases('now');
try
    args{1} = mat2cell(stacked, lengths, size(stacked, 2));
    out = cell(1, 4);
    [out{:}] = seqsweep(args{:});
    r = [{true}, out];
    if nargin > 3 && stamped
        ended = hmmsweep_phases('now');
        r{6} = [started(1), ended(1), started(2)];
    end
catch err
    r = {false, err.identifier, err.message};
end
end
