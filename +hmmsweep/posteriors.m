function gamma = posteriors(model, X)
%POSTERIORS State posteriors of sequences under a Gaussian HMM.
%   gamma = hmmsweep.posteriors(model, X) returns a 1-by-N cell: gamma{n}
%   is T_n-by-K, row t the posterior probabilities p(z_t = k | x_n) of the
%   K states at step t of sequence n (each row sums to 1), by the scaled
%   forward-backward recursion (one seqsweep call with the parameters of
%   an ordinary Gaussian HMM).
%
%   Inputs
%     model  what hmmsweep.fit returns (its point estimates are used), or
%            an HMM record (fields A, prior, emit{k}.centres/covars/nin);
%            the prior and every row of A are normalised to sum to 1
%     X      a cell of T_n-by-D real double matrices (D the model's; at
%            least one row each, no NaN or Inf), or one such matrix
%
%   Errors: hmmsweep:posteriors:invalidModel, hmmsweep:posteriors:invalidData.
%
%   Example
%     h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 3], ...
%                'covs', cat(3, 1, 1));
%     gamma = hmmsweep.posteriors(h, [randn(30, 1); randn(30, 1) + 3]);
%     plot(gamma{1})
%
%   See also HMMSWEEP.DECODE, HMMSWEEP.SCORE, HMMSWEEP.FIT.

if nargin < 2
    error('hmmsweep:posteriors:invalidData', 'posteriors: call as hmmsweep.posteriors(model, X).');
end
h = hmmsweep.internal.hmm('posteriors', model);
[X, lengths] = hmmsweep.internal.sequences('posteriors', X, h.D);
[~, G] = hmmsweep.internal.sweep(h, X, lengths);
byStep = permute(G, [3 1 2]);  % maxT-by-K-by-N
gamma = cell(1, numel(X));
for n = 1:numel(X)
    gamma{n} = byStep(1:lengths(n), :, n);
end
end
