function fig = plot(varargin)
%PLOT Pictures of a fitted HMM with its data, or of a clustering of HMMs.
%   fig = hmmsweep.plot(model, X) draws, in one figure: the observations X
%   (their first two dimensions; one dimension against the step) coloured
%   by the state of their most probable path (HMMSWEEP.DECODE), with each
%   state's mean and 2-sigma ellipse and a legend; the transition matrix
%   as an image with its values; and, when model is a fit (HMMSWEEP.FIT),
%   its lower bound per iteration. model is a fit or an HMM record
%   (fields A, prior, emit); X a cell of T_n-by-D matrices or one matrix.
%
%   fig = hmmsweep.plot(groups) draws what HMMSWEEP.CLUSTER returned: the
%   models' state means coloured by their group, with the centres' state
%   means (black, numbered by centre); the bound matrix L (model by
%   centre) as a heat map, the assigned centre of each model marked; and
%   the objective per iteration.
%
%   fig = hmmsweep.plot(..., name, value) takes
%     figure   a figure to draw into (it is cleared first); default: a new
%              figure
%     visible  whether a new figure is shown (default: as new figures
%              are, the root's DefaultFigureVisible; false draws it off
%              screen, for printing without a display)
%
%   fig is the figure's handle; print(fig, 'file.png', '-dpng') saves it.
%
%   Errors: hmmsweep:plot:invalidModel, hmmsweep:plot:invalidData,
%   hmmsweep:plot:invalidGroups, hmmsweep:plot:unknownOption and
%   hmmsweep:plot:invalidOption. Values beyond 1e15 in magnitude (data,
%   means, standard deviations, bounds, objectives) cannot be drawn and are
%   refused with the error of their input.
%
%   Example:
%     model = hmmsweep.fit(X, 3);
%     hmmsweep.plot(model, X);
%
%   See also HMMSWEEP.FIT, HMMSWEEP.DECODE, HMMSWEEP.CLUSTER.

optionTable = {'figure', [], 'any'
        'visible', [], 'logical'};
if nargin >= 1 && isstruct(varargin{1}) && isscalar(varargin{1}) && ...
   all(isfield(varargin{1}, {'centres', 'assign', 'L'}))
    o = hmmsweep.internal.options('plot', optionTable, varargin(2:end));
    groups = varargin{1};
    check_groups(groups);
    fig = new_figure(o);
    draw_groups(fig, groups);
    return;
end
if nargin < 2
    error('hmmsweep:plot:invalidData', ...
          'plot: call as hmmsweep.plot(model, X) or hmmsweep.plot(groups).');
end
o = hmmsweep.internal.options('plot', optionTable, varargin(3:end));
model = varargin{1};
h = hmmsweep.internal.hmm('plot', model);
X = hmmsweep.internal.sequences('plot', varargin{2}, h.D);
check_drawable(h, model, X);
paths = hmmsweep.decode(model, X);
fig = new_figure(o);
draw_model(fig, h, model, X, paths);
end

function fig = new_figure(o)
% The figure to draw into, empty.
if isempty(o.figure)
    if isempty(o.visible)
        fig = figure('color', 'w');  % shown as new figures are by default
    elseif o.visible
        fig = figure('visible', 'on', 'color', 'w');
    else
        fig = figure('visible', 'off', 'color', 'w');
    end
    set(fig, 'position', [100 100 1000 560], 'paperpositionmode', 'auto');
else
    fig = o.figure;
    if ~(isscalar(fig) && ishghandle(fig) && strcmp(get(fig, 'type'), 'figure'))
        error('hmmsweep:plot:invalidOption', ...
              'plot: option ''figure'' must be a figure handle; valid options: figure, visible.');
    end
    clf(fig);
    set(fig, 'color', 'w');
end
end

function check_groups(groups)
% What draw_groups reads, each field checked: the centres' emission means
% (D values each, the same D), assign (groups 1..G, one per row of L), L
% (N-by-G real), objective (finite real values), converged (a scalar) and,
% when it is an N-cell, modelMeans (finite real D-row matrices).
id = 'hmmsweep:plot:invalidGroups';
usage = 'plot: groups must be what hmmsweep.cluster returns (centres, assign, L, objective)';
if ~iscell(groups.centres) || isempty(groups.centres) || ~isnumeric(groups.L) || ...
   size(groups.L, 2) ~= numel(groups.centres) || numel(groups.assign) ~= size(groups.L, 1)
    error(id, '%s.', usage);
