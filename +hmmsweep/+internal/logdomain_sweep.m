function [ll, bands] = logdomain_sweep(caller, h, bands)
%LOGDOMAIN_SWEEP Sequences whose scaled recursion failed, redone in the log domain.
%   [ll, bands] = hmmsweep.internal.logdomain_sweep(caller, h, bands)
%   takes the bands of hmmsweep.internal.sweep for the Gaussian HMM h
%   (each with emission log-densities L and state posteriors G,
%   K-by-Nb-by-maxTb; the sequence log-likelihoods ll, 1-by-Nb; their
%   lengths and numbers in the caller's data, index) and returns ll
%   (1-by-N, in the caller's order) and the bands, with every sequence
%   whose log-likelihood is not finite, or (with two outputs) whose
%   posteriors are not, redone by the forward-backward recursion on
%   logarithms:
%     ln alpha_1(k) = ln pi_k + L_1(k),
%     ln alpha_t(k) = lse_i(ln alpha_{t-1}(i) + ln A(i, k)) + L_t(k),
%     ln beta_T(k) = 0,
%     ln beta_t(k) = lse_j(ln A(k, j) + L_{t+1}(j) + ln beta_{t+1}(j)),
%     ll = lse_k ln alpha_T(k), gamma_t(k) = alpha_t(k) beta_t(k) / (sum of
%     them over k, which is exp(ll) at every step),
%   lse the log of a sum of exponentials, taken about its largest term.
%   The scaled recursion divides by the sum of the forward weights at each
%   step: when a zero of A leaves reachable only states whose weights have
%   underflowed to 0 (observations far from the model), that sum is 0 and
%   ll comes out -Inf or NaN; the logarithms keep those weights. A
%   sequence whose log-likelihood is still not finite (an emission
%   log-density that overflows, observations some 1e154 standard
%   deviations from every state) keeps ll = -Inf, the log-likelihood
%   rounded to double, when only ll is asked for; with the posteriors,
%   which cannot be told apart then, it raises
%   hmmsweep:<caller>:invalidData.

index = [bands.index];
ll = zeros(1, numel(index));
ll(index) = [bands.ll];
withG = nargout > 1;
if ~withG && all(isfinite(ll))
    return;
end
for b = 1:numel(bands)
    bad = ~isfinite(bands(b).ll);
    if withG
        % Steps beyond a sequence's length are 0 in seqsweep's output; the
        % posteriors lie in [0, 1], so a sequence's sum is finite when all are.
        bad = bad | reshape(~isfinite(sum(sum(bands(b).G, 1), 3)), 1, []);
    end
    if any(bad)
        [ll(bands(b).index), bands(b).G] = redo(caller, h, bands(b), bad, withG);
    end
end
end

function [ll, G] = redo(caller, h, band, bad, withG)
% The sequences bad of one band on logarithms (above).
L = band.L;
G = band.G;
ll = band.ll;
lengths = band.lengths;
K = size(L, 1);
logPrior = log(h.prior(:) / sum(h.prior));
logA = log(bsxfun(@rdivide, h.A, sum(h.A, 2)));
for n = find(bad)
    T = lengths(n);
    Ln = reshape(L(:, n, 1:T), K, T);
    la = zeros(K, T);
    la(:, 1) = logPrior + Ln(:, 1);
    for t = 2:T
        la(:, t) = lse(bsxfun(@plus, la(:, t - 1), logA), 1)' + Ln(:, t);
    end
    ll(n) = lse(la(:, T), 1);
    if ll(n) == -Inf && ~withG
        % Below -realmax: an emission log-density overflowed (observations
        % some 1e154 standard deviations from every state); -Inf is the
        % log-likelihood rounded to double.
        continue;
    end
    if ~isfinite(ll(n))
        error(['hmmsweep:' caller ':invalidData'], ['%s: sequence %d: its log-likelihood is not ' ...
              'finite even in the log domain: observations too far from every state for ' ...
              'double precision.'], caller, band.index(n));
    end
    if withG
        lb = zeros(K, T);
        for t = T - 1:-1:1
            lb(:, t) = lse(bsxfun(@plus, logA, (Ln(:, t + 1) + lb(:, t + 1))'), 2);
        end
        % Every step's sum over the states is ll: divided by its own, each
        % step's posteriors sum to 1 to rounding even when |ll| is large.
        w = la + lb;
        G(:, n, 1:T) = reshape(exp(bsxfun(@minus, w, lse(w, 1))), K, 1, T);
    end
end
end

function s = lse(M, dim)
% ln sum exp(M) along dim, about the largest term; -Inf where every term is.
top = max(M, [], dim);
top(~isfinite(top)) = 0;
s = top + log(sum(exp(bsxfun(@minus, M, top)), dim));
end
