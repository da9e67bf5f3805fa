% pairsweep: expected log-likelihood bounds between two sets of Gaussian HMMs
%
% Module
%   pairsweep          - Expected log-likelihood bounds and update statistics between HMM sets.
%
% M-code
%   pairsweep_fallback - Pure m-code version of the pairsweep module.
