function ok = check_parallel_cluster(codeDir, moduleDir)
%CHECK_PARALLEL_CLUSTER The split calls on a server of Octave's parallel package.
%   ok = check_parallel_cluster(codeDir, moduleDir) connects, without TLS,
%   to the octave-pserver that listens on this machine, twice ('localhost'
%   and '127.0.0.1': a server takes one connection per host name, so this
%   is a cluster of two sessions), puts codeDir and moduleDir on the
%   sessions' path and runs CHECK_PARALLEL over the connections, with one
%   job per session at a time and more chunks than sessions. Then, with
%   the modules off the sessions' path, a split call must still give the
%   outputs of one call: every chunk fails on its session and is rerun
%   here, with a warning. Only for a server that nothing else can reach.

pkg('load', 'parallel');
conns = pconnect({'localhost', '127.0.0.1'}, struct('use_tls', false));
cleanup = onCleanup(@() sclose(conns));
network_set(conns, 'nlocaljobs', 1);
reval(sprintf('addpath(''%s''); addpath(''%s'');', codeDir, moduleDir), conns);
ok = check_parallel(struct('connections', conns, 'chunks', 5));

reval(sprintf('rmpath(''%s'');', moduleDir), conns);
x = {randn(20, 2), randn(30, 2), randn(25, 2)};
args = {x, 2, 3, 2, 30, randn(2, 2), cat(3, eye(2), eye(2)), [3; 3], [2; 2], [0 0], 1, ...
        [0.5 0.5], [0.9 0.1; 0.2 0.8]};
whole = cell(1, 4);
split = cell(1, 4);
[whole{:}] = seqsweep(args{:});
lastwarn('');
[split{:}] = seqsweep_parallel(struct('connections', conns, 'threshold', 0), args{:});
[text, id] = lastwarn();
rerun = strcmp(id, 'seqsweep_parallel:worker') && isequal(whole, split);
if ~rerun
    fprintf('FAIL chunks that failed on their worker: warning "%s", outputs equal %d\n', ...
            text, isequal(whole, split));
end
fprintf('%d passed, %d failed\n', double(rerun), double(~rerun));
ok = ok && rerun;
end
