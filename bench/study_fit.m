function rows = study_fit(moduleDir, suite, fitOptions, sets)
%STUDY_FIT Seeded studies of hmmsweep.fit's K sweep: choice, fit, time, warnings.
%   rows = study_fit(moduleDir, suite, fitOptions, sets) runs one suite
%   with the modules in moduleDir, passing the name-value pairs of the
%   cell fitOptions to every hmmsweep.fit call (a function handle among
%   the values is called with the data set's sequences and gives the
%   option's value), and prints one line per
%   data set and a summary. suite is
%     'ksweep'  20 seeded synthetic data sets with known K (2 to 5 states,
%               2 to 4 dimensions, 20 to 100 ragged sequences of 20 to 100
%               steps, odd sets well separated (means at least 5 standard
%               deviations apart), even sets poorly (2.5)); candidates 1:7,
%               5 restarts; held out: 20 sequences of 100 steps from the
%               same model (sets: the data sets to run, default 1:20)
%     'big'     200 sequences of 500 steps, D = 2, 4 states, candidates
%               2:8, 10 restarts
%     'real'    stand-ins of two small public series (seeded draws, not
%               the recorded values): an Old Faithful-like set (272
%               eruption/waiting pairs in one sequence, two regimes) and a
%               Nile-like annual series (100 values, one change of level
%               after 28 years); candidates 1:4, 5 restarts
%     'priors'  'real' under the default prior scale and under W0 =
%               inv(nu0 * S) for S = C, C/10 and C/100 (C the covariance
%               of all observations, nu0 = D + 1)
%   Each line: the generating and the chosen K, the held-out
%   log-likelihood per step (ksweep, big), seconds, the runs that stopped
%   at maxIter, the total iterations and whether the call warned
%   notConverged. rows holds the same per data set.

if nargin < 2
    suite = 'ksweep';
end
if nargin < 3
    fitOptions = {};
end
if nargin < 4
    sets = 1:20;
end
here = fileparts(mfilename('fullpath'));
root = fileparts(here);
if isempty(which('hmmsweep.fit'))
    addpath(root);  % unless another tree's package is on the path
end
addpath(moduleDir);
fprintf('\nhmmsweep.fit study ''%s'', options: %s\n', suite, describe(fitOptions));
rows = struct('name', {}, 'K', {}, 'chosen', {}, 'heldOut', {}, 'seconds', {}, ...
              'atMaxIter', {}, 'runs', {}, 'iterations', {}, 'warned', {}, 'model', {});
switch suite
case 'ksweep'
    for i = sets
        [truth, lengths, name] = synthetic(i);
        X = hmmsweep.sample(truth, lengths, 5000 + i);
        test = hmmsweep.sample(truth, 100 * ones(1, 20), 9000 + i);
        rows(end + 1) = one(name, truth, X, test, 1:7, 5, fitOptions);
    end
case 'big'
    truth = struct('prior', ones(1, 4) / 4, 'A', 0.85 * eye(4) + 0.05 * (1 - eye(4)), ...
                   'means', [0 0; 3 0; 0 3; 3 3], ...
                   'covs', cat(3, eye(2), [1 0.3; 0.3 1], [1 -0.3; -0.3 1], 0.8 * eye(2)));
    X = hmmsweep.sample(truth, 500 * ones(1, 200), 31);
    test = hmmsweep.sample(truth, 500 * ones(1, 20), 32);
    rows(end + 1) = one('200 x 500, D 2, K 4', truth, X, test, 2:8, 10, fitOptions);
case 'real'
    [X, truth] = faithful_like();
    row = one('Old Faithful-like, 272 x 2', truth, X, {}, 1:4, 5, fitOptions);
    rows(end + 1) = row;
    print_states(row.model, truth, X);
    [X, truth] = nile_like();
    row = one('Nile-like, 100 x 1', truth, X, {}, 1:4, 5, fitOptions);
    rows(end + 1) = row;
    print_states(row.model, truth, X);
case 'priors'
    scales = {'C', 1; 'C/10', 10; 'C/100', 100};
    rows = study_fit(moduleDir, 'real', fitOptions);
    for s = 1:size(scales, 1)
        fprintf('\nW0 = inv(nu0 * %s):', scales{s, 1});
        rows = [rows, study_fit(moduleDir, 'real', [fitOptions, {'W0', @(X) scale(X, scales{s, 2})}])];
    end
    return;
end
fprintf('%s: true K chosen %d of %d; mean held-out ll/step %.5f; %.1f s; runs at maxIter %d of %d; %d calls warned\n', ...
        suite, sum([rows.K] == [rows.chosen]), numel(rows), mean([rows.heldOut]), sum([rows.seconds]), ...
        sum([rows.atMaxIter]), sum([rows.runs]), sum([rows.warned]));
end

function row = one(name, truth, X, test, candidates, restarts, fitOptions)
for o = find(cellfun(@(v) isa(v, 'function_handle'), fitOptions))
    fitOptions{o} = fitOptions{o}(X);  % an option computed from the data
end
lastwarn('');
started = tic();
evalc('model = hmmsweep.fit(X, candidates, ''restarts'', restarts, fitOptions{:});');
seconds = toc(started);
[~, id] = lastwarn();
s = model.selection;
row.name = name;
row.K = size(truth.A, 1);
row.chosen = model.K;
row.heldOut = NaN;
if ~isempty(test)
    row.heldOut = hmmsweep.score(model, test) / sum(cellfun(@(x) size(x, 1), test));
end
row.seconds = seconds;
row.atMaxIter = sum(~[s.converged]);
row.runs = numel(s);
row.iterations = sum([s.iterations]);
row.warned = strcmp(id, 'hmmsweep:fit:notConverged');
row.model = model;
fprintf('%-34s K %d chosen %d  held-out %9.5f  %7.2f s  maxIter %2d/%2d  iterations %6d  warned %d\n', ...
        name, row.K, row.chosen, row.heldOut, seconds, row.atMaxIter, row.runs, row.iterations, row.warned);
end

function [h, lengths, name] = synthetic(i)
% Data set i: K, D and the number of sequences from i, the rest seeded.
K = 2 + mod(i - 1, 4);
D = 2 + mod(floor((i - 1) / 4), 3);
well = mod(i, 2) == 1;
separation = 2.5;
if well
    separation = 5;
end
rng(1000 + i);
N = randi([20 100]);
lengths = randi([20 100], 1, N);
% Means at least `separation` apart, drawn in a box that grows with K.
means = zeros(D, K);
k = 0;
while k < K
    m = separation * (K ^ (1 / D)) * (rand(D, 1) - 0.5) * 2;
    if k == 0 || min(sqrt(sum(bsxfun(@minus, means(:, 1:k), m) .^ 2, 1))) >= separation
        k = k + 1;
        means(:, k) = m;
    end
end
covs = zeros(D, D, K);
for k = 1:K
    [Q, ~] = qr(randn(D));
    covs(:, :, k) = Q * diag(0.5 + rand(D, 1)) * Q';
end
A = diag(0.75 + 0.2 * rand(K, 1));
off = rand(K) .* (1 - eye(K));
A = A + bsxfun(@times, off ./ sum(off, 2), 1 - diag(A));
h = struct('prior', ones(1, K) / K, 'A', A, 'means', means', 'covs', covs);
words = {'poor', 'well'};
name = sprintf('set %2d: K %d D %d N %3d %s', i, K, D, N, words{1 + well});
end

function [X, h] = faithful_like()
% Two regimes of (eruption minutes, waiting minutes): short eruptions
% about 2.0 min after about 54 min, long ones about 4.3 min after about
% 80 min, a short one mostly followed by a long one. A seeded draw.
h = struct('prior', [0.35 0.65], 'A', [0.05 0.95; 0.5 0.5], 'means', [2.04 54.5; 4.29 80.0], ...
           'covs', cat(3, [0.07 0.45; 0.45 34], [0.17 0.95; 0.95 35]));
X = hmmsweep.sample(h, 272, 272);
end

function [X, h] = nile_like()
% An annual series of 100 values: level about 1100 for 28 years, then
% about 850, standard deviation about 125. A seeded draw of that shape.
h = struct('prior', [1 0], 'A', [27 1; 0 1], 'means', [1100; 850], 'covs', cat(3, 125 ^ 2, 125 ^ 2));
rng(1871);
X = {[1100 + 125 * randn(28, 1); 850 + 125 * randn(72, 1)]};
end

function print_states(model, truth, X)
fprintf('    log-likelihood %.2f (generating model %.2f)\n', hmmsweep.score(model, X), ...
        hmmsweep.score(truth, X));
% Means K-by-D, one state per row; covs D-by-D-by-K.
[~, order] = sort(model.means(:, 1));
for k = order'
    fprintf('    state: mean %s  cov diag %s\n', mat2str(model.means(k, :), 4), ...
            mat2str(diag(model.covs(:, :, k))', 4));
end
[~, order] = sort(truth.means(:, 1));
for k = order'
    fprintf('    generating: mean %s  cov diag %s\n', mat2str(truth.means(k, :), 4), ...
            mat2str(diag(truth.covs(:, :, k))', 4));
end
end

function W0 = scale(X, divisor)
% inv(nu0 * C / divisor), nu0 = D + 1, C the covariance of all observations.
Y = cat(1, X{:});
W0 = inv((size(Y, 2) + 1) * cov(Y) / divisor);
W0 = (W0 + W0') / 2;
end

function text = describe(c)
if isempty(c)
    text = 'defaults';
    return;
end
parts = cell(1, numel(c));
for i = 1:numel(c)
    if isa(c{i}, 'function_handle')
        parts{i} = func2str(c{i});
    elseif ischar(c{i})
        parts{i} = c{i};
    else
        parts{i} = mat2str(c{i}, 4);
    end
end
text = strjoin(parts, ' ');
end
