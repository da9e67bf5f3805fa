function varargout = seqsweep_job(stacked, lengths, args)
%SEQSWEEP_JOB One chunk of SEQSWEEP_PARALLEL, run by a worker.
%   [stateLogLik, statePosteriors, transitionStats, sequenceLogLik] = ...
%       hmmsweep.internal.seqsweep_job(stacked, lengths, args)
%   cuts the stacked rows back into sequences of the given lengths, puts
%   them in input 1 of args (seqsweep's 13 inputs) and returns seqsweep's
%   four outputs; seqsweep's error is raised as it is. Workers run it
%   through HMMSWEEP.INTERNAL.JOB, which reports the error instead.

args{1} = mat2cell(stacked, lengths, size(stacked, 2));
varargout = cell(1, 4);
[varargout{:}] = seqsweep(args{:});
end
