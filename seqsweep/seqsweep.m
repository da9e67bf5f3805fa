function varargout = seqsweep(varargin)
%SEQSWEEP Forward-backward pass of a variational-Bayes HMM over sequences.
%   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] = ...
%       seqsweep(sequences, K, N, D, maxT, means, scaleMatrices, ...
%                degreesOfFreedom, meanPrecisionScales, logDetTerms, ...
%                logConstant, initialWeights, transitionWeights)
%
%   For each of the first N observation sequences, computes the expected
%   emission log-likelihood of every state at every step under the
%   Gaussian-Wishart variational posterior of the states, then runs the
%   scaled forward-backward recursion and returns the state posteriors, the
%   summed transition statistics and the log-likelihood of the sequence.
%
%   Inputs (all real, full (not sparse) double):
%     sequences            cell array with at least N elements; element n is a
%                          T_n-by-D matrix, row t the observation at step t,
%                          with 0 <= T_n <= maxT
%     K, N, D, maxT        scalars: states, sequences, dimension and the time
%                          capacity of the outputs (truncated toward zero)
%     means                D-by-K, column k the mean m_k of state k
%     scaleMatrices        D-by-D-by-K (D-by-D when K = 1), page k the scale
%                          matrix W_k of state k's precision
%     degreesOfFreedom     K-by-1, nu_k
%     meanPrecisionScales  K-by-1, kappa_k (state k's term adds D/kappa_k)
%     logDetTerms          1-by-K, lambda_k = E[ln det of state k's precision]
%     logConstant          scalar g, subtracted from every log-likelihood
%     initialWeights       1-by-K, used as given (not normalised)
%     transitionWeights    K-by-K, (i,j) the weight of moving from i to j,
%                          used as given (not normalised)
%
%   Outputs (created zero-filled; entries at t >= T_n stay 0):
%     stateLogLik      K-by-N-by-maxT, (k,n,t) =
%                      (lambda_k - nu_k*(x_t-m_k)'*W_k*(x_t-m_k) - D/kappa_k)/2 - g
%     statePosteriors  K-by-N-by-maxT, posterior of state k at step t
%     transitionStats  K-by-K-by-N, expected transitions i -> j summed over
%                      the steps of sequence n (they total T_n - 1)
%     sequenceLogLik   1-by-N, log-likelihood of each sequence
%
%   Errors: wrong numbers of inputs or outputs raise
%   'MyToolbox:arrayProduct:nrhs' ('13 inputs required.') and
%   'MyToolbox:arrayProduct:nlhs' ('4 outputs required.'); callers may
%   match on these identifiers, which do not change. Every bad argument
%   raises 'seqsweep:invalidinput': the array checks with their fixed texts
%   ('arg must be scalar.', 'arg must be double.', 'parseMatrix: invalid
%   size.', ...), every other check with a message that names the input by
%   position and name and the rule it breaks, e.g. 'input 5 (maxLength)
%   must be finite, not negative and within the 32-bit range.'.
%   Numerical contents are not checked: NaN, Inf and zero weights flow
%   through IEEE arithmetic into the outputs.
%
%   Example (one 2-state model with the parameters of an ordinary Gaussian
%   HMM: nu = 1, W = inv(Sigma), kappa = Inf, lambda = ln det inv(Sigma)):
%     x = {randn(50, 2), randn(30, 2) + 3};
%     W = cat(3, eye(2), eye(2));
%     [L, G, Xi, ll] = seqsweep(x, 2, 2, 2, 50, [0 3; 0 3], W, [1; 1], ...
%                               [Inf; Inf], [0 0], log(2*pi), [0.5 0.5], ...
%                               [0.9 0.1; 0.1 0.9]);
%
%   See also PAIRSWEEP, SEQSWEEP_FALLBACK.

% This file holds the help text. The compiled module beside it (seqsweep.mex
% in Octave, seqsweep.<mexext> in MATLAB) is taken before an m-file of the same
% name in the same folder, so this body runs only where no module is built.
error('hmmsweep:notBuilt', ['%s is not built for this host: run build_modules from ' ...
      'the project root (or, in Octave, install the hmmsweep package with pkg install); ' ...
      '%s_fallback takes the same inputs in m-code, more slowly.'], 'seqsweep', 'seqsweep');
end

%!test
%! % nu = 1, W = inv(Sigma), kappa = Inf, lambda = ln det inv(Sigma) and
%! % g = (D/2) ln(2 pi): the forward-backward pass of an ordinary Gaussian HMM.
%! x = {[0.2; 2.9; 3.1; -0.4]};
%! p0 = [0.6 0.4];
%! A = [0.8 0.2; 0.3 0.7];
%! [L, G, Xi, ll] = seqsweep(x, 2, 1, 1, 4, [0 3], cat(3, 1, 1), [1; 1], [Inf; Inf], [0 0], ...
%!                           log(2 * pi) / 2, p0, A);
%! B = exp(-(repmat(x{1}, 1, 2) - repmat([0 3], 4, 1)) .^ 2 / 2) / sqrt(2 * pi);
%! alpha = p0 .* B(1, :);
%! for t = 2:4
%!   alpha = (alpha * A) .* B(t, :);
%! end
%! assert(ll, log(sum(alpha)), -1e-12);
%! assert(squeeze(L)', log(B), 1e-12);
%! assert(sum(squeeze(G), 1), ones(1, 4), 1e-12);
%! assert(sum(Xi(:)), 3, 1e-12);
%!error id=MyToolbox:arrayProduct:nrhs seqsweep({1}, 1, 1, 1, 1, 0, 1, 1, Inf, 0, 0, 1)
%!error id=MyToolbox:arrayProduct:nlhs seqsweep({1}, 1, 1, 1, 1, 0, 1, 1, Inf, 0, 0, 1, 1)
%!error <1st arg must be cell> [a, b, c, d] = seqsweep(zeros(2), 1, 1, 1, 1, 0, 1, 1, Inf, 0, 0, 1, 1)
%!error <input 5 \(maxLength\) must be finite, not negative> [a, b, c, d] = seqsweep({1}, 1, 1, 1, -1, 0, 1, 1, Inf, 0, 0, 1, 1)
%!demo
%! % One sequence that jumps from around (0, 0) to around (3, 3), under a
%! % 2-state model with the parameters of an ordinary Gaussian HMM.
%! x = {[0.3 -0.2; -0.5 0.4; 0.1 0.2; 3.2 2.7; 2.6 3.4; 3.1 2.9]};
%! W = cat(3, eye(2), eye(2));
%! [L, G, Xi, ll] = seqsweep(x, 2, 1, 2, 6, [0 3; 0 3], W, [1; 1], [Inf; Inf], [0 0], ...
%!                           log(2 * pi), [0.5 0.5], [0.9 0.1; 0.1 0.9]);
%! posteriorOfState2 = squeeze(G(2, 1, :))'   % about 0 for three steps, then 1
%! expectedTransitions = Xi                   % one move from state 1 to 2
%! logLikelihood = ll
