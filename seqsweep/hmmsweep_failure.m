function text = hmmsweep_failure(r)
%HMMSWEEP_FAILURE What a failed job of the *_parallel functions reported.
%   text = hmmsweep_failure(r) is the message of a job result
%   {false, identifier, message}, or 'no result' for anything else that is
%   not a successful result (a worker that did not return one).

text = 'no result';
if iscell(r) && numel(r) == 3 && ischar(r{3})
    text = r{3};
end
end
