% pairsweep: expected log-likelihood bounds between two sets of Gaussian HMMs
%
% Module
%   pairsweep              - Expected log-likelihood bounds and update statistics between HMM sets.
%
% M-code
%   pairsweep_fallback     - Pure m-code version of the pairsweep module.
%
% Several cores or machines (the engines, cutting and jobs of both *_parallel
% functions are helpers of the hmmsweep package, in +hmmsweep/+internal)
%   pairsweep_parallel     - pairsweep split over several workers, bit-identical to one call.
