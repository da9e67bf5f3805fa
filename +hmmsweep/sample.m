function [X, Z] = sample(model, lengths, seed)
%SAMPLE Draw sequences and their states from a Gaussian HMM.
%   [X, Z] = hmmsweep.sample(model, lengths) draws N = numel(lengths)
%   sequences: X{n} (lengths(n)-by-D) the observations, one per row, and
%   Z{n} (lengths(n)-by-1) the states that emitted them. The first state
%   is drawn from the prior, each next one from the row of A of the state
%   before, each observation from its state's Gaussian.
%   [X, Z] = hmmsweep.sample(model, lengths, seed) seeds the generator
%   with rng(seed) first (default seed 1): the same call gives the same
%   draws. The caller's random generator is left as it was.
%
%   Inputs
%     model    what hmmsweep.fit returns (its point estimates are used), a
%              model in that layout (prior, A, means K-by-D, covs
%              D-by-D-by-K, 1-by-D-by-K, D-by-D or 1-by-D: see
%              HMMSWEEP.SCORE), or an HMM record (fields A, prior,
%              emit{k}.centres/covars/nin); the prior and every row of A
%              are normalised to sum to 1
%     lengths  a vector of whole numbers of at least 1
%     seed     a whole number from 0 to 2^32 - 1
%
%   Outputs: X and Z are 1-by-N cells.
%
%   Errors: hmmsweep:sample:invalidModel, hmmsweep:sample:invalidLengths,
%   hmmsweep:sample:invalidSeed.
%
%   Example
%     h = struct('prior', [1 0], 'A', [0.95 0.05; 0.05 0.95], ...
%                'means', [0 0; 0 5], 'covs', eye(2));
%     [X, Z] = hmmsweep.sample(h, [100 80 120], 7);
%
%   See also HMMSWEEP.FIT, HMMSWEEP.SCORE.

if nargin < 2
    error('hmmsweep:sample:invalidLengths', 'sample: call as hmmsweep.sample(model, lengths, seed).');
end
if nargin < 3
    seed = 1;
end
h = hmmsweep.internal.hmm('sample', model);
if ~(isnumeric(lengths) && isreal(lengths) && ~issparse(lengths) && ~isempty(lengths) ...
     && isvector(lengths) && all(isfinite(lengths)) && all(lengths == round(lengths)) ...
     && all(lengths >= 1))
    error('hmmsweep:sample:invalidLengths', ...
          'sample: lengths must be a vector of whole numbers of at least 1.');
end
if ~(isnumeric(seed) && isreal(seed) && ~issparse(seed) && isscalar(seed) && isfinite(seed) ...
     && seed == round(seed) && seed >= 0 && seed < 2 ^ 32)
    error('hmmsweep:sample:invalidSeed', 'sample: seed must be a whole number from 0 to 2^32 - 1.');
end
lengths = double(reshape(lengths, 1, []));
if sum(lengths) > 2 ^ 31 - 1
    % Beyond what an array can index (and, beyond flintmax, what a double
    % counts exactly).
    error('hmmsweep:sample:invalidLengths', ...
          'sample: the lengths must add up to at most 2^31 - 1 = %d steps.', 2 ^ 31 - 1);
end
K = h.K;
D = h.D;
N = numel(lengths);
maxT = max(lengths);
% The thresholds of the first K-1 states of each categorical draw.
cumPrior = cumsum(h.prior / sum(h.prior));
cumA = cumsum(bsxfun(@rdivide, h.A, sum(h.A, 2)), 2);
cumPrior = cumPrior(1:K - 1);
cumA = cumA(:, 1:K - 1);
factors = zeros(D, D, K);
for k = 1:K
    S = h.covs(:, :, k);
    factors(:, :, k) = chol((S + S') / 2);
end

saved = rng();
rng(double(seed));
% States: longest sequences first, all running sequences at once per step.
[sorted, order] = sort(lengths, 'descend');
ends = accumarray(sorted(:), 1, [maxT 1]);
running = flipud(cumsum(flipud(ends)))';
% The states step by step, the running sequences of step t (the longest
% first) packed at start(t) + (1:running(t)): the draws of every step, and
% no maxT-by-N array.
start = [0, cumsum(running(1:end - 1))];
states = zeros(sum(lengths), 1);
states(1:N) = 1 + sum(bsxfun(@lt, cumPrior(:), rand(1, N)), 1);
for t = 2:maxT
    c = running(t);
    states(start(t) + (1:c)) = 1 + sum(bsxfun(@lt, cumA(states(start(t - 1) + (1:c)), :), rand(c, 1)), 2);
end
Z = cell(1, N);
for i = 1:N
    Z{order(i)} = states(start(1:sorted(i)) + i);
end
% Observations: mean plus the state's Cholesky factor times standard normals.
zAll = cat(1, Z{:});
noise = randn(numel(zAll), D);
rng(saved);
Xall = h.means(:, zAll)';
for k = 1:K
    at = zAll == k;
    Xall(at, :) = Xall(at, :) + noise(at, :) * factors(:, :, k);
end
X = mat2cell(Xall, lengths, D)';
end

%!shared h
%! h = struct('prior', [0.2 0.8], 'A', [0.7 0.3; 0.1 0.9], 'means', [-2 1; 3 0], ...
%!            'covs', cat(3, [1 0.5; 0.5 2], [0.5 0; 0 0.25]));
%!test
%! % Seeded draws: the same call gives the same draws and leaves the
%! % caller's generator as it was; the sizes follow the lengths.
%! lengths = [400 1 300 250 50];
%! rng(99);
%! [X, Z] = hmmsweep.sample(h, lengths, 21);
%! after = rand(1);
%! rng(99);
%! assert(rand(1), after);
%! [X2, Z2] = hmmsweep.sample(h, lengths, 21);
%! assert(isequal(X, X2) && isequal(Z, Z2));
%! assert(~isequal(hmmsweep.sample(h, lengths, 22), X));
%! assert(cellfun(@(x) size(x, 1), X), lengths);
%! assert(cellfun(@numel, Z), lengths);
%!test
%! % Transition frequencies within four standard errors of A.
%! [X, Z] = hmmsweep.sample(h, [400 1 300 250 50], 21);
%! counts = zeros(2);
%! for n = 1:numel(Z)
%!   z = Z{n};
%!   counts = counts + accumarray([z(1:end - 1) z(2:end)], 1, [2 2]);
%! end
%! rows = repmat(sum(counts, 2), 1, 2);
%! assert(all(all(abs(counts ./ rows - h.A) <= 4 * sqrt(h.A .* (1 - h.A) ./ rows))));
%!error id=hmmsweep:sample:invalidLengths hmmsweep.sample(h, [10 2.5])
%!error id=hmmsweep:sample:invalidLengths hmmsweep.sample(h, [10 0])
%!error id=hmmsweep:sample:invalidSeed hmmsweep.sample(h, 10, -1)
%!error id=hmmsweep:sample:invalidModel hmmsweep.sample(setfield(h, 'A', ones(2, 3)), 10, 1)
%!demo
%! % Three sequences from a 2-state HMM in 2-D, coloured by the state that
%! % drew each observation.
%! h = struct('prior', [1 0], 'A', [0.95 0.05; 0.05 0.95], ...
%!            'means', [0 0; 0 5], 'covs', eye(2));
%! [X, Z] = hmmsweep.sample(h, [100 80 120], 7);
%! x = cat(1, X{:});
%! z = cat(1, Z{:});
%! plot(x(z == 1, 1), x(z == 1, 2), 'o', x(z == 2, 1), x(z == 2, 2), 'x');
%! legend('state 1', 'state 2');