end
real = @(v) isnumeric(v) && isreal(v) && ~issparse(v);
finite = @(v) real(v) && all(isfinite(double(v(:))));
G = numel(groups.centres);
D = [];
for j = 1:G
    c = groups.centres{j};
    if ~(isstruct(c) && isscalar(c) && isfield(c, 'emit') && iscell(c.emit) && ~isempty(c.emit))
        error(id, '%s: centre %d is not an HMM record with emit.', usage, j);
    end
    for k = 1:numel(c.emit)
        e = c.emit{k};
        if ~(isstruct(e) && isscalar(e) && isfield(e, 'centres') && finite(e.centres) && ...
             isvector(e.centres) && (isempty(D) || numel(e.centres) == D))
            error(id, '%s: centre %d, state %d has no finite means of the centres'' dimension.', ...
                  usage, j, k);
        end
        D = numel(e.centres);
    end
end
a = groups.assign;
if ~(finite(a) && all(a(:) == round(a(:))) && all(a(:) >= 1) && all(a(:) <= G))
    error(id, '%s: assign must hold groups from 1 to %d.', usage, G);
end
if ~(real(groups.L) && ndims(groups.L) == 2)
    error(id, '%s: L must be a real N-by-G matrix.', usage);
end
if ~(isfield(groups, 'objective') && finite(groups.objective) && ...
     (isvector(groups.objective) || isempty(groups.objective)))
    error(id, '%s: objective must be a vector of finite values.', usage);
end
if isfield(groups, 'converged') && ~((islogical(groups.converged) || real(groups.converged)) && ...
                                     isscalar(groups.converged))
    error(id, '%s: converged must be true or false.', usage);
end
if isfield(groups, 'modelMeans') && iscell(groups.modelMeans) && numel(groups.modelMeans) == numel(a)
    for i = 1:numel(a)
        m = groups.modelMeans{i};
        if ~(finite(m) && ndims(m) == 2 && size(m, 1) == D)
            error(id, '%s: modelMeans{%d} must be a finite real matrix of %d rows.', usage, i, D);
        end
    end
end
% The axes' limit, as for the model's pictures (check_drawable).
big = 1e15;
means = cellfun(@(c) max(abs(cellfun(@(e) max(abs(e.centres(:))), c.emit))), groups.centres);
if any(abs(groups.objective(:)) > big) || any(abs(groups.L(isfinite(groups.L))) > big) || any(means > big)
    error(id, '%s: L, objective and the means must stay within %g in magnitude to be drawn.', usage, big);
end
if isfield(groups, 'modelMeans') && iscell(groups.modelMeans) && numel(groups.modelMeans) == numel(a) && ...
   any(cellfun(@(m) any(abs(m(:)) > big), groups.modelMeans))
    error(id, '%s: modelMeans must stay within %g in magnitude to be drawn.', usage, big);
end
end

function check_drawable(h, model, X)
% The axes take coordinates far within the doubles' range (their camera is
% computed in single precision): the data, the means, the ellipses'
% half-axes and a fit's bound at most 1e15 in magnitude.
big = 1e15;
x = cat(1, X{:});
if any(abs(x(:)) > big)
    error('hmmsweep:plot:invalidData', 'plot: the observations must stay within %g in magnitude to be drawn.', big);
end
spread = sqrt(max(abs(reshape(h.covs, [], 1))));
if any(abs(h.means(:)) > big) || spread > big
    error('hmmsweep:plot:invalidModel', ['plot: the state means and standard deviations must ' ...
          'stay within %g in magnitude to be drawn.'], big);
end
if isstruct(model) && isfield(model, 'bound') && ~isempty(model.bound)
    b = model.bound;
    if ~(isnumeric(b) && isreal(b) && ~issparse(b) && isvector(b) && all(isfinite(b(:))) && ...
         all(abs(b(:)) <= big))
        error('hmmsweep:plot:invalidModel', 'plot: the bound of a fit must be finite real values within %g.', big);
    end
    c = true;
    if isfield(model, 'converged')
        c = model.converged;
    end
    if ~((islogical(c) || (isnumeric(c) && isreal(c))) && isscalar(c))
        error('hmmsweep:plot:invalidModel', 'plot: converged of a fit must be true or false.');
    end
end
end

