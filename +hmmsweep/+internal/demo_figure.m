function fig = demo_figure()
%DEMO_FIGURE An invisible figure that can be printed without a display.
%   In Octave the figure uses the gnuplot toolkit when it is available,
%   since it renders to files without a display; MATLAB renders invisible
%   figures anyway. The figure has the size of HMMSWEEP.PLOT's new figures.

%   Octave's warning that the gnuplot toolkit is discouraged
%   (Octave:gnuplot-graphics) is off while the figure is made, and then as
%   it was.

isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
if isOctave
    saved = warning('query', 'Octave:gnuplot-graphics');
    warning('off', 'Octave:gnuplot-graphics');
    restore = onCleanup(@() warning(saved.state, 'Octave:gnuplot-graphics'));
end
fig = figure('visible', 'off', 'color', 'w');
set(fig, 'position', [100 100 1000 560], 'paperpositionmode', 'auto');
if isOctave
    if any(strcmp(available_graphics_toolkits(), 'gnuplot'))
        graphics_toolkit(fig, 'gnuplot');
    end
end
end
