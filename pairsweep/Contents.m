% pairsweep: expected log-likelihood bounds between two sets of Gaussian HMMs
%
% Module
%   pairsweep              - Expected log-likelihood bounds and update statistics between HMM sets.
%
% M-code
%   pairsweep_fallback     - Pure m-code version of the pairsweep module.
%
% Several cores or machines (the engines are in the seqsweep folder)
%   pairsweep_parallel     - pairsweep split over several workers, bit-identical to one call.
%   hmmsweep_pairsweep_job - One chunk of PAIRSWEEP_PARALLEL, run by a worker.
