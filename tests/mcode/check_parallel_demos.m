function [ok, summary] = check_parallel_demos(engine)
%CHECK_PARALLEL_DEMOS The demos' parallel options give the results of the plain runs.
%   ok = check_parallel_demos(engine) runs the VB-HMM experiment with three
%   restarts one after the other and on the engine, and the HMM clustering
%   experiment with plain pairsweep calls and with every call split on the
%   engine (threshold 0): the bounds, objectives and fits must be the same
%   bit for bit. Prints 'N passed, N failed', or with two outputs returns
%   it as summary.

here = fileparts(mfilename('fullpath'));
root = fileparts(fileparts(here));
addpath(root);  % the hmmsweep package and its demos
e = hmmsweep.internal.engine(engine);
checks = {@() restarts_agree(e), @() clustering_agrees(e)};
names = {'VB-HMM restarts', 'HMM clustering'};
passed = 0;
for c = 1:numel(checks)
    try
        checks{c}();
        passed = passed + 1;
    catch err
        fprintf('FAIL %s: %s\n', names{c}, err.message);
    end
end
summary = sprintf('%d passed, %d failed', passed, numel(checks) - passed);
if nargout < 2
    fprintf('%s\n', summary);
end
ok = passed == numel(checks);
end

function restarts_agree(e)
here = hmmsweep.internal.fit_experiment(struct('restarts', 3));
there = hmmsweep.internal.fit_experiment(struct('restarts', 3, 'parallel', e));
assert(numel(here.restartBounds) == 3 && here.fit.bound(end) == max(here.restartBounds));
assert(isequal(here.restartBounds, there.restartBounds), 'restart bounds differ');
% The fits differ only in the engine they name among their options.
assert(isequal(rmfield(here.fit, 'options'), rmfield(there.fit, 'options')), 'the kept fits differ');
end

function clustering_agrees(e)
e.threshold = 0;
plain = hmmsweep.internal.cluster_experiment();
split = hmmsweep.internal.cluster_experiment(struct('parallel', e));
forms = {'diag', 'full'};
for f = 1:2
    a = plain.(forms{f});
    b = split.(forms{f});
    assert(isequal(a.objective, b.objective) && isequal(a.centres, b.centres) && isequal(a.z, b.z), ...
           '%s form differs', forms{f});
end
end
