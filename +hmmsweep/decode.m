function [paths, logp] = decode(model, X, varargin)
%DECODE Most probable state paths of sequences under a Gaussian HMM (Viterbi, or per step).
%   [paths, logp] = hmmsweep.decode(model, X) returns a 1-by-N cell:
%   paths{n} (T_n-by-1) is the state path z that maximises p(x_n, z), and
%   logp (1-by-N) that maximum, ln p(x_n, paths{n}), the joint
%   log-probability of the sequence and its path. The Viterbi recursion
%   runs in the log domain, over all states and sequences at once, one
%   step of time after the other; ties go to the lowest state. The
%   emission log-densities come from one seqsweep call.
%   [paths, logp] = hmmsweep.decode(model, X, 'method', 'map') takes at
%   every step its most probable state by the state posteriors (those of
%   HMMSWEEP.POSTERIORS; ties to the lowest state) instead: the path with
%   the most steps right on average, which may hold a transition of zero
%   probability. logp is still ln p(x_n, paths{n}), then at most the
%   Viterbi path's (-Inf for an impossible path). 'method', 'viterbi' is
%   the default.
%   [paths, logp] = hmmsweep.decode(model, X, 'lengths', lengths) takes X
%   as one matrix of N sequences one after the other, sequence n
%   lengths(n) rows (hmmlearn's lengths); lengths must sum to the rows of
%   X.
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
%   Errors: hmmsweep:decode:invalidModel, hmmsweep:decode:invalidData,
%   hmmsweep:decode:unknownOption, hmmsweep:decode:invalidOption.
%
%   Example
%     h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], ...
%                'covs', cat(3, 1, 1));
%     [X, Z] = hmmsweep.sample(h, 200, 1);
%     paths = hmmsweep.decode(h, X);
%     mean(paths{1} == Z{1})        % most steps agree
%
%   See also HMMSWEEP.POSTERIORS, HMMSWEEP.SCORE, HMMSWEEP.FIT.

if nargin < 2
    error('hmmsweep:decode:invalidData', 'decode: call as hmmsweep.decode(model, X).');
end
opts = hmmsweep.internal.options('decode', {'lengths', [], 'counts'; ...
        'method', 'viterbi', {'viterbi', 'map'}}, varargin);
h = hmmsweep.internal.hmm('decode', model);
[X, lengths] = hmmsweep.internal.sequences('decode', X, h.D, opts.lengths);
if strcmp(opts.method, 'map')
    [paths, logp] = per_step(h, X, lengths);
    return;
end
pass = hmmsweep.internal.sweep(h, X, lengths, false);
L = pass.L;
K = h.K;
N = numel(X);
maxT = max(lengths);

% Longest sequences first: at step t the sequences still running are 1..c.
[sorted, order] = sort(lengths, 'descend');
L = L(:, order, :);
ends = accumarray(sorted(:), 1, [maxT 1]);
running = flipud(cumsum(flipud(ends)))';
logA = log(bsxfun(@rdivide, h.A, sum(h.A, 2)));
delta = bsxfun(@plus, log(h.prior(:) / sum(h.prior)), L(:, :, 1));   % K-by-N
back = zeros(K, N, maxT);
for t = 2:maxT
    c = running(t);
    % scores(i, j, n): best path into state i at t-1, then i -> j
    [best, from] = max(bsxfun(@plus, reshape(delta(:, 1:c), K, 1, c), logA), [], 1);
    delta(:, 1:c) = reshape(best, K, c) + L(:, 1:c, t);
    back(:, 1:c, t) = reshape(from, K, c);
end
[logpSorted, last] = max(delta, [], 1);

% Back along the pointers; every path ends at its own last step.
Z = zeros(maxT, N);
Z(sorted + maxT * (0:N - 1)) = last;
for t = maxT:-1:2
    c = running(t);
    Z(t - 1, 1:c) = back(Z(t, 1:c) + K * (0:c - 1) + K * N * (t - 1));
end
paths = cell(1, N);
logp = zeros(1, N);
logp(order) = logpSorted;
for i = 1:N
    paths{order(i)} = Z(1:sorted(i), i);
end
end

