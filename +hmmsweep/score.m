function [ll, llSeq] = score(model, X, varargin)
%SCORE Log-likelihood of sequences under a Gaussian HMM.
%   [ll, llSeq] = hmmsweep.score(model, X) returns the total
%   log-likelihood ll of the sequences X under the model, and llSeq
%   (1-by-N) that of each sequence: ln p(x_n) summed over all state paths
%   by the scaled forward recursion (seqsweep with the parameters of an
%   ordinary Gaussian HMM, one call per band of similar lengths). A sequence for which that recursion
%   underflows (zeros in A, and observations far from the states that can
%   still be reached) is redone by the recursion on logarithms.
%   [ll, llSeq] = hmmsweep.score(model, X, 'lengths', lengths) takes X as
%   one matrix of N sequences one after the other, sequence n lengths(n)
%   rows (hmmlearn's lengths); lengths must sum to the rows of X.
%
%   Inputs
%     model  what hmmsweep.fit returns (its point estimates prior, A,
%            means, covs are used), a model written in that layout
%            (prior K values, A K-by-K, means K-by-D with a state per row,
%            covs as gmdistribution's Sigma: D-by-D-by-K, 1-by-D-by-K
%            for diagonal covariances, or one D-by-D or 1-by-D shared by
%            all states), or an HMM record: fields A (K-by-K), prior (K
%            values) and emit (a cell of K structs with centres (D
%            values), covars (D variances or a D-by-D matrix) and nin).
%            The prior and every row of A are normalised to sum to 1.
%     X      a cell of T_n-by-D real double matrices (one observation per
%            row, at least one row, no NaN or Inf), D the model's, or one
%            such matrix
%
%   A sequence whose log-likelihood is below -realmax (an observation so
%   far from every state, say 1e200 away, that its squared distance
%   overflows) has llSeq(n) = -Inf, its value rounded to double, and then
%   ll = -Inf.
%
%   Errors: hmmsweep:score:invalidModel (a model not as above: weights
%   negative or summing to 0, covariances not symmetric positive definite,
%   ...; the message names the field), hmmsweep:score:invalidData (X not
%   as above), hmmsweep:score:unknownOption, hmmsweep:score:invalidOption
%   (lengths not whole numbers of at least 1 summing to the rows of X).
%
%   Example
%     h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], ...
%                'covs', cat(3, 1, 1));
%     [ll, llSeq] = hmmsweep.score(h, {randn(50, 1), randn(20, 1) + 3})
%
%   See also HMMSWEEP.FIT, HMMSWEEP.POSTERIORS, HMMSWEEP.DECODE.

if nargin < 2
    error('hmmsweep:score:invalidData', 'score: call as hmmsweep.score(model, X).');
end
opts = hmmsweep.internal.options('score', {'lengths', [], 'counts'}, varargin);
h = hmmsweep.internal.hmm('score', model);
[X, lengths] = hmmsweep.internal.sequences('score', X, h.D, opts.lengths);
llSeq = hmmsweep.internal.logdomain_sweep('score', h, hmmsweep.internal.sweep(h, X, lengths));
ll = sum(llSeq);
end

%!shared h, X
%! % A record with unnormalised weights, and a diagonal state (D variances).
%! e1 = struct('centres', [0 1], 'covars', [1 0.3; 0.3 0.8], 'nin', 2);
%! e2 = struct('centres', [1.5 -0.5], 'covars', [0.6 0.7], 'nin', 2);
%! h = struct('A', 2 * [0.7 0.3; 0.4 0.6], 'prior', [1 3], 'emit', {{e1, e2}});
%! X = {[0.1 0.9; 1.2 -0.3; 1.8 -0.9], [-0.5 1.4]};
%!test
%! % The forward recursion written out, with the weights normalised.
%! [ll, llSeq] = hmmsweep.score(h, X);
%! A = [0.7 0.3; 0.4 0.6];
%! S = {[1 0.3; 0.3 0.8], diag([0.6 0.7])};
%! mu = {[0 1], [1.5 -0.5]};
%! for n = 1:2
%!   x = X{n};
%!   B = zeros(size(x, 1), 2);
%!   for t = 1:size(x, 1)
%!     for k = 1:2
%!       d = x(t, :) - mu{k};
%!       B(t, k) = exp(-d * (S{k} \ d') / 2) / sqrt(det(2 * pi * S{k}));
%!     end
%!   end
%!   alpha = [0.25 0.75] .* B(1, :);
%!   for t = 2:size(x, 1)
%!     alpha = (alpha * A) .* B(t, :);
%!   end
%!   assert(llSeq(n), log(sum(alpha)), -1e-10);
%! end
%! assert(ll, sum(llSeq), -1e-12);
%! assert(hmmsweep.score(h, X{1}), llSeq(1));
%!test
%! % The generating model scores held-out data far above a scrambled one.
%! truth = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 0; 4 0], ...
%!                'covs', cat(3, eye(2), eye(2)));
%! other = truth;
%! other.means = [4 4; 0 4];
%! heldOut = hmmsweep.sample(truth, 80 * ones(1, 5), 12);
%! assert(hmmsweep.score(truth, heldOut) > hmmsweep.score(other, heldOut) + 100);
%!error id=hmmsweep:score:invalidModel hmmsweep.score(struct('A', 1), X)
%!error id=hmmsweep:score:invalidModel hmmsweep.score(setfield(h, 'A', ones(2, 3)), X)
%!error id=hmmsweep:score:invalidData hmmsweep.score(h, {X{1}(:, 1)})
%!demo
%! % The log-likelihood of two sequences drawn from a 2-state model, in
%! % total and per sequence, under that model and under one whose means
%! % lie closer together.
%! h = struct('prior', [0.5 0.5], 'A', [0.95 0.05; 0.05 0.95], 'means', [0; 3], ...
%!            'covs', cat(3, 1, 1));
%! X = hmmsweep.sample(h, [50 20], 1);
%! [ll, llSeq] = hmmsweep.score(h, X)
%! closer = h;
%! closer.means = [1; 2];
%! [llCloser, llSeqCloser] = hmmsweep.score(closer, X)
