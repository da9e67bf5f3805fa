function args = seq_args(K, D, lengths, maxT)
%SEQ_ARGS The 13 inputs of a seqsweep call on random sequences and parameters.
%   args = seq_args(K, D, lengths, maxT) draws, from the current random
%   generator, one D-column sequence of each length and parameters of K
%   states (positive definite scale matrices, weights that need not sum
%   to 1), maxT the longest length the call allows.

N = numel(lengths);
x = cell(1, N);
for n = 1:N
    x{n} = randn(lengths(n), D);
end
W = zeros(D, D, K);
for k = 1:K
    R = randn(D);
    W(:, :, k) = R * R' + eye(D);
end
A = rand(K) + eye(K);
args = {x, K, N, D, maxT, randn(D, K), W, 2 + rand(K, 1), 1 + rand(K, 1), randn(1, K), ...
        D / 2 * log(2 * pi), rand(1, K), A ./ repmat(sum(A, 2), 1, K)};
end
