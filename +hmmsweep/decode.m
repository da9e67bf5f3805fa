function [paths, logp] = decode(model, X)
%DECODE Most probable state paths of sequences under a Gaussian HMM (Viterbi).
%   [paths, logp] = hmmsweep.decode(model, X) returns a 1-by-N cell:
%   paths{n} (T_n-by-1) is the state path z that maximises p(x_n, z), and
%   logp (1-by-N) that maximum, ln p(x_n, paths{n}), the joint
%   log-probability of the sequence and its path. The Viterbi recursion
%   runs in the log domain, over all states and sequences at once, one
%   step of time after the other; ties go to the lowest state. The
%   emission log-densities come from one seqsweep call.
%
%   Inputs
%     model  what hmmsweep.fit returns (its point estimates are used), or
%            an HMM record (fields A, prior, emit{k}.centres/covars/nin);
%            the prior and every row of A are normalised to sum to 1
%     X      a cell of T_n-by-D real double matrices (D the model's; at
%            least one row each, no NaN or Inf), or one such matrix
%
%   Errors: hmmsweep:decode:invalidModel, hmmsweep:decode:invalidData.
%
%   Example
%     h = struct('prior', [0.5 0.5], 'A', [0.9 0.1; 0.1 0.9], 'means', [0 3], ...
%                'covs', cat(3, 1, 1));
%     [X, Z] = hmmsweep.sample(h, 200, 1);
%     paths = hmmsweep.decode(h, X);
%     mean(paths{1} == Z{1})        % most steps agree
%
%   See also HMMSWEEP.POSTERIORS, HMMSWEEP.SCORE, HMMSWEEP.FIT.

if nargin < 2
    error('hmmsweep:decode:invalidData', 'decode: call as hmmsweep.decode(model, X).');
end
h = hmmsweep.internal.hmm('decode', model);
[X, lengths] = hmmsweep.internal.sequences('decode', X, h.D);
L = hmmsweep.internal.sweep(h, X, lengths);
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
