// One call of a module on one benchmark workload, for instruction counts
// under callgrind (make bench-instructions) or under qemu-aarch64 with the
// counting plugin bench/qemu_insn_count.c (make bench-instructions-arm64):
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

// Called just before and just after the module's call: the marks between
// which the emulator's plugin counts, as callgrind counts inside mexFunction.
// It does nothing, but is never inlined or left out.
extern "C" __attribute__((noinline)) void bench_call_mark() { __asm__ volatile("" ::: "memory"); }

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
    const std::vector<const mxArray*> in = workloads::pointers(inputs);
    bench_call_mark();
    const mexhost::CallResult r = module.call(nlhs, in);
    bench_call_mark();
    if (!r.ok) {
        std::fprintf(stderr, "bench_call: %s\n", r.message.c_str());
        return 1;
    }
    return 0;
}
