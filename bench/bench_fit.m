function rows = bench_fit(moduleDir, repeats)
%BENCH_FIT hmmsweep.fit per iteration, as users call it, against its seqsweep call.
%   bench_fit(moduleDir) times, for two workloads (K = 5, D = 2, N = 200,
%   T = 100 and K = 10, D = 10, N = 50, T = 500, full covariances; data
%   drawn from a seeded K-state HMM), side by side in every round:
%     kernel   one seqsweep call on the inputs of the E-step of a fit after
%              3 iterations, in our standalone host (bench_call of the
%              build that moduleDir belongs to: the module alone);
%     call     the same call in Octave as a fit makes it, each call's
%              outputs assigned over the last one's, so that the old
%              outputs are freed after the new ones are made;
%     fit      a whole hmmsweep.fit (one restart, tol 0, 30 iterations:
%              the check of the data, the k-means start, every iteration),
%              divided by its iterations;
%     m-code   the same fit with a stand-in seqsweep on the path that hands
%              back stored outputs at once, per iteration: the fit's own
%              m-code (set-up and M-steps).
%   Each figure is the median of repeats rounds (default 7), with its
%   range; the ratios are fit / call and fit / kernel, from each round's
%   figures. Page faults per call and per iteration come from getrusage
%   (Octave). rows = bench_fit(...) also returns them (fields name,
%   kernel, call, fit, mcode, fitPerCall, fitPerKernel; seconds).

if nargin < 2
    repeats = 7;
end
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
addpath(root, fullfile(root, 'seqsweep'), here);
addpath(moduleDir);  % last added, first on the path: the modules themselves
[benchCall, moduleFile] = host_files(moduleDir, 'seqsweep');

workloads = {struct('name', 'K5 D2 N200 T100', 'K', 5, 'D', 2, 'N', 200, 'T', 100, 'M', 30), ...
             struct('name', 'K10 D10 N50 T500', 'K', 10, 'D', 10, 'N', 50, 'T', 500, 'M', 30)};
warned = warning('query', 'hmmsweep:fit:notConverged');
warning('off', 'hmmsweep:fit:notConverged');
fprintf('\nhmmsweep.fit (full covariances, one restart, 30 iterations), ms: median [min max]\n');
fprintf('%-18s %-22s %-22s %-22s %-10s %-16s %-16s %s\n', 'workload', 'kernel (host)', ...
        'call (Octave)', 'fit / iteration', 'm-code', 'fit / call', 'fit / kernel', 'faults call, iter.');
rows = struct('name', {}, 'kernel', {}, 'call', {}, 'fit', {}, 'mcode', {}, 'fitPerCall', {}, ...
              'fitPerKernel', {});
for w = 1:numel(workloads)
    s = workloads{w};
    [X, args] = fit_workload(s.K, s.D, s.N, s.T, 10 + w);
    [L, G, Xi, ll] = seqsweep(args{:});
    calls = 10;
    kernel = nan(1, repeats);
    call = zeros(1, repeats);
    fit = zeros(1, repeats);
    callFaults = zeros(1, repeats);
    fitFaults = zeros(1, repeats);
    for r = 1:repeats
        % The three side by side in every round, so that a change in the
        % machine's load falls on all of them.
        k = bench_inputs(benchCall, moduleFile, args, 4, 1, calls);
        if ~isempty(k)
            kernel(r) = k / 1000;
        end
        f0 = faults();
        start = tic();
        for c = 1:calls
            [L, G, Xi, ll] = seqsweep(args{:});
        end
        call(r) = toc(start) / calls;
        callFaults(r) = (faults() - f0) / calls;
        f0 = faults();
        start = tic();
        result = hmmsweep.fit(X, s.K, 'restarts', 1, 'tol', 0, 'maxIter', s.M);
        fit(r) = toc(start) / result.iterations;
        fitFaults(r) = (faults() - f0) / result.iterations;
    end
    row.name = s.name;
    row.kernel = median(kernel);
    row.call = median(call);
    row.fit = median(fit);
    row.mcode = mcode_time(X, s, repeats, {L, G, Xi, ll});
    row.fitPerCall = median(fit ./ call);
    row.fitPerKernel = median(fit ./ kernel);
    rows(end + 1) = row;
    fprintf('%-18s %-22s %-22s %-22s %-10.3f %-16s %-16s %.0f, %.0f\n', s.name, range_text(1000 * kernel), ...
            range_text(1000 * call), range_text(1000 * fit), 1000 * row.mcode, ratio_text(fit ./ call), ...
            ratio_text(fit ./ kernel), median(callFaults), median(fitFaults));
end
warning(warned.state, 'hmmsweep:fit:notConverged');
fprintf(['(%d rounds; a fit iteration is one seqsweep call, the lower bound and the M-step, and its\n' ...
         ' share of the set-up; kernel: NaN where bench_call is not built (make bench builds it);\n' ...
         ' m-code: the fit per iteration with a seqsweep that returns stored outputs at once)\n'], repeats);
end

function t = mcode_time(X, s, repeats, outputs)
% Seconds per iteration of a whole fit whose seqsweep, a function of its own
% on the path, hands back the outputs of a real call.
global HMMSWEEP_BENCH_OUTPUTS
HMMSWEEP_BENCH_OUTPUTS = outputs;
folder = tempname();
mkdir(folder);
file = fopen(fullfile(folder, 'seqsweep.m'), 'w');
fprintf(file, 'function [L, G, Xi, ll] = seqsweep(varargin)\n');
fprintf(file, 'global HMMSWEEP_BENCH_OUTPUTS\n[L, G, Xi, ll] = HMMSWEEP_BENCH_OUTPUTS{:};\nend\n');
fclose(file);
addpath(folder);
try
    times = zeros(1, repeats);
    for r = 1:repeats
        start = tic();
        result = hmmsweep.fit(X, s.K, 'restarts', 1, 'tol', 0, 'maxIter', s.M);
        times(r) = toc(start) / result.iterations;
    end
catch err
    rmpath(folder);
    rmdir(folder, 's');
    rethrow(err);
end
rmpath(folder);
rmdir(folder, 's');
clear global HMMSWEEP_BENCH_OUTPUTS
t = median(times);
end
