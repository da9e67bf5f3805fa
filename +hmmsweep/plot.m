function fig = plot(varargin)
%PLOT Pictures of a fitted HMM with its data, or of a clustering of HMMs.
%   fig = hmmsweep.plot(model, X) draws, in one figure: the observations X
%   (their first two dimensions, the axis label naming those left out;
%   one dimension against the step) coloured by the state of their most
%   probable path (HMMSWEEP.DECODE), with each state's mean and 2-sigma
%   ellipse and a key beside the panel (the states and their numbers of
%   steps); the transition matrix as an image with its values; and, when
%   model is a fit (HMMSWEEP.FIT), its lower bound per iteration. model is
%   a fit or an HMM record (fields A, prior, emit); X a cell of T_n-by-D
%   matrices or one matrix.
%
%   fig = hmmsweep.plot(groups) draws what HMMSWEEP.CLUSTER returned: the
%   models' state means coloured by their group, with the centres' state
%   means (black squares, numbered by centre) and a key beside the panel;
%   the bound matrix L (model by centre) as a heat map, each model's
%   assigned centre marked by a white disc; and the objective per
%   iteration. The panels' limits hold every point and ellipse; the
%   colorbars are labelled; value ticks carry as many decimals as their
%   spacing needs.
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
% The figure to draw into, empty. Octave's command-line build has only the
% gnuplot toolkit, which warns (Octave:gnuplot-graphics) when the first
% figure of a session loads it: that warning is off while the figure is
% made, and then as it was.
isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if isOctave
    saved = warning('query', 'Octave:gnuplot-graphics');
    warning('off', 'Octave:gnuplot-graphics');
    restore = onCleanup(@() warning(saved.state, 'Octave:gnuplot-graphics'));
end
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
% when it is an N-cell, modelMeans (finite real K_i-by-D matrices).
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
        if ~(finite(m) && ndims(m) == 2 && size(m, 2) == D)
            error(id, '%s: modelMeans{%d} must be a finite real matrix of %d columns (a state per row).', usage, i, D);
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

function [main, upper, lower] = panels(fig, twoRight)
% The main panel on the left, its legend to its right (outside, so that it
% covers no data); on the right one panel, or two above each other.
main = axes('parent', fig, 'position', [0.065 0.11 0.40 0.75], 'fontsize', font_size(fig));
if twoRight
    upper = axes('parent', fig, 'position', [0.705 0.59 0.21 0.30], 'fontsize', font_size(fig));
    lower = axes('parent', fig, 'position', [0.705 0.11 0.27 0.30], 'fontsize', font_size(fig));
else
    upper = axes('parent', fig, 'position', [0.705 0.25 0.21 0.50], 'fontsize', font_size(fig));
    lower = [];
end
end

function draw_model(fig, h, model, X, paths)
% Data by decoded state with the ellipses; A; the bound if there is one.
K = h.K;
D = h.D;
colours = palette(K);
hasBound = isstruct(model) && isfield(model, 'bound') && ~isempty(model.bound);
[data, trans, bound] = panels(fig, hasBound);

