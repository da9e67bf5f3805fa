function [ll, llSeq] = score(model, X)
%SCORE Log-likelihood of sequences under a Gaussian HMM.
%   [ll, llSeq] = hmmsweep.score(model, X) returns the total
%   log-likelihood ll of the sequences X under the model, and llSeq
%   (1-by-N) that of each sequence: ln p(x_n) summed over all state paths
%   by the scaled forward recursion (one seqsweep call with the parameters
%   of an ordinary Gaussian HMM).
%
%   Inputs
%     model  what hmmsweep.fit returns (its point estimates prior, A,
%            means, covs are used), or an HMM record: fields A (K-by-K),
%            prior (K values) and emit (a cell of K structs with centres
%            (D values), covars (D variances or a D-by-D matrix) and nin).
%            The prior and every row of A are normalised to sum to 1.
%     X      a cell of T_n-by-D real double matrices (one observation per
%            row, at least one row, no NaN or Inf), D the model's, or one
%            such matrix
%
%   Errors: hmmsweep:score:invalidModel (a model not as above: weights
%   negative or summing to 0, covariances not symmetric positive definite,
%   ...), hmmsweep:score:invalidData (X not as above).
%
%   Example
%     h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 3], ...
%                'covs', cat(3, 1, 1));
%     [ll, llSeq] = hmmsweep.score(h, {randn(50, 1), randn(20, 1) + 3})
%
%   See also HMMSWEEP.FIT, HMMSWEEP.POSTERIORS, HMMSWEEP.DECODE.

if nargin < 2
    error('hmmsweep:score:invalidData', 'score: call as hmmsweep.score(model, X).');
end
h = hmmsweep.internal.hmm('score', model);
[X, lengths] = hmmsweep.internal.sequences('score', X, h.D);
[~, ~, llSeq] = hmmsweep.internal.sweep(h, X, lengths);
ll = sum(llSeq);
end