function [paths, logp] = per_step(h, X, lengths)
% Each step's most probable state, and the joint log-probability of the
% path: ln prior(z_1) + sum ln A(z_t-1, z_t) + sum ln p(x_t | z_t).
K = h.K;
N = numel(X);
logA = log(bsxfun(@rdivide, h.A, sum(h.A, 2)));
logPrior = log(h.prior / sum(h.prior));
paths = cell(1, N);
logp = zeros(1, N);
for band = hmmsweep.internal.sweep(h, X, lengths)
    Nb = numel(band.index);
    for i = 1:Nb
        T = band.lengths(i);
        [~, z] = max(reshape(band.G(:, i, 1:T), K, T), [], 1);
        z = z(:);
        n = band.index(i);
        logp(n) = logPrior(z(1)) + sum(logA(z(1:end - 1) + K * (z(2:end) - 1))) ...
                  + sum(band.L(z + K * (i - 1) + K * Nb * (0:T - 1)'));
        paths{n} = z;
    end
end
end

%!shared h, X
%! e1 = struct('centres', [0 1], 'covars', [1 0.3; 0.3 0.8], 'nin', 2);
%! e2 = struct('centres', [1.5 -0.5], 'covars', [0.6 0.7], 'nin', 2);
%! h = struct('A', 2 * [0.7 0.3; 0.4 0.6], 'prior', [1 3], 'emit', {{e1, e2}});
%! X = {[0.1 0.9; 1.2 -0.3; 1.8 -0.9; 0.2 0.4], [-0.5 1.4]};
%!test
%! % The most probable of every state path, and its log-probability.
%! [paths, logp] = hmmsweep.decode(h, X);
%! A = [0.7 0.3; 0.4 0.6];
%! S = {[1 0.3; 0.3 0.8], diag([0.6 0.7])};
%! mu = {[0 1], [1.5 -0.5]};
%! for n = 1:2
%!   x = X{n};
%!   T = size(x, 1);
%!   logB = zeros(T, 2);
%!   for t = 1:T
%!     for k = 1:2
%!       d = x(t, :) - mu{k};
%!       logB(t, k) = -d * (S{k} \ d') / 2 - log(det(2 * pi * S{k})) / 2;
%!     end
%!   end
%!   best = -Inf;
%!   for c = 0:2 ^ T - 1
%!     z = mod(floor(c ./ 2 .^ (0:T - 1)), 2) + 1;
%!     lp = log(0.25 + 0.5 * (z(1) == 2)) + sum(log(A(sub2ind([2 2], z(1:end - 1), z(2:end))))) ...
%!          + sum(logB(sub2ind([T 2], 1:T, z)));
%!     if lp > best
%!       best = lp;
%!       bestPath = z';
%!     end
%!   end
%!   assert(paths{n}, bestPath);
%!   assert(logp(n), best, -1e-10);
%! end
%!test
%! % Viterbi paths of data from well separated states follow the states.
%! g = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 6], 'covs', cat(3, 1, 1));
%! [Y, Z] = hmmsweep.sample(g, [100 40], 5);
%! paths = hmmsweep.decode(g, Y);
%! assert(mean(cat(1, paths{:}) == cat(1, Z{:})) >= 0.95);
%!test
%! % 'map': each step's state of highest posterior, and that path's joint
%! % log-probability, at most the Viterbi path's.
%! gamma = hmmsweep.posteriors(h, X);
%! [paths, logp] = hmmsweep.decode(h, X, 'method', 'map');
%! [~, logpViterbi] = hmmsweep.decode(h, X);
%! A = [0.7 0.3; 0.4 0.6];
%! S = {[1 0.3; 0.3 0.8], diag([0.6 0.7])};
%! mu = {[0 1], [1.5 -0.5]};
%! for n = 1:2
%!   [~, z] = max(gamma{n}, [], 2);
%!   assert(paths{n}, z);
%!   lp = log(0.25 + 0.5 * (z(1) == 2));
%!   for t = 1:numel(z)
%!     d = X{n}(t, :) - mu{z(t)};
%!     lp = lp - d * (S{z(t)} \ d') / 2 - log(det(2 * pi * S{z(t)})) / 2;
%!     if t > 1
%!       lp = lp + log(A(z(t - 1), z(t)));
%!     end
%!   end
%!   assert(logp(n), lp, -1e-10);
%! end
%! assert(all(logp <= logpViterbi + 1e-12));
%!error id=hmmsweep:decode:invalidOption hmmsweep.decode(h, X, 'method', 'posterior')
%!error id=hmmsweep:decode:invalidModel hmmsweep.decode(42, X)
%!error id=hmmsweep:decode:invalidData hmmsweep.decode(h, 'data')
%!demo
%! % The most probable state path of a sequence drawn from the model,
%! % against the states that drew it.
%! h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0; 3], ...
%!            'covs', cat(3, 1, 1));
%! [X, Z] = hmmsweep.sample(h, 200, 1);
%! paths = hmmsweep.decode(h, X);
%! fprintf('the path follows the drawing states on %.0f%% of the steps\n', 100 * mean(paths{1} == Z{1}));
%! plot(1:200, X{1}, '.', 1:200, 3 * (paths{1} - 1), '-');
%! legend('observation', 'mean of the decoded state');
