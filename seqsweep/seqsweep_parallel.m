function varargout = seqsweep_parallel(engine, varargin)
%SEQSWEEP_PARALLEL seqsweep split over several workers, bit-identical to one call.
%   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] = ...
%       seqsweep_parallel(engine, sequences, K, N, D, maxT, means, ...
%                         scaleMatrices, degreesOfFreedom, ...
%                         meanPrecisionScales, logDetTerms, logConstant, ...
%                         initialWeights, transitionWeights)
%   takes the 13 inputs of SEQSWEEP after a first input that names the
%   engine (see HMMSWEEP.INTERNAL.ENGINE): a number of local workers,
%   connections from pconnect, or a struct of options. Sequences are independent, so
%   the first N are cut into contiguous chunks of about equal work (sum of
%   T_n), each of whole fours of sequences but the last (seqsweep runs four
%   side by side), seqsweep runs on each chunk in a worker and the outputs
%   are joined along the sequence dimension. The outputs are the same, bit
%   for bit, as those of one seqsweep call on the same machine and build.
%
%   A split call pays only when the work saved outweighs the engine's cost
%   (~0.1-0.2 s a call) and the moving of the data: the sequences go to
%   the workers and outputs 1 and 2 (2*K*N*maxT values) come back. One
%   plain seqsweep call is made instead when the work
%   K*(K + D^2/8 + 15)*sum(T_n) (about the nanoseconds of one call on our
%   machine) is below the threshold (default 2e8); when it is below
%   17.5*W/(W - 2) per value moved, sum(T_n)*D + 2*K*N*maxT, with W
%   workers (so never with 2: a split call saves about (1 - 2/W) of the
%   work); with one worker; or when the call is not an ordinary one (a
%   wrong number of inputs or outputs, scalars that are not finite real
%   doubles, sizes beyond 32 bits, parameter arrays that are not real full
%   doubles, D = 0). A threshold of 0 splits every call that can be split.
%
%   The error of a bad call is the module's own: when a sequence is not a
%   real full D-column double matrix of at most maxT rows, seqsweep runs
%   here on the first such sequence, which raises the error one call would
%   raise; a chunk that fails on its worker is rerun here, the first in
%   input order, and raises its error here.
%
%   An engine that HMMSWEEP.INTERNAL.ENGINE does not take (an unknown
%   field, a field that breaks its rule, an engine this host lacks) raises
%   hmmsweep:engine before the call is looked at.
%
%   This folder and the toolbox's (which holds +hmmsweep) on the path are
%   all it needs. Each worker must find seqsweep and the hmmsweep package
%   (local worker processes share this path; servers need
%   reval('addpath(...)') of both folders). The MATLAB engines (parfor,
%   parfeval) are written but untested here.
%
%   See also SEQSWEEP, PAIRSWEEP_PARALLEL, HMMSWEEP.INTERNAL.ENGINE.

if nargin < 1
    [varargout{1:nargout}] = seqsweep();  % raises the module's error for no inputs
    return;
end
varargout = hmmsweep.internal.parallel_call('seqsweep', engine, varargin, nargout);
end

%!shared args
%! rng(7);
%! x = {randn(6, 2), randn(3, 2), zeros(0, 2), randn(8, 2), randn(5, 2), randn(7, 2), randn(4, 2)};
%! args = {x, 2, 7, 2, 8, [0 1; 0 1], cat(3, eye(2), 2 * eye(2)), [3; 4], [1; 2], [0.1 0.2], ...
%!         log(2 * pi), [0.5 0.5], [0.9 0.1; 0.2 0.8]};
%!test
%! % Every call split (threshold 0), the chunks run here one after the
%! % other: the outputs of one call, bit for bit.
%! one = cell(1, 4);
%! split = cell(1, 4);
%! [one{:}] = seqsweep(args{:});
%! [split{:}] = seqsweep_parallel(struct('engine', 'serial', 'workers', 3, 'threshold', 0), args{:});
%! assert(isequal(split, one));
%!test
%! % A bad sequence raises the module's own error.
%! bad = args;
%! bad{1}{4} = zeros(9, 2);
%! try
%!   [a, b, c, d] = seqsweep_parallel(struct('engine', 'serial', 'threshold', 0), bad{:});
%!   err = [];
%! catch err
%! end
%! assert(err.identifier, 'seqsweep:invalidinput');
%! assert(~isempty(strfind(err.message, 'each sequence must have at most maxLength (input 5) rows')));
%!error id=hmmsweep:engine [a, b, c, d] = seqsweep_parallel(struct('chunk', 2), args{:})
%!error id=hmmsweep:engine [a, b, c, d] = seqsweep_parallel(struct('engine', 'threads'), args{:})
%!error id=hmmsweep:engine [a, b, c, d] = seqsweep_parallel(2.5, args{:})
%!error id=MyToolbox:arrayProduct:nlhs seqsweep_parallel(2, args{:})
%!demo
%! % One seqsweep call of 200 sequences split into chunks that run one
%! % after the other here (the engine 'serial', threshold 0); with Octave's
%! % parallel package, seqsweep_parallel(4, ...) runs them on 4 local
%! % workers. The outputs are those of one call, bit for bit.
%! x = hmmsweep.sample(struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 3; 0 3], ...
%!                           'covs', cat(3, eye(2), eye(2))), 50 * ones(1, 200), 1);
%! args = {x, 2, 200, 2, 50, [0 3; 0 3], cat(3, eye(2), eye(2)), [1; 1], [Inf; Inf], [0 0], ...
%!         log(2 * pi), [0.5 0.5], [0.9 0.1; 0.1 0.9]};
%! one = cell(1, 4);
%! split = cell(1, 4);
%! [one{:}] = seqsweep(args{:});
%! [split{:}] = seqsweep_parallel(struct('engine', 'serial', 'workers', 4, 'threshold', 0), args{:});
%! sameOutputs = isequal(one, split)
%! totalLogLikelihood = sum(one{4})
