% hmmsweep: fit, compare and cluster Gaussian HMMs
% Version 0.1.0 18-Dec-2026
%
% The users' functions are in the hmmsweep namespace (help hmmsweep in
% MATLAB, help hmmsweep.Contents in Octave):
%   hmmsweep.fit, score, posteriors, decode, sample, cluster, plot,
%   batch, task, collect, slurm, and the demos hmmsweep.demo_fit and
%   hmmsweep.demo_cluster.
%
% The compiled modules and their companions (help seqsweep, help pairsweep):
%   seqsweep           - Forward-backward pass of a variational-Bayes HMM over sequences.
%   pairsweep          - Expected log-likelihood bounds and update statistics between HMM sets.
%   seqsweep_parallel  - seqsweep split over several workers, bit-identical to one call.
%   pairsweep_parallel - pairsweep split over several workers, bit-identical to one call.
%   seqsweep_fallback  - Pure m-code version of the seqsweep module.
%   pairsweep_fallback - Pure m-code version of the pairsweep module.
%
% Set-up
%   build_modules      - Compile seqsweep and pairsweep for the running host.
