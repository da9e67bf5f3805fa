function varargout = pairsweep(varargin)
%PAIRSWEEP Expected log-likelihood bounds and update statistics between HMM sets.
%   [lowerBound, initSums, stateSums, meanSums, momentSums, transSums] = ...
%       pairsweep(hmms1, hmms2, T, divisor, maxK1, maxK2)
%   [...] = pairsweep(hmms1, hmms2, T, divisor, maxK1, maxK2, logDets, invCovs)
%
%   For every pair (HMM i of the first set, HMM j of the second set) computes
%   a lower bound on the expected log-likelihood of HMM i under HMM j over a
%   virtual sequence of T steps, and the statistics from which the caller
%   re-estimates the second set. With 6 inputs the Gaussian emissions have
%   diagonal covariances; with 8 inputs, full covariances.
%
%   Inputs:
%     hmms1, hmms2  cell arrays of HMM structs with fields
%                     A      K-by-K transition matrix, (a,k) from a to k
%                     prior  K initial-state probabilities
%                     emit   cell array of K structs with fields
%                              centres  the state's mean, D values
%                              covars   6 inputs: D variances; 8 inputs: the
%                                       D-by-D covariance (first set only)
%                              nin      the dimension D, the same everywhere
%     T             length of the virtual sequence (T = 0 acts as T = 1)
%     divisor       the expected emission log-likelihoods are divided by it
%                   (unless it is 1)
%     maxK1, maxK2  bounds on the numbers of states in each set
%     logDets       (8 inputs) cell array, element j: ln det of each state's
%                   covariance of second-set HMM j (K2 values)
%     invCovs       (8 inputs) cell array, element j: D-by-D-by-K2 inverse
%                   covariances of second-set HMM j
%
%   Outputs (N1 = numel(hmms1), N2 = numel(hmms2)):
%     lowerBound  N1-by-N2 double, the bound of each pair
%     initSums    N1-by-N2 cell, 1-by-K2 expected use of each state at step 1
%     stateSums   N1-by-N2 cell, K2-by-1 expected steps in each state
%     meanSums    N1-by-N2 cell, K2-by-D occupancy-weighted sums of the first
%                 set's means
%     momentSums  N1-by-N2 cell, K2-by-D (6 inputs) or K2-by-D-by-D (8 inputs)
%                 weighted sums of the first set's second moments
%     transSums   N1-by-N2 cell, K2-by-K2 expected moves from b to c
%
%   Errors: wrong numbers of inputs or outputs raise
%   'MyToolbox:arrayProduct:nrhs' ('6 or 8 inputs required.') and
%   'MyToolbox:arrayProduct:nlhs' ('6 output required.'); callers may
%   match on these identifiers, which do not change. Every malformed
%   argument or HMM record raises 'seqsweep:invalidinput', before anything
%   is computed: a bad scalar with 'arg must be scalar.' (or 'arg must not
%   be sparse.', 'arg must not be empty.'), inputs 1 and 2 that are not
%   cells with '1st arg must be cell' and '2nd arg must be cell', anything
%   else with a message that names the input by position and name and the
%   rule it breaks, e.g. 'input 1 (hmms1): field A must be a real double
%   K-by-K matrix.'. Numerical contents are
%   not checked: NaN, Inf and zero probabilities flow through IEEE arithmetic.
%
%   Example (two one-state models, D = 1):
%     e.centres = 0; e.covars = 1; e.nin = 1;
%     h.A = 1; h.prior = 1; h.emit = {e};
%     g = h; g.emit{1}.centres = 2;
%     [L, s2, s3, s4, s5, s6] = pairsweep({h}, {g}, 10, 1, 1, 1);
%
%   See also SEQSWEEP, PAIRSWEEP_FALLBACK.

% This file holds the help text. The compiled module beside it (pairsweep.mex
% in Octave, pairsweep.<mexext> in MATLAB) is taken before an m-file of the same
% name in the same folder, so this body runs only where no module is built.
error('hmmsweep:notBuilt', ['%s is not built for this host: run build_modules from ' ...
      'the project root (or, in Octave, install the hmmsweep package with pkg install); ' ...
      '%s_fallback takes the same inputs in m-code, more slowly.'], 'pairsweep', 'pairsweep');
end

%!test
%! % One-state models, D = 1: the bound is T times E_h[ln N(x; 2, 1)] with x ~ N(0, 1).
%! e.centres = 0; e.covars = 1; e.nin = 1;
%! h.A = 1; h.prior = 1; h.emit = {e};
%! g = h; g.emit{1}.centres = 2;
%! [L, s2, s3, s4, s5, s6] = pairsweep({h}, {g}, 10, 1, 1, 1);
%! assert(L, 10 * (-log(2 * pi) / 2 - (1 + 4) / 2), -1e-12);
%! assert(s3{1}, 10, 1e-12);
%!test
%! % The statistics of every pair: initial use sums to 1, state steps to T,
%! % moves to T - 1.
%! e1 = struct('centres', [0 0], 'covars', [1 0.5], 'nin', 2);
%! e2 = struct('centres', [3 1], 'covars', [0.4 2], 'nin', 2);
%! h1 = struct('A', [0.9 0.1; 0.2 0.8], 'prior', [0.7 0.3], 'emit', {{e1, e2}});
%! h2 = struct('A', [0.6 0.4; 0.5 0.5], 'prior', [0.5 0.5], 'emit', {{e2, e1}});
%! for T = [1 2 6]
%!   [L, s2, s3, s4, s5, s6] = pairsweep({h1, h2}, {h2, h1}, T, 1, 2, 2);
%!   assert(size(L), [2 2]);
%!   for p = 1:4
%!     assert(sum(s2{p}), 1, 1e-12);
%!     assert(sum(s3{p}), T, 1e-11);
%!     assert(sum(s6{p}(:)), T - 1, 1e-11);
%!   end
%! end
%!shared h
%! e.centres = 0; e.covars = 1; e.nin = 1;
%! h.A = 1; h.prior = 1; h.emit = {e};
%!error id=MyToolbox:arrayProduct:nrhs pairsweep({h}, {h}, 10, 1, 1)
%!error id=MyToolbox:arrayProduct:nlhs pairsweep({h}, {h}, 10, 1, 1, 1)
%!error <2nd arg must be cell> [a, b, c, d, e, f] = pairsweep({h}, h, 10, 1, 1, 1)
%!error <input 6 \(maxK2\) must be finite> [a, b, c, d, e, f] = pairsweep({h}, {h}, 10, 1, 1, NaN)
%!error <input 1 \(hmms1\): each HMM must have at most maxK1> [a, b, c, d, e, f] = pairsweep({h}, {h}, 10, 1, 0, 1)
%!demo
%! % Three one-state models with means 0, 2 and 0.3: the bound of each
%! % (rows) under each (columns) is highest under itself, then under the
%! % nearest.
%! e.centres = 0; e.covars = 1; e.nin = 1;
%! h.A = 1; h.prior = 1; h.emit = {e};
%! g = h; g.emit{1}.centres = 2;
%! f = h; f.emit{1}.centres = 0.3;
%! [bounds, s2, s3, s4, s5, s6] = pairsweep({h, g, f}, {h, g, f}, 10, 1, 1, 1);
%! bounds
