% seqsweep: forward-backward pass of a variational-Bayes HMM
%
% Module
%   seqsweep               - Forward-backward pass of a variational-Bayes HMM over sequences.
%
% M-code
%   seqsweep_fallback      - Pure m-code version of the seqsweep module.
%
% Several cores or machines (the engines, cutting and jobs of both *_parallel
% functions are helpers of the hmmsweep package, in +hmmsweep/+internal)
%   seqsweep_parallel      - seqsweep split over several workers, bit-identical to one call.
