% seqsweep: forward-backward pass of a variational-Bayes HMM
%
% Module
%   seqsweep          - Forward-backward pass of a variational-Bayes HMM over sequences.
%
% M-code
%   seqsweep_fallback - Pure m-code version of the seqsweep module.
