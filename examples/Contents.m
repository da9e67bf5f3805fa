% hmmsweep examples: VB-HMM fitting with seqsweep, HMM clustering with pairsweep
%
% Demos
%   run_demos             - Run both demos with the built modules and check their images.
%   vbhmm_demo            - Fit a VB-HMM with seqsweep and show what it recovered.
%   hmmcluster_demo       - Cluster 20 HMMs into 2 with hmmsweep.cluster and show the result.
%
% Experiments (the demos' computations, without printing)
%   vbhmm_experiment      - Sample from a known 3-state HMM and fit a VB-HMM to it.
%   hmmcluster_experiment - Cluster 20 HMMs from two groups, both covariance forms.
%
% Figures
%   demo_figure           - An invisible figure that can be printed without a display.
%   demo_save_png         - Print a figure to a PNG file, close it and check the file.
