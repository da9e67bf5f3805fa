function tests = test_demos
%TEST_DEMOS The two demos recover what generated their data, and print only their report.
here = fileparts(mfilename('fullpath'));
addpath(fileparts(fileparts(here)));  % the project root: the hmmsweep package
tests = {@vbhmm_recovers_the_model, @hmm_clustering_recovers_the_groups, @parallel_options_agree, ...
         @demos_return_results_only_when_asked};
end

function vbhmm_recovers_the_model
res = hmmsweep.internal.fit_experiment();
fit = res.fit;
assert(fit.converged, 'the VB-HMM fit did not converge');
err = sqrt(sum((res.means - res.truth.means) .^ 2, 2));
assert(all(err < 0.3), sprintf('fitted means off by %s', mat2str(err, 3)));
assert(res.agreement >= 0.9, sprintf('most probable state agrees on %.3f of the steps', res.agreement));
drops = -diff(fit.bound);
assert(all(drops <= 1e-9 * abs(fit.bound(2:end))), ...
       sprintf('the lower bound decreased by %g', max(drops)));
end

function hmm_clustering_recovers_the_groups
res = hmmsweep.internal.cluster_experiment();
assert(res.diagExact, sprintf('diagonal form: clusters %s', mat2str(res.diag.assign')));
assert(res.fullExact, sprintf('full form: clusters %s', mat2str(res.full.assign')));
forms = {'diag', 'full'};
for f = 1:2
    J = res.(forms{f}).objective;
    drops = -diff(J);
    assert(all(drops <= 1e-9 * abs(J(2:end))), sprintf('%s form: objective decreased by %g', forms{f}, max(drops)));
end
% Both forms start from the same diagonal centres, so their first bounds agree.
first = [res.diag.objective(1), res.full.objective(1)];
assert(abs(first(1) - first(2)) <= 1e-10 * abs(first(1)), sprintf('first objectives %s', mat2str(first, 17)));
end

function parallel_options_agree
% Restarts and split pairsweep calls run here (the 'serial' engine); make
% test-parallel runs the same on worker processes.
[ok, summary] = check_parallel_demos(struct('engine', 'serial'));
assert(ok, summary);
end

function demos_return_results_only_when_asked
% Typed without a semicolon, a demo prints its report and no ans; asked
% for them, it returns its results and the picture's file.
folder = tempname();
mkdir(folder);
cleanup = onCleanup(@() remove_tree(folder));
names = {'demo_fit', 'demo_cluster'};
for n = 1:numel(names)
    text = evalc(sprintf('hmmsweep.%s(''%s'')', names{n}, folder));
    assert(isempty(strfind(text, 'ans =')), sprintf('%s printed its results', names{n}));
    assert(~isempty(strfind(text, 'saved ')), sprintf('%s printed no report', names{n}));
    res = [];
    png = '';
    evalc(sprintf('[res, png] = hmmsweep.%s(folder);', names{n}));
    info = dir(png);
    assert(isstruct(res) && ~isempty(info) && info(1).bytes > 0, sprintf('%s returned no results', names{n}));
end
end

function remove_tree(folder)
if exist('OCTAVE_VERSION', 'builtin')
    confirm_recursive_rmdir(false, 'local');
end
rmdir(folder, 's');
end
