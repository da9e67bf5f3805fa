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
