function varargout = pairsweep_parallel(engine, varargin)
%PAIRSWEEP_PARALLEL pairsweep split over several workers, bit-identical to one call.
%   [lowerBound, initSums, stateSums, meanSums, momentSums, transSums] = ...
%       pairsweep_parallel(engine, hmms1, hmms2, T, divisor, maxK1, maxK2)
%   [...] = pairsweep_parallel(engine, hmms1, hmms2, T, divisor, maxK1, maxK2, ...
%                              logDets, invCovs)
%   takes the inputs of PAIRSWEEP after a first input that names the
%   engine (see HMMSWEEP.INTERNAL.ENGINE): a number of local workers,
%   connections from pconnect, or a struct of options. Pairs are independent, so they
%   are cut into blocks: contiguous HMMs of set 1 (rows) by contiguous HMMs
%   of set 2 (columns), each set cut evenly by its work (T*K1(i) for the
%   rows, K2(j)^2 for the columns), as many blocks as the engine has chunks,
%   and of those grids the one whose blocks carry the fewest HMM values.
%   pairsweep runs on each block in a worker, which gets only the block's
%   own HMMs of both sets, and the outputs are joined. With the engine's
%   field cut 1 or 2 only that set is cut, each chunk against the whole
%   other set. The outputs are the same, bit for bit, as those of one
%   pairsweep call on the same machine and build.
%
%   The HMMs travel packed into a few numeric arrays (the values pairsweep
%   reads: A, the first K values of prior, the first D of centres and the
%   first D, or D*D, of covars), each set packed once, and the outputs come
%   back likewise, since sending structs and cells costs more than the work
%   of a light call.
%
%   One plain pairsweep call is made instead when the work
%   max(T,1)*sum(K1)*sum(K2.^2) is below the threshold (default 3e7, about
%   0.3-0.5 s of one call on our machine, where a split call gains 1.2x
%   with 2 workers and 2-3x with 4 to 15; each engine call costs ~0.1 s),
%   with one worker, or when the call is not an ordinary one: a wrong
%   number of inputs or outputs, a scalar input that is not a real full
%   double, sizes beyond 32 bits, or any HMM record (or element of logDets
%   and invCovs) that the packing cannot take as it is. pairsweep checks
%   everything before it computes, so such a call fails at once with the
%   module's own error. A chunk that fails on its worker is rerun here; if
%   it fails here too, the whole call runs here and raises its error.
%
%   An engine that HMMSWEEP.INTERNAL.ENGINE does not take (an unknown
%   field, a field that breaks its rule, an engine this host lacks) raises
%   hmmsweep:engine before the call is looked at.
%
%   This folder and the toolbox's (which holds +hmmsweep) on the path are
%   all it needs. Each worker must find pairsweep and the hmmsweep package
%   (local worker processes share this path; servers need
%   reval('addpath(...)') of both folders). The MATLAB engines (parfor,
%   parfeval) are written but untested here.
%
%   See also PAIRSWEEP, SEQSWEEP_PARALLEL, HMMSWEEP.INTERNAL.ENGINE.

if nargin < 1
    [varargout{1:nargout}] = pairsweep();  % raises the module's error for no inputs
    return;
end
varargout = hmmsweep.internal.parallel_call('pairsweep', engine, varargin, nargout);
end

%!shared hmms1, hmms2
%! e1 = struct('centres', [0 0], 'covars', [1 0.5], 'nin', 2);
%! e2 = struct('centres', [3 1], 'covars', [0.4 2], 'nin', 2);
%! e3 = struct('centres', [1 -1], 'covars', [0.8 0.3], 'nin', 2);
%! a = struct('A', [0.9 0.1; 0.2 0.8], 'prior', [0.7 0.3], 'emit', {{e1, e2}});
%! b = struct('A', [0.6 0.3 0.1; 0.2 0.5 0.3; 0.1 0.1 0.8], 'prior', [0.5 0.2 0.3], 'emit', {{e2, e1, e3}});
%! c = struct('A', 1, 'prior', 1, 'emit', {{e3}});
%! hmms1 = {a, b, c, b, a};
%! hmms2 = {b, c, a};
%!test
%! % Every call split (threshold 0), the chunks run here one after the
%! % other: the outputs of one call, bit for bit, whichever set is cut.
%! one = cell(1, 6);
%! [one{:}] = pairsweep(hmms1, hmms2, 5, 1, 3, 3);
%! for cut = 0:2
%!   split = cell(1, 6);
%!   engine = struct('engine', 'serial', 'workers', 3, 'threshold', 0, 'cut', cut);
%!   [split{:}] = pairsweep_parallel(engine, hmms1, hmms2, 5, 1, 3, 3);
%!   assert(isequal(split, one));
%! end
%!test
%! % A bad call raises the module's own error.
%! try
%!   [a, b, c, d, e, f] = pairsweep_parallel(struct('engine', 'serial', 'threshold', 0), hmms1, hmms2, 5, 1, 2, 3);
%!   err = [];
%! catch err
%! end
%! assert(err.identifier, 'seqsweep:invalidinput');
%! assert(~isempty(strfind(err.message, 'each HMM must have at most maxK1 (input 5) states')));
%!error id=hmmsweep:engine [a, b, c, d, e, f] = pairsweep_parallel(struct('chunk', 2), hmms1, hmms2, 5, 1, 3, 3)
%!error id=hmmsweep:engine [a, b, c, d, e, f] = pairsweep_parallel(struct('cut', 3), hmms1, hmms2, 5, 1, 3, 3)
%!error id=hmmsweep:engine [a, b, c, d, e, f] = pairsweep_parallel(-1, hmms1, hmms2, 5, 1, 3, 3)
%!error id=MyToolbox:arrayProduct:nlhs pairsweep_parallel(2, hmms1, hmms2, 5, 1, 3, 3)
%!demo
%! % One pairsweep call of 40 HMMs against 30, split into chunks that run
%! % one after the other here (the engine 'serial', threshold 0); with
%! % Octave's parallel package, pairsweep_parallel(4, ...) runs them on 4
%! % local workers. The outputs are those of one call, bit for bit.
%! e = struct('centres', {[0 0], [3 1]}, 'covars', {[1 0.5], [0.4 2]}, 'nin', {2, 2});
%! h = struct('A', [0.9 0.1; 0.2 0.8], 'prior', [0.7 0.3], 'emit', {{e(1), e(2)}});
%! hmms1 = repmat({h}, 1, 40);
%! hmms2 = repmat({h}, 1, 30);
%! for i = 1:40
%!   hmms1{i}.emit{2}.centres = [3 1] + i / 10;
%! end
%! one = cell(1, 6);
%! split = cell(1, 6);
%! [one{:}] = pairsweep(hmms1, hmms2, 10, 1, 2, 2);
%! [split{:}] = pairsweep_parallel(struct('engine', 'serial', 'workers', 4, 'threshold', 0), ...
%!                                 hmms1, hmms2, 10, 1, 2, 2);
%! sameOutputs = isequal(one, split)
