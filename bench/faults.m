function n = faults()
%FAULTS Minor page faults of this process so far (Octave's getrusage; NaN elsewhere).
n = NaN;
if exist('OCTAVE_VERSION', 'builtin')
    u = getrusage();
    n = u.minflt;
end
end