x = cat(1, X{:});
z = cat(1, paths{:});
names = cell(1, K);
set(data, 'nextplot', 'add');
if D >= 2
    angles = linspace(0, 2 * pi, 100);
    rings = cell(1, K);
    for k = 1:K
        [V, E] = eig((h.covs(1:2, 1:2, k) + h.covs(1:2, 1:2, k)') / 2);
        rings{k} = bsxfun(@plus, h.means(1:2, k), 2 * V * sqrt(max(E, 0)) * [cos(angles); sin(angles)]);
    end
    for k = 1:K
        sel = z == k;
        line(x(sel, 1), x(sel, 2), 'parent', data, 'linestyle', 'none', ...
                          'marker', '.', 'markersize', 8, 'color', colours(k, :));
        names{k} = sprintf('state %d (%d steps)', k, sum(sel));
    end
    for k = 1:K
        line(rings{k}(1, :), rings{k}(2, :), 'parent', data, 'color', 0.6 * colours(k, :), 'linewidth', 2);
        line(h.means(1, k), h.means(2, k), 'parent', data, 'linestyle', 'none', 'marker', '+', ...
             'markersize', 12, 'linewidth', 2, 'color', 'k');
    end
    ring = cat(2, rings{:});
    equal_units(data, padded([x(:, 1); ring(1, :)']), padded([x(:, 2); ring(2, :)']));
    xlabel(data, ['x_1' left_out(D)]);
    ylabel(data, 'x_2');
    what = [sprintf('%d sequences by most probable state, 2-', numel(X)) '\sigma ellipses'];
else
    steps = (1:numel(z))';
    for k = 1:K
        sel = z == k;
        line(steps(sel), x(sel, 1), 'parent', data, 'linestyle', 'none', ...
                          'marker', '.', 'markersize', 8, 'color', colours(k, :));
        names{k} = sprintf('state %d (%d steps)', k, sum(sel));
    end
    levels = zeros(3, K);
    for k = 1:K
        levels(:, k) = h.means(1, k) + [-2; 0; 2] * sqrt(h.covs(1, 1, k));
        for level = levels(:, k)'
            line([1 numel(z)], [level level], 'parent', data, 'color', 0.6 * colours(k, :), 'linewidth', 1.5);
        end
    end
    set(data, 'xlim', padded([1; numel(z)]), 'ylim', padded([x(:, 1); levels(:)]));
    xlabel(data, sprintf('step (%d sequences one after the other)', numel(X)));
    ylabel(data, 'x_1');
    what = 'observations by most probable state, means \pm 2\sigma';
end
if D >= 2
    key(data, [repmat({'.'}, 1, K), {'+'}], [colours; 0 0 0], [names, {'means'}]);
else
    key(data, repmat({'.'}, 1, K), colours, names);
end
title(data, what);
box(data, 'on');

matrix_image(trans, h.A, 'transition matrix A', 'to state', 'from state');

if hasBound
    how = 'converged';
    if isfield(model, 'converged') && ~model.converged
        how = 'not converged';
    end
    progress(bound, model.bound, sprintf('lower bound per iteration (%d, %s)', numel(model.bound), how), ...
             'lower bound');
end
end

function draw_groups(fig, groups)
% Models' state means by group, the centres; L; the objective.
G = numel(groups.centres);
colours = palette(G);
[means, heat, objective] = panels(fig, true);

set(means, 'nextplot', 'add');
assign = groups.assign(:);
names = cell(1, G);
hasMeans = isfield(groups, 'modelMeans') && iscell(groups.modelMeans) && ...
           numel(groups.modelMeans) == numel(assign);
centreMeans = cell(1, G);
for j = 1:G
    c = groups.centres{j};
    centreMeans{j} = cell2mat(cellfun(@(e) e.centres(:), reshape(c.emit, 1, []), 'UniformOutput', false));
end
D = size(centreMeans{1}, 1);
everything = cat(2, centreMeans{:});
if hasMeans
    everything = [everything, cat(1, groups.modelMeans{:})'];
end
for j = 1:G
    names{j} = sprintf('group %d (%d models)', j, sum(assign == j));
    if sum(assign == j) == 1
        names{j} = sprintf('group %d (1 model)', j);
    end
    if hasMeans && any(assign == j)
        pts = cat(1, groups.modelMeans{assign == j})';
    else
        pts = zeros(D, 0);
    end
    if D >= 2
        line(pts(1, :), pts(2, :), 'parent', means, 'linestyle', 'none', ...
                          'marker', 'o', 'markersize', 8, 'linewidth', 1.5, 'color', colours(j, :));
    else
        models = find(assign == j)';
        counts = zeros(1, numel(models));
        if hasMeans
            counts = cellfun(@(m) size(m, 1), groups.modelMeans(models));
        end
        line(repelem_index(models, counts), pts(1, :), 'parent', means, ...
                          'linestyle', 'none', 'marker', 'o', 'markersize', 8, 'linewidth', 1.5, ...
                          'color', colours(j, :));
    end
end
for j = 1:G
    m = centreMeans{j};
    if D >= 2
        line(m(1, :), m(2, :), 'parent', means, 'linestyle', 'none', 'marker', 's', ...
             'markersize', 14, 'linewidth', 2, 'color', 'k');
        text(m(1, :), m(2, :), repmat({sprintf('   %d', j)}, 1, size(m, 2)), 'parent', means, ...
             'color', 'k', 'fontweight', 'bold', 'fontsize', font_size(means));
    else
        for level = m(1, :)
            line([0.5, numel(assign) + 0.5], [level level], 'parent', means, 'color', colours(j, :), ...
                 'linewidth', 2);
        end
    end
end
if D >= 2
    equal_units(means, padded(everything(1, :)'), padded(everything(2, :)'));
    xlabel(means, ['x_1' left_out(D)]);
    ylabel(means, 'x_2');
    what = 'the centres'' means';
else
    set(means, 'xlim', [0.5, numel(assign) + 0.5], 'ylim', padded(everything(1, :)'));
    xlabel(means, 'model');
    ylabel(means, 'x_1');
    what = 'lines: the centres'' means';
end
if D >= 2
    key(means, [repmat({'o'}, 1, G), {'s'}], [colours; 0 0 0], [names, {'centres'}]);
else
    key(means, repmat({'o'}, 1, G), colours, names);
end
title(means, sprintf('state means of %d models by group, %s', numel(assign), what));
box(means, 'on');

L = groups.L;
M = size(L, 1);
image('parent', heat, 'cdata', L, 'cdatamapping', 'scaled');
% Assigned cells: white discs edged in black, seen on dark and light cells.
line(assign', 1:M, 'parent', heat, 'linestyle', 'none', 'marker', 'o', ...
     'markersize', max(3, min(7, round(140 / M))), 'markeredgecolor', 'k', 'markerfacecolor', 'w');
finite = L(isfinite(L));
if ~isempty(finite) && max(finite) > min(finite)
    caxis(heat, [min(finite), max(finite)]);
end
set(heat, 'ydir', 'reverse', 'xlim', [0.5, G + 0.5], 'ylim', [0.5, M + 0.5], ...
    'xtick', 1:G, 'ytick', whole_ticks(M), 'layer', 'top');
label_colorbar(colorbar(heat), 'L(model, centre)');
title(heat, 'bound L; discs: assigned centres');
xlabel(heat, 'centre');
ylabel(heat, 'model');
box(heat, 'on');

how = 'converged';
if isfield(groups, 'converged') && ~groups.converged
    how = 'not converged';
end
progress(objective, groups.objective, sprintf('objective per iteration (%d, %s)', ...
         numel(groups.objective), how), 'objective');
end

function key(ax, markers, colours, names)
% The legend, drawn as a small panel of its own beside the top right corner
% of panel ax, outside it, so that it covers no data (and is placed the
% same by every toolkit): row k shows markers{k} in colours(k, :) and
% names{k}.
n = numel(names);
frame = get(ax, 'position');
height = min(frame(4), 0.052 * n + 0.02);
panel = axes('parent', get(ax, 'parent'), 'position', ...
             [frame(1) + frame(3) + 0.012, frame(2) + frame(4) - height, 0.17, height], ...
             'xlim', [0 1], 'ylim', [0.4, n + 0.6], 'ydir', 'reverse', 'xtick', [], 'ytick', [], ...
             'box', 'on', 'tag', 'key');
for k = 1:n
    points = 12;
    if strcmp(markers{k}, '.')
        points = 22;
    end
    line(0.1, k, 'parent', panel, 'linestyle', 'none', 'marker', markers{k}, 'markersize', points, ...
         'linewidth', 2, 'color', colours(k, :));
    text(0.2, k, names{k}, 'parent', panel, 'fontsize', font_size(ax) - 1, 'verticalalignment', 'middle');
end
end

function progress(ax, values, name, what)
% A value per iteration: whole iteration ticks, and value ticks with as
% many decimals as their spacing needs (a bound that moves by less than
% 0.01 still has distinct labels).
v = values(:);
n = numel(v);
line(1:n, v, 'parent', ax, 'marker', '.', 'markersize', 14, 'linewidth', 1.5, 'color', [0 0.45 0.74]);
set(ax, 'xlim', [0.5, max(n, 2) + 0.5], 'xtick', whole_ticks(n));
finite = v(isfinite(v));
if ~isempty(finite)
    [limits, ticks, labels] = value_ticks(min(finite), max(finite));
    set(ax, 'ylim', limits, 'ytick', ticks, 'yticklabel', labels);
end
title(ax, name);
xlabel(ax, 'iteration');
ylabel(ax, what);
box(ax, 'on');
end

function [limits, ticks, labels] = value_ticks(lo, hi)
% Four to seven round ticks over [lo, hi], labelled to their spacing's
% decimal; a constant value gets a small range around it.
if hi - lo <= 1e-12 * max(abs(hi), 1)
    half = max(1e-6 * abs(hi), 1e-6);
    lo = lo - half;
    hi = hi + half;
end
step = round_step((hi - lo) / 6);
ticks = (ceil(lo / step):floor(hi / step)) * step;
ticks(abs(ticks) < step / 2) = 0;
digits = max(0, -floor(log10(step) + 1e-9));
labels = cell(1, numel(ticks));
for t = 1:numel(ticks)
    labels{t} = sprintf(sprintf('%%.%df', digits), ticks(t));
end
margin = 0.08 * (hi - lo);
limits = [lo - margin, hi + margin];
end

function ticks = whole_ticks(n)
% Whole-numbered ticks from 1 to n, at most about eight: every one, every
% second (2, 4, ...), or 1 and the multiples of 5, 10, ...
step = max(1, round_step(n / 8));
ticks = step * (1:floor(n / step));
if step == 1 || step >= 5
    ticks = [1, ticks(ticks > 1)];
end
end

function step = round_step(x)
% The smallest of 1, 2 or 5 times a power of ten that is at least x.
p = 10 ^ floor(log10(x));
m = x / p;
if m <= 1
    step = p;
elseif m <= 2
    step = 2 * p;
elseif m <= 5
    step = 5 * p;
else
    step = 10 * p;
end
end

function equal_units(ax, xlimits, ylimits)
% One unit the same length on both axes, the limits widened (about their
% middle) until the data's box has the panel's shape, so that the panel is
% filled and nothing is cut.
pixels = figure_pixels(get(ax, 'parent'));
frame = get(ax, 'position');
shape = (frame(3) * pixels(3)) / (frame(4) * pixels(4));
dx = diff(xlimits);
dy = diff(ylimits);
if dx / dy < shape
    xlimits = xlimits + (dy * shape - dx) / 2 * [-1 1];
else
    ylimits = ylimits + (dx / shape - dy) / 2 * [-1 1];
end
set(ax, 'xlim', xlimits, 'ylim', ylimits, 'dataaspectratio', [1 1 1]);
end

function limits = padded(v)
% The range of v with 5% room on each side, so that no point or ellipse
% touches the frame.
lo = min(v);
hi = max(v);
room = 0.05 * (hi - lo);
if room <= 0
    room = max(0.5, 0.05 * abs(hi));
end
limits = [lo - room, hi + room];
end

function note = left_out(D)
% What a picture of x_1 and x_2 of D-dimensional data leaves out.
note = '';
if D == 3
    note = '   (x_3 not shown)';
elseif D > 3
    note = sprintf('   (x_3 to x_%d not shown)', D);
end
end

function matrix_image(ax, M, name, xname, yname)
% A matrix of probabilities as an image, each value written on its cell.
n = size(M, 1);
image('parent', ax, 'cdata', M, 'cdatamapping', 'scaled');
caxis(ax, [0 1]);
set(ax, 'ydir', 'reverse', 'xlim', [0.5, n + 0.5], 'ylim', [0.5, n + 0.5], ...
    'xtick', whole_ticks(n), 'ytick', whole_ticks(n), 'layer', 'top');
if n <= 8
    for a = 1:n
        for b = 1:n
            colour = 'k';
            if M(a, b) < 0.5
                colour = 'w';
            end
            text(b, a, sprintf('%.2f', M(a, b)), 'parent', ax, 'color', colour, ...
                 'horizontalalignment', 'center', 'fontsize', font_size(ax) - 2 * (n > 4));
        end
    end
end
label_colorbar(colorbar(ax), 'probability');
title(ax, name);
xlabel(ax, xname);
ylabel(ax, yname);
box(ax, 'on');
end

function label_colorbar(bar, name)
% A colorbar's label: Octave's colorbar is an axes, MATLAB's has a Label.
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    ylabel(bar, name);
else
    set(get(bar, 'Label'), 'String', name);
end
set(bar, 'fontsize', font_size(bar));
end

function points = font_size(h)
% Text large enough to read on a slide: 12 points in a figure 1000 pixels
% wide (the size of a new one), smaller in a smaller figure.
pixels = figure_pixels(ancestor(h, 'figure'));
points = max(6, round(12 * min(1, pixels(3) / 1000)));
end

function pixels = figure_pixels(fig)
% The figure's position in pixels.
units = get(fig, 'units');
set(fig, 'units', 'pixels');
pixels = get(fig, 'position');
set(fig, 'units', units);
end

function colours = palette(n)
% n distinct colours, each dark enough to read on white: seven fixed ones,
% and for more states n hues, neighbours alternately lighter and darker.
base = [0.00 0.45 0.74; 0.85 0.33 0.10; 0.40 0.62 0.15; 0.49 0.18 0.56; ...
        0.80 0.55 0.00; 0.00 0.60 0.62; 0.64 0.08 0.18];
if n <= size(base, 1)
    colours = base(1:n, :);
else
    colours = hsv2rgb([(0:n - 1)' / n, 0.9 * ones(n, 1), 0.85 - 0.3 * mod((0:n - 1)', 2)]);
end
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
%! h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 0; 4 0], ...
%!            'covs', cat(3, 0.5 * eye(2), 0.5 * eye(2)));
%! X = hmmsweep.sample(h, [30 20], 2);
%!test
%! % A fit, a record, a 1-D model and a clustering: each one figure with its
%! % panels, drawn off screen.
%! state = warning('off', 'Octave:gnuplot-graphics');
%! fit = hmmsweep.fit(X, 2, 'restarts', 1);
%! e = struct('centres', {[0 0], [4 0]}, 'covars', {[0.5 0.5], [0.5 0.5]}, 'nin', {2, 2});
%! record = struct('A', h.A, 'prior', h.prior, 'emit', {{e(1), e(2)}});
%! oneD = struct('prior', [1 0], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], 'covs', cat(3, 1, 1));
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
%!                'means', [0 0; 4 4; 8 0], 'covs', cat(3, eye(2), [1 0.6; 0.6 1], 0.5 * eye(2)));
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
