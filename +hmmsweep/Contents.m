% hmmsweep: fit, use, compare and group Gaussian HMMs (call as hmmsweep.<name>)
% This list: help hmmsweep in MATLAB, help hmmsweep.Contents in Octave.
%
% Fitting and using a model
%   fit          - Fit of a Gaussian HMM by variational Bayes (or EM), choosing the number of states.
%   score        - Log-likelihood of sequences under a Gaussian HMM.
%   posteriors   - State posteriors of sequences under a Gaussian HMM.
%   decode       - Most probable state paths of sequences under a Gaussian HMM (Viterbi, or per step).
%   sample       - Draw sequences and their states from a Gaussian HMM.
%
% Groups of models
%   cluster      - Group fitted HMMs by variational hierarchical EM.
%
% Pictures
%   plot         - Pictures of a fitted HMM with its data, or of a clustering of HMMs.
%
% Batch jobs (a scheduler's job array, or any loop)
%   batch        - Write a folder of tasks that a batch scheduler, or any loop, runs.
%   task         - Run tasks of a batch folder that HMMSWEEP.BATCH wrote.
%   collect      - The outputs of a batch folder's tasks, once every task is complete.
%   slurm        - Write, and submit, the Slurm array job that runs a batch folder's tasks.
%
% Demos (each prints its report and saves its picture in the current folder)
%   demo_fit     - Fit a VB-HMM to data of a known 3-state HMM and show what it recovered.
%   demo_cluster - Cluster 20 HMMs from two groups into 2 and show the result.
%
% The modules underneath: seqsweep, pairsweep (help seqsweep, help pairsweep).
