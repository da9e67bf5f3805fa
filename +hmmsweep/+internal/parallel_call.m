function out = parallel_call(module, engine, args, outputs)
%PARALLEL_CALL One seqsweep or pairsweep call split over the workers of an engine.
%   out = hmmsweep.internal.parallel_call(module, engine, args, outputs)
%   is the call module(args{:}) ('seqsweep' or 'pairsweep') for outputs
%   outputs, as SEQSWEEP_PARALLEL and PAIRSWEEP_PARALLEL make it (their
%   help says how): engine checked (HMMSWEEP.INTERNAL.ENGINE, with the
%   module's threshold, 2e8 or 3e7), the call cut and packed
%   (HMMSWEEP.INTERNAL.SEQSWEEP_SPLIT, PAIRSWEEP_SPLIT), the jobs run
%   (HMMSWEEP.INTERNAL.RUN_JOBS) and their outputs joined (SEQSWEEP_JOIN,
%   PAIRSWEEP_JOIN), or one plain call here when the call is not cut. out
%   is the 1-by-outputs cell of the outputs; the phases of a split call
%   are kept (HMMSWEEP.INTERNAL.PHASES).
%
%   Used by SEQSWEEP_PARALLEL, PAIRSWEEP_PARALLEL and, for its split
%   pairsweep calls, HMMSWEEP.CLUSTER.

entered = hmmsweep.internal.phases('now') * [1; 0];
isSeq = strcmp(module, 'seqsweep');
if isSeq
    e = hmmsweep.internal.engine(engine, 2e8);
    [jobs, plan] = hmmsweep.internal.seqsweep_split(args, outputs, e);
    if plan.bad > 0
        % A sequence that stacking cannot take: seqsweep on it alone raises
        % the error one call raises.
        one = args;
        one{1} = args{1}(plan.bad);
        one{3} = 1;
        seqsweep_outputs(one);
    end
else
    e = hmmsweep.internal.engine(engine, 3e7);
    % The cutting and packing, and the decision for one plain call (below
    % the threshold nothing but the state counts is looked at).
    [jobs, plan] = hmmsweep.internal.pairsweep_split(args, outputs, e);
end
failed = ~plan.ok;
if plan.ok
    mapped = hmmsweep.internal.phases('now');
    % A chunk that fails on its worker runs here again: seqsweep raises
    % its own error here; a pairsweep chunk that fails here too makes the
    % whole call run here, which raises the module's own error (pairsweep
    % checks everything before it computes, and a block's first error
    % need not be the call's). If the worker failed for another reason,
    % the chunk's outputs come from here.
    what = {[module '_parallel:worker'], 'chunk'};
    if isSeq
        [results, stamps] = hmmsweep.internal.run_jobs(e, 'hmmsweep.internal.seqsweep_job', 4, jobs, what);
    else
        [results, stamps, failed] = hmmsweep.internal.run_jobs(e, 'hmmsweep.internal.pairsweep_job', 6, ...
                                                               jobs, what);
    end
end
if failed
    out = cell(1, outputs);
    if outputs == 0
        feval(module, args{:});  % raises the module's error for no outputs
    else
        [out{:}] = feval(module, args{:});
    end
    return;
end
returned = hmmsweep.internal.phases('now');
if isSeq
    out = hmmsweep.internal.seqsweep_join(plan, results);
else
    out = hmmsweep.internal.pairsweep_join(plan, results);
end
hmmsweep.internal.phases(struct('entered', entered, 'mapped', mapped(1), 'returned', returned(1), ...
                                'left', hmmsweep.internal.phases('now') * [1; 0], 'jobs', stamps));
end

function seqsweep_outputs(args)
out = cell(1, 4);
[out{:}] = seqsweep(args{:});  %#ok<NASGU> raises the sequence's error
end
