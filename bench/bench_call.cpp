// One call of a module on one benchmark workload, for instruction counts
// under callgrind (make bench-instructions):
//
//   bench_call <module file> seqsweep|pairsweep <workload index>
//
// The lane kernels' path is the module file's own: <module>_scalar and
// <module>_sse2 are held to theirs. The workloads are those of workloads.h,
// in their order there.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mexhost.h"
#include "workloads.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_call <module file> seqsweep|pairsweep <workload index>\n");
        return 2;
    }
    const std::string kind = argv[2];
    const std::size_t index = static_cast<std::size_t>(std::atoi(argv[3]));
    std::vector<mexhost::Array> inputs;
    int nlhs = 4;
    if (kind == "seqsweep" && index < workloads::seqsweepWorkloads().size()) {
        inputs = workloads::seqsweepInputs(workloads::seqsweepWorkloads()[index]).arrays;
    } else if (kind == "pairsweep" && index < workloads::pairsweepWorkloads().size()) {
        inputs = workloads::pairsweepInputs(workloads::pairsweepWorkloads()[index]).arrays;
        nlhs = 6;
    } else {
        std::fprintf(stderr, "bench_call: no workload %s %s\n", argv[2], argv[3]);
        return 2;
    }
    const mexhost::Module module(argv[1]);
    const mexhost::CallResult r = module.call(nlhs, workloads::pointers(inputs));
    if (!r.ok) {
        std::fprintf(stderr, "bench_call: %s\n", r.message.c_str());
        return 1;
    }
    return 0;
}
