function [best, selection] = best_run(runs, selection, value, fields, stalled, rank, slope)
%BEST_RUN The best of several runs, their selection table and what is said about them.
%   [best, selection] = hmmsweep.internal.best_run(runs, selection, value,
%   fields, stalled) takes the results of the runs of one
%   call (runs, a 1-by-R cell of structs with the fields value, converged
%   and those in fields; HMMSWEEP.FIT's runs, HMMSWEEP.CLUSTER's restarts)
%   and the caller's selection table (1-by-R struct array, one element per
%   run in run order; the callers print each run as it ends), and
%     - raises the error of the first run that failed (a run with a
%       non-empty field error);
%     - sets selection(r).(value) to the final value runs{r}.(value)(end)
%       and the fields in the cell fields to those of the run;
%     - picks best, the run with the highest final value, the first of
%       equals; a NaN final value counts as -Inf, and when no run has a value above -Inf the first run is best;
%     - warns stalled{1} with the message stalled{2}(notConverged, best,
%       rivals) only when a run that stopped at the iteration limit can
%       change the answer: best is one, or a run's final value lies below
%       best's by less than it gained over the second half of its
%       iterations (rivals, 1-by-R logical, those runs but best;
%       notConverged, all that stopped at the limit). Bounds of runs that
%       empty states or drift creep, then jump, then stop: in our studies
%       no run that stopped gained more than that afterwards. With rank
%       (a function of a selection element that replaces the final value
%       for picking best), slope is how much the ranked value grows per
%       unit of value (default 1).

R = numel(runs);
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
    if nargin > 5 && ~isempty(rank)
        final = rank(selection(r));
    end
    if ~isnan(final)
        finals(r) = final;
    end
end
[~, best] = max(finals);
if nargin < 7 || isempty(slope)
    slope = 1;
end
notConverged = ~cellfun(@(run) isequal(run.converged, true), runs);
rivals = false(1, R);
for r = find(notConverged)
    trace = runs{r}.(value);
    gain = trace(end) - trace(ceil(numel(trace) / 2));
    rivals(r) = r ~= best && ~(finals(r) + slope * gain < finals(best));
end
if notConverged(best) || any(rivals)
    warning(stalled{1}, '%s', stalled{2}(notConverged, best, rivals));
end
end
