function r = record(h, form)
%RECORD The HMM record pairsweep reads, from the form hmmsweep.internal.hmm returns.
%   r = hmmsweep.internal.record(h, form) has fields A, prior and emit;
%   emit{k} holds centres (1-by-D), nin (D) and covars: the D variances
%   (the covariance's diagonal) for forms 'diag' and 'spherical', the
%   D-by-D matrix for 'full' and 'tied'. The prior and every row of A are
%   normalised to sum to 1, as the other users of hmmsweep.internal.hmm do:
%   pairsweep weighs them as probabilities.

emit = cell(1, h.K);
for k = 1:h.K
    S = h.covs(:, :, k);
    if any(strcmp(form, {'diag', 'spherical'}))
        S = reshape(diag(S), 1, h.D);
    end
    emit{k} = struct('centres', reshape(h.means(:, k), 1, h.D), 'covars', S, 'nin', h.D);
end
r = struct('A', bsxfun(@rdivide, h.A, sum(h.A, 2)), 'prior', h.prior / sum(h.prior), 'emit', {emit});
end
