function [outputs, stamps, failed] = run_jobs(e, fun, count, jobs, what)
%RUN_JOBS Jobs on an engine, then the ones that failed again here.
%   [outputs, stamps] = hmmsweep.internal.run_jobs(e, fun, count, jobs, what)
%   runs fun(jobs{c}{:}) for count outputs, for every job c, on the engine
%   e (HMMSWEEP.INTERNAL.ENGINE), each as HMMSWEEP.INTERNAL.JOB on a worker
%   (fun the name of a function that every worker finds), and returns
%   outputs{c}, the 1-by-count cell of job c's outputs, and stamps, one row
%   per job: its start and end on its worker and the worker's process id
%   (NaN for a job run here again).
%
%   A job whose worker reported an error, or no result at all (a worker
%   that lost the job), runs here again, the first in job order first: if
%   it fails here too, its error is raised here, so that a caller raises
%   the error one plain call raises; otherwise the warning what{1} says
%   '<what{2}> <c> failed on its worker and ran here: <what the worker
%   reported>', and the outputs come from here.
%   [outputs, stamps, failed] = ... raises nothing for a job that fails
%   here too: failed is its number (0 when none failed here), and the jobs
%   after it are not looked at.
%
%   Used by HMMSWEEP.INTERNAL.PARALLEL_CALL (the *_parallel functions),
%   HMMSWEEP.FIT and HMMSWEEP.CLUSTER.

records = cell(1, numel(jobs));
for c = 1:numel(jobs)
    records{c} = {fun, count, jobs{c}};
end
records = hmmsweep.internal.map(e, @hmmsweep.internal.job, records);
outputs = cell(1, numel(jobs));
stamps = nan(numel(jobs), 3);
failed = 0;
for c = 1:numel(jobs)
    r = records{c};
    if isstruct(r) && isscalar(r) && isfield(r, 'ok') && isequal(r.ok, true)
        outputs{c} = r.outputs;
        stamps(c, :) = r.stamps;
        continue;
    end
    outputs{c} = cell(1, count);
    if nargout > 2
        try
            [outputs{c}{:}] = feval(fun, jobs{c}{:});
        catch
            failed = c;
            return;
        end
    else
        [outputs{c}{:}] = feval(fun, jobs{c}{:});
    end
    warning(what{1}, '%s %d failed on its worker and ran here: %s', what{2}, c, failure(r));
end
end

function text = failure(r)
% The message of a job's error, or 'no result' for anything that is not a
% job's record.
text = 'no result';
if isstruct(r) && isscalar(r) && isfield(r, 'error') && isstruct(r.error) && ischar(r.error.message)
    text = r.error.message;
end
end
