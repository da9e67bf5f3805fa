function [twice, negated] = batch_probe(x, log)
%BATCH_PROBE A task function of test_batch that counts its calls.
%   [twice, negated] = batch_probe(x, log) appends x to the file log and
%   returns 2*x and -x; a negative x raises batch_probe:negative.
fid = fopen(log, 'a');
fprintf(fid, '%g\n', x);
fclose(fid);
if x < 0
    error('batch_probe:negative', 'input %g is negative (100%% sure)', x);
end
twice = 2 * x;
negated = -x;
end
