function result = cluster_job(varargin)
%CLUSTER_JOB One restart of hmmsweep.cluster on a worker, reported, not raised.
%   result = hmmsweep.internal.cluster_job(base, G, o, r, engine) is
%   {true, run} with the result of hmmsweep.internal.cluster_run, or
%   {false, identifier, message} when it raised an error (the engines of
%   HMMSWEEP_MAP need workers that do not raise).

try
    result = {true, hmmsweep.internal.cluster_run(varargin{:})};
catch err
    result = {false, err.identifier, err.message};
end
end
