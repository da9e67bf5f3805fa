function results = map(e, worker, jobs)
%MAP Run one worker call per job on the engine; results in job order.
%   results = hmmsweep.internal.map(e, worker, jobs) calls worker(jobs{c}{:}) for
%   every job c on the engine e (HMMSWEEP.INTERNAL.ENGINE) and returns the single
%   output of each call in results{c}. The worker is a handle to a function
%   file that every worker process can find; it must not raise errors (the
%   job functions report a module's error as their result), so an error
%   here comes from the engine itself and is passed on as it is.
%
%   The parfor and parfeval branches (MATLAB's Parallel Computing Toolbox,
%   on a process pool: the MEX interface is not thread-safe) are written
%   but untested here.

count = numel(jobs);
results = cell(1, count);
if count == 0
    return;
end
switch e.engine
    case 'serial'
        for c = 1:count
            results{c} = worker(jobs{c}{:});
        end
    case {'parcellfun', 'netcellfun'}
        % One cell per argument position, one element per job.
        width = numel(jobs{1});
        columns = cell(1, width);
        for a = 1:width
            columns{a} = cell(1, count);
            for c = 1:count
                columns{a}{c} = jobs{c}{a};
            end
        end
        if strcmp(e.engine, 'parcellfun')
            results = parcellfun(min(e.workers, count), worker, columns{:}, ...
                                 'UniformOutput', false, 'VerboseLevel', 0);
        else
            results = netcellfun(e.connections, worker, columns{:}, 'UniformOutput', false);
        end
        results = reshape(results, 1, count);
    case 'parfor'
        workers = max(1, floor(e.workers));
        parfor (c = 1:count, workers)
            results{c} = worker(jobs{c}{:});
        end
    case 'parfeval'
        pool = gcp();
        futures = cell(1, count);
        for c = 1:count
            futures{c} = parfeval(pool, worker, 1, jobs{c}{:});
        end
        for c = 1:count
            results{c} = fetchOutputs(futures{c});
        end
end
end
