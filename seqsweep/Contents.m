% seqsweep: forward-backward pass of a variational-Bayes HMM
%
% Module
%   seqsweep               - Forward-backward pass of a variational-Bayes HMM over sequences.
%
% M-code
%   seqsweep_fallback      - Pure m-code version of the seqsweep module.
%
% Several cores or machines (also for pairsweep_parallel)
%   seqsweep_parallel      - seqsweep split over several workers, bit-identical to one call.
%   hmmsweep_engine        - The parallel engine named by the first input of the *_parallel calls.
%   hmmsweep_failure       - What a failed job of the *_parallel functions reported.
%   hmmsweep_cut           - Cut items into contiguous chunks of even work.
%   hmmsweep_map           - Run one worker call per job on the engine; results in job order.
%   hmmsweep_phases        - Where the time of the last split call went.
%   hmmsweep_seqsweep_job  - One chunk of SEQSWEEP_PARALLEL, run by a worker.