function draw_model(fig, h, model, X, paths)
% Data by decoded state with the ellipses; A; the bound if there is one.
K = h.K;
colours = palette(K);
hasBound = isstruct(model) && isfield(model, 'bound') && ~isempty(model.bound);
if hasBound
    data = axes('parent', fig, 'position', [0.07 0.1 0.5 0.82]);
    trans = axes('parent', fig, 'position', [0.66 0.58 0.3 0.34]);
    bound = axes('parent', fig, 'position', [0.66 0.1 0.3 0.34]);
else
    data = axes('parent', fig, 'position', [0.07 0.1 0.5 0.82]);
    trans = axes('parent', fig, 'position', [0.66 0.25 0.3 0.5]);
end

x = cat(1, X{:});
z = cat(1, paths{:});
handles = cell(1, K);  % graphics objects in MATLAB, numbers in Octave
names = cell(1, K);
set(data, 'nextplot', 'add');
if h.D >= 2
    for k = 1:K
        sel = z == k;
        handles{k} = line(x(sel, 1), x(sel, 2), 'parent', data, 'linestyle', 'none', ...
                          'marker', '.', 'markersize', 6, 'color', colours(k, :));
        names{k} = sprintf('state %d', k);
    end
    angles = linspace(0, 2 * pi, 100);
    for k = 1:K
        [V, E] = eig((h.covs(1:2, 1:2, k) + h.covs(1:2, 1:2, k)') / 2);
        ring = bsxfun(@plus, h.means(1:2, k), 2 * V * sqrt(max(E, 0)) * [cos(angles); sin(angles)]);
        line(ring(1, :), ring(2, :), 'parent', data, 'color', 0.6 * colours(k, :), 'linewidth', 2);
        line(h.means(1, k), h.means(2, k), 'parent', data, 'linestyle', 'none', 'marker', '+', ...
             'markersize', 10, 'linewidth', 2, 'color', 'k');
    end
    axis(data, 'equal');
    xlabel(data, 'x_1');
    ylabel(data, 'x_2');
    what = 'observations by most probable state, 2-\sigma ellipses';
else
    steps = (1:numel(z))';
    for k = 1:K
        sel = z == k;
        handles{k} = line(steps(sel), x(sel, 1), 'parent', data, 'linestyle', 'none', ...
                          'marker', '.', 'markersize', 6, 'color', colours(k, :));
        names{k} = sprintf('state %d', k);
        sd = sqrt(h.covs(1, 1, k));
        for level = h.means(1, k) + [-2 0 2] * sd
            line([1 numel(z)], [level level], 'parent', data, 'color', 0.6 * colours(k, :));
        end
    end
    xlabel(data, 'step (sequences one after the other)');
    ylabel(data, 'x_1');
    what = 'observations by most probable state, means \pm 2\sigma';
end
legend(data, [handles{:}], names, 'location', legend_place());
title(data, sprintf('%s (%d sequences, %d steps)', what, numel(X), numel(z)));
box(data, 'on');

matrix_image(trans, h.A, 'transition matrix A', 'to state', 'from state');

if hasBound
    b = model.bound(:);
    line(1:numel(b), b, 'parent', bound, 'marker', '.', 'color', [0 0.45 0.74]);
    how = 'converged';
    if isfield(model, 'converged') && ~model.converged
        how = 'not converged';
    end
    title(bound, sprintf('lower bound per iteration (%d, %s)', numel(b), how));
    xlabel(bound, 'iteration');
    ylabel(bound, 'lower bound');
    set(bound, 'xlim', [0.5, max(numel(b), 2) + 0.5]);
    box(bound, 'on');
end
end

function draw_groups(fig, groups)
% Models' state means by group, the centres; L; the objective.
G = numel(groups.centres);
colours = palette(G);
means = axes('parent', fig, 'position', [0.07 0.1 0.5 0.82]);
heat = axes('parent', fig, 'position', [0.66 0.58 0.28 0.34]);
objective = axes('parent', fig, 'position', [0.66 0.1 0.3 0.34]);

set(means, 'nextplot', 'add');
assign = groups.assign(:);
handles = cell(1, G);
names = cell(1, G);
hasMeans = isfield(groups, 'modelMeans') && iscell(groups.modelMeans) && ...
           numel(groups.modelMeans) == numel(assign);
centreMeans = cell(1, G);
for j = 1:G
    c = groups.centres{j};
    centreMeans{j} = cell2mat(cellfun(@(e) e.centres(:), reshape(c.emit, 1, []), 'UniformOutput', false));
end
D = size(centreMeans{1}, 1);
for j = 1:G
    names{j} = sprintf('group %d (%d models)', j, sum(assign == j));
    if hasMeans && any(assign == j)
        pts = cat(2, groups.modelMeans{assign == j});
    else
        pts = zeros(D, 0);
    end
    if D >= 2
        handles{j} = line(pts(1, :), pts(2, :), 'parent', means, 'linestyle', 'none', ...
                          'marker', 'o', 'markersize', 5, 'color', colours(j, :));
    else
        models = find(assign == j)';
        if hasMeans
            counts = cellfun(@(m) size(m, 2), groups.modelMeans(models));
        else
            counts = zeros(size(models));
        end
        handles{j} = line(repelem_index(models, counts), pts(1, :), 'parent', means, ...
                          'linestyle', 'none', 'marker', 'o', 'markersize', 5, 'color', colours(j, :));
    end
end
for j = 1:G
    m = centreMeans{j};
    if D >= 2
        line(m(1, :), m(2, :), 'parent', means, 'linestyle', 'none', 'marker', 's', ...
             'markersize', 12, 'linewidth', 2, 'color', 'k');
        text(m(1, :), m(2, :), repmat({sprintf('  %d', j)}, 1, size(m, 2)), 'parent', means, ...
             'color', 'k', 'fontweight', 'bold');
    else
        for level = m(1, :)
            line([0.5, numel(assign) + 0.5], [level level], 'parent', means, 'color', colours(j, :));
        end
    end
end
if D >= 2
    axis(means, 'equal');
    xlabel(means, 'x_1');
    ylabel(means, 'x_2');
    title(means, sprintf('state means of %d models by group; centres'' means: squares', numel(assign)));
else
    xlabel(means, 'model');
    ylabel(means, 'x_1');
    title(means, sprintf('state means of %d models by group; centres'' means: lines', numel(assign)));
end
legend(means, [handles{:}], names, 'location', legend_place());
box(means, 'on');

L = groups.L;
image('parent', heat, 'cdata', L, 'cdatamapping', 'scaled');
line(assign', 1:numel(assign), 'parent', heat, 'linestyle', 'none', 'marker', 'x', ...
     'markersize', 6, 'color', 'w');
finite = L(isfinite(L));
if ~isempty(finite) && max(finite) > min(finite)
    caxis(heat, [min(finite), max(finite)]);
end
set(heat, 'ydir', 'reverse', 'xlim', [0.5, G + 0.5], 'ylim', [0.5, size(L, 1) + 0.5], ...
    'xtick', 1:G, 'layer', 'top');
colorbar(heat);
title(heat, 'bound L(model, centre); x: assigned');
xlabel(heat, 'centre');
ylabel(heat, 'model');
box(heat, 'on');

J = groups.objective(:);
line(1:numel(J), J, 'parent', objective, 'marker', '.', 'color', [0 0.45 0.74]);
how = 'converged';
if isfield(groups, 'converged') && ~groups.converged
    how = 'not converged';
end
title(objective, sprintf('objective per iteration (%d, %s)', numel(J), how));
xlabel(objective, 'iteration');
ylabel(objective, 'objective');
set(objective, 'xlim', [0.5, max(numel(J), 2) + 0.5]);
box(objective, 'on');
end

function matrix_image(ax, M, name, xname, yname)
% A matrix of probabilities as an image, each value written on its cell.
n = size(M, 1);
image('parent', ax, 'cdata', M, 'cdatamapping', 'scaled');
caxis(ax, [0 1]);
set(ax, 'ydir', 'reverse', 'xlim', [0.5, n + 0.5], 'ylim', [0.5, n + 0.5], ...
    'xtick', 1:n, 'ytick', 1:n, 'layer', 'top');
if n <= 12
    for a = 1:n
        for b = 1:n
            colour = 'k';
            if M(a, b) < 0.5
                colour = 'w';
            end
            text(b, a, sprintf('%.2f', M(a, b)), 'parent', ax, 'color', colour, ...
                 'horizontalalignment', 'center', 'fontsize', 9);
        end
    end
end
colorbar(ax);
title(ax, name);
xlabel(ax, xname);
ylabel(ax, yname);
box(ax, 'on');
end

function where = legend_place()
% MATLAB finds the emptiest corner; Octave 7 does not, and says so.
where = 'best';
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    where = 'northeast';
end
end

function colours = palette(n)
% n distinct colours: MATLAB's line colours, repeated as needed.
base = [0.00 0.45 0.74; 0.85 0.33 0.10; 0.47 0.67 0.19; 0.49 0.18 0.56; ...
        0.93 0.69 0.13; 0.30 0.75 0.93; 0.64 0.08 0.18];
colours = base(mod(0:n - 1, size(base, 1)) + 1, :);
end

function x = repelem_index(values, counts)
% values(k) repeated counts(k) times, as a row.
x = zeros(1, sum(counts));
last = cumsum(counts);
for k = 1:numel(values)
    x(last(k) - counts(k) + 1:last(k)) = values(k);
end
end

%!shared h, X
%! h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 4; 0 0], ...
%!            'covs', cat(3, 0.5 * eye(2), 0.5 * eye(2)));
%! X = hmmsweep.sample(h, [30 20], 2);
%!test
%! % A fit, a record, a 1-D model and a clustering: each one figure with its
%! % panels, drawn off screen.
%! state = warning('off', 'Octave:gnuplot-graphics');
%! fit = hmmsweep.fit(X, 2, 'restarts', 1);
%! e = struct('centres', {[0 0], [4 0]}, 'covars', {[0.5 0.5], [0.5 0.5]}, 'nin', {2, 2});
%! record = struct('A', h.A, 'prior', h.prior, 'emit', {{e(1), e(2)}});
%! oneD = struct('prior', [1 0], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 3], 'covs', cat(3, 1, 1));
%! groups = hmmsweep.cluster({record, record, setfield(record, 'A', [0.6 0.4; 0.4 0.6])}, 2);
%! calls = {{fit, X}, {record, X{1}}, {oneD, hmmsweep.sample(oneD, 40, 3)}, {groups}};
%! for k = 1:numel(calls)
%!   fig = hmmsweep.plot(calls{k}{:}, 'visible', false);
%!   ok = ishghandle(fig) && strcmp(get(fig, 'type'), 'figure') && numel(findobj(fig, 'type', 'axes')) >= 2;
%!   close(fig);
%!   assert(ok);
%! end
%! warning(state);
%!test
%! % Option figure: that figure is drawn into.
%! state = warning('off', 'Octave:gnuplot-graphics');
%! target = figure('visible', 'off');
%! fig = hmmsweep.plot(h, X, 'figure', target);
%! same = isequal(fig, target);
%! close(target);
%! warning(state);
%! assert(same);
%!error id=hmmsweep:plot:invalidData hmmsweep.plot(h, {zeros(5, 3)})
%!error id=hmmsweep:plot:invalidModel hmmsweep.plot(42, {zeros(5, 2)})
%!error id=hmmsweep:plot:unknownOption hmmsweep.plot(h, X, 'size', 3)
%!error id=hmmsweep:plot:invalidOption hmmsweep.plot(h, X, 'visible', 'yes')
%!demo
%! % A fit with its data: the observations coloured by their decoded state
%! % with each state's mean and 2-sigma ellipse, the transition matrix with
%! % its values, and the lower bound per iteration.
%! truth = struct('prior', [1 0 0], 'A', [0.9 0.1 0; 0 0.9 0.1; 0.1 0 0.9], ...
%!                'means', [0 4 8; 0 4 0], 'covs', cat(3, eye(2), [1 0.6; 0.6 1], 0.5 * eye(2)));
%! X = hmmsweep.sample(truth, 100 * ones(1, 10), 3);
%! model = hmmsweep.fit(X, 3, 'restarts', 2);
%! hmmsweep.plot(model, X);
%!demo
%! % A clustering of HMM records: the models' state means coloured by group
%! % with the centres' means, the bound matrix and the objective.
%! records = cell(1, 8);
%! for i = 1:8
%!   shift = 4 * (i > 4) + 0.3 * sin(i);
%!   emit = {struct('centres', [0.3 * cos(i), shift], 'covars', [0.5 0.5], 'nin', 2), ...
%!           struct('centres', [4 + 0.3 * sin(i), shift], 'covars', [0.5 0.5], 'nin', 2)};
%!   records{i} = struct('A', [0.9 0.1; 0.1 0.9], 'prior', [0.5 0.5], 'emit', {emit});
%! end
%! groups = hmmsweep.cluster(records, 2);
%! hmmsweep.plot(groups);
