function args = pair_args(K1s, K2s, D, T, divisor, full, bounds)
%PAIR_ARGS The inputs of a pairsweep call on random HMM sets (RANDOM_HMMS).
%   args = pair_args(K1s, K2s, D, T, divisor, full) is {hmms1, hmms2, T,
%   divisor, maxK1, maxK2}, the sets with the state counts K1s and K2s
%   (set 1 with full covariances when full), maxK1 and maxK2 their most
%   states (at least 1); with full, also inputs 7 and 8: random
%   log-determinants and positive definite inverse covariances of set 2.
%   pair_args(..., bounds) takes maxK1 and maxK2 from bounds.

if nargin < 7
    bounds = [max([K1s 1]), max([K2s 1])];
end
args = {random_hmms(K1s, D, full), random_hmms(K2s, D, false), T, divisor, bounds(1), bounds(2)};
if full
    logDets = cell(1, numel(K2s));
    invCovs = cell(1, numel(K2s));
    for j = 1:numel(K2s)
        logDets{j} = randn(1, K2s(j));
        invCovs{j} = zeros(D, D, K2s(j));
        for b = 1:K2s(j)
            R = randn(D);
            invCovs{j}(:, :, b) = R * R' + eye(D);
        end
    end
    args = [args, {logDets, invCovs}];
end
end
