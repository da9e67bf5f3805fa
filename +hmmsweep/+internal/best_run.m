function [best, selection] = best_run(runs, selection, value, fields, verbose, line, stalled, rank)
%BEST_RUN The best of several runs, their selection table and what is said about them.
%   [best, selection] = hmmsweep.internal.best_run(runs, selection, value,
%   fields, verbose, line, stalled) takes the results of the runs of one
%   call (runs, a 1-by-R cell of structs with the fields value, converged
%   and those in fields; HMMSWEEP.FIT's runs, HMMSWEEP.CLUSTER's restarts)
%   and the caller's selection table (1-by-R struct array, one element per
%   run in run order), and
%     - with verbose, prints line(selection(r), runs{r}) for each run r, in
%       run order ('' prints nothing);
%     - raises the error of the first run that failed (a run with a
%       non-empty field error);
%     - sets selection(r).(value) to the final value runs{r}.(value)(end)
%       and the fields in the cell fields to those of the run;
%     - picks best, the run with the highest final value, the first of
%       equals; a NaN final value counts as -Inf, and when no run has a value above -Inf the first run is best;
%     - when some runs did not converge, warns stalled{1} with the message
%       stalled{2}(notConverged, best) (notConverged the 1-by-R logical of
%       the runs that stopped at the iteration limit).

R = numel(runs);
if verbose
    for r = 1:R
        fprintf('%s', line(selection(r), runs{r}));
    end
end
finals = -Inf(1, R);
for r = 1:R
    run = runs{r};
    if isfield(run, 'error') && ~isempty(run.error)
        rethrow(run.error);
    end
    final = run.(value)(end);
    selection(r).(value) = final;
    for f = 1:numel(fields)
        selection(r).(fields{f}) = run.(fields{f});
    end
    if nargin > 7 && ~isempty(rank)
        final = rank(selection(r));
    end
    if ~isnan(final)
        finals(r) = final;
    end
end
[~, best] = max(finals);
notConverged = ~cellfun(@(run) isequal(run.converged, true), runs);
if any(notConverged)
    warning(stalled{1}, '%s', stalled{2}(notConverged, best));
end
end
