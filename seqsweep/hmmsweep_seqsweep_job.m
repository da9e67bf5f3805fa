function r = hmmsweep_seqsweep_job(stacked, lengths, args)
%HMMSWEEP_SEQSWEEP_JOB One chunk of SEQSWEEP_PARALLEL, run by a worker.
%   r = hmmsweep_seqsweep_job(stacked, lengths, args) cuts the stacked rows
%   back into sequences of the given lengths, puts them in input 1 of args
%   (seqsweep's 13 inputs) and returns {true, out1, out2, out3, out4}, or
%   {false, identifier, message} when seqsweep raises an error: the caller
%   reruns that chunk itself, so that the error is raised there.

try
    args{1} = mat2cell(stacked, lengths, size(stacked, 2));
    out = cell(1, 4);
    [out{:}] = seqsweep(args{:});
    r = [{true}, out];
catch err
    r = {false, err.identifier, err.message};
end
end
