function [gamma, llSeq] = posteriors(model, X, varargin)
%POSTERIORS State posteriors of sequences under a Gaussian HMM.
%   gamma = hmmsweep.posteriors(model, X) returns a 1-by-N cell: gamma{n}
%   is T_n-by-K, row t the posterior probabilities p(z_t = k | x_n) of the
%   K states at step t of sequence n (each row sums to 1), by the scaled
%   forward-backward recursion (seqsweep with the parameters of an ordinary
%   Gaussian HMM, one call per band of similar lengths). A sequence for which that recursion
%   underflows (zeros in A, and observations far from the states that can
%   still be reached) is redone by the recursion on logarithms.
%   [gamma, llSeq] = hmmsweep.posteriors(model, X) also returns the
%   log-likelihood ln p(x_n) of every sequence (1-by-N), from the same
%   pass: what hmmsweep.score returns second (hmmlearn's score_samples).
%   gamma = hmmsweep.posteriors(model, X, 'lengths', lengths) takes X as
%   one matrix of N sequences one after the other, sequence n lengths(n)
%   rows (hmmlearn's lengths); lengths must sum to the rows of X.
%
%   Inputs
%     model  what hmmsweep.fit returns (its point estimates are used), a
%            model in that layout (prior, A, means K-by-D, covs D-by-D-by-K,
%            1-by-D-by-K, D-by-D or 1-by-D: see HMMSWEEP.SCORE), or an
%            HMM record (fields A, prior, emit{k}.centres/covars/nin); the
%            prior and every row of A are normalised to sum to 1
%     X      a cell of T_n-by-D real double matrices (D the model's; at
%            least one row each, no NaN or Inf), or one such matrix
%
%   Errors: hmmsweep:posteriors:invalidModel, hmmsweep:posteriors:invalidData
%   (also a sequence whose log-likelihood is not finite even on logarithms:
%   observations too far from every state for double precision),
%   hmmsweep:posteriors:unknownOption, hmmsweep:posteriors:invalidOption.
%
%   Example
%     h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], ...
%                'covs', cat(3, 1, 1));
%     gamma = hmmsweep.posteriors(h, [randn(30, 1); randn(30, 1) + 3]);
%     plot(gamma{1})
%
%   See also HMMSWEEP.DECODE, HMMSWEEP.SCORE, HMMSWEEP.FIT.

if nargin < 2
    error('hmmsweep:posteriors:invalidData', 'posteriors: call as hmmsweep.posteriors(model, X).');
end
opts = hmmsweep.internal.options('posteriors', {'lengths', [], 'counts'}, varargin);
h = hmmsweep.internal.hmm('posteriors', model);
[X, lengths] = hmmsweep.internal.sequences('posteriors', X, h.D, opts.lengths);
[llSeq, bands] = hmmsweep.internal.logdomain_sweep('posteriors', h, hmmsweep.internal.sweep(h, X, lengths));
gamma = cell(1, numel(X));
for band = bands
    byStep = permute(band.G, [3 1 2]);  % maxTb-by-K-by-Nb
    for i = 1:numel(band.index)
        gamma{band.index(i)} = byStep(1:band.lengths(i), :, i);
    end
end
end

%!shared h, X
%! e1 = struct('centres', [0 1], 'covars', [1 0.3; 0.3 0.8], 'nin', 2);
%! e2 = struct('centres', [1.5 -0.5], 'covars', [0.6 0.7], 'nin', 2);
%! h = struct('A', 2 * [0.7 0.3; 0.4 0.6], 'prior', [1 3], 'emit', {{e1, e2}});
%! X = {[0.1 0.9; 1.2 -0.3; 1.8 -0.9], [-0.5 1.4]};
%!test
%! % Forward-backward written out, with the weights normalised.
%! [gamma, llSeq] = hmmsweep.posteriors(h, X);
%! A = [0.7 0.3; 0.4 0.6];
%! S = {[1 0.3; 0.3 0.8], diag([0.6 0.7])};
%! mu = {[0 1], [1.5 -0.5]};
%! assert(size(gamma), [1 2]);
%! for n = 1:2
%!   x = X{n};
%!   T = size(x, 1);
%!   B = zeros(T, 2);
%!   for t = 1:T
%!     for k = 1:2
%!       d = x(t, :) - mu{k};
%!       B(t, k) = exp(-d * (S{k} \ d') / 2) / sqrt(det(2 * pi * S{k}));
%!     end
%!   end
%!   alpha = zeros(T, 2);
%!   beta = ones(T, 2);
%!   alpha(1, :) = [0.25 0.75] .* B(1, :);
%!   for t = 2:T
%!     alpha(t, :) = (alpha(t - 1, :) * A) .* B(t, :);
%!   end
%!   for t = T - 1:-1:1
%!     beta(t, :) = (A * (B(t + 1, :) .* beta(t + 1, :))')';
%!   end
%!   assert(gamma{n}, alpha .* beta / sum(alpha(T, :)), 1e-10);
%!   assert(llSeq(n), log(sum(alpha(T, :))), -1e-10);
%!   assert(sum(gamma{n}, 2), ones(T, 1), 1e-12);
%! end
%!error id=hmmsweep:posteriors:invalidModel hmmsweep.posteriors(setfield(h, 'prior', [0 0]), X)
%!error id=hmmsweep:posteriors:invalidData hmmsweep.posteriors(h, {X{1}, Inf(2, 2)})
%!demo
%! % The posterior of each state along a sequence that moves from one
%! % state's mean to the other's.
%! h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], ...
%!            'covs', cat(3, 1, 1));
%! x = [0.8 * sin(1:30)'; 3 + 0.8 * cos(1:30)'];
%! gamma = hmmsweep.posteriors(h, x);
%! plot(gamma{1});
%! legend('state 1', 'state 2');
%! xlabel('step');
%! ylabel('posterior probability');
