// One call of a module on one benchmark workload, for instruction counts
// under callgrind (make bench-instructions) or under qemu-aarch64 with the
// counting plugin bench/qemu_insn_count.c (make bench-instructions-arm64):
//
//   bench_call <module file> seqsweep|pairsweep <workload index>
//
// or the module alone on the inputs an m-code benchmark wrote to a file,
// called over and over in our host (the kernel's own time beside what the
// same call costs in Octave):
//
//   bench_call <module file> --inputs <file> <outputs> <rounds> <calls>
//
// prints one line per round: the milliseconds per call of `calls` calls and
// the minor page faults per call.
// The file holds the inputs in order, each as an int32 kind (0 a double
// array, 1 a 1-by-n cell, 2 a 1-by-1 struct), then for an array an int32
// ndims, its int32 dims and its doubles (column-major), for a cell an int32
// count and its values, for a struct an int32 field count and per field an
// int32 name length, the name and its value (bench/bench_inputs.m writes it).
//
// The lane kernels' path is the module file's own: <module>_scalar and
// <module>_sse2 are held to theirs. The workloads are those of workloads.h,
// in their order there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "mexhost.h"
#include "workloads.h"

// Called just before and just after the module's call: the marks between
// which the emulator's plugin counts, as callgrind counts inside mexFunction.
// It does nothing, but is never inlined or left out.
extern "C" __attribute__((noinline)) void bench_call_mark() { __asm__ volatile("" ::: "memory"); }

namespace {

bool readInt(std::FILE* f, std::int32_t& v) { return std::fread(&v, sizeof v, 1, f) == 1; }

mexhost::Array readArray(std::FILE* f)
{
    std::int32_t ndims = 0;
    if (!readInt(f, ndims) || ndims < 2 || ndims > 8) return nullptr;
    std::vector<std::int32_t> dims(static_cast<std::size_t>(ndims));
    std::size_t count = 1;
    for (std::int32_t& d : dims) {
        if (!readInt(f, d) || d < 0) return nullptr;
        count *= static_cast<std::size_t>(d);
    }
    std::vector<double> values(count);
    if (std::fread(values.data(), sizeof(double), count, f) != count) return nullptr;
    return mexhost::array(dims, values);
}

// One value: an array, a cell of values or a 1-by-1 struct of them.
mexhost::Array readValue(std::FILE* f, int depth)
{
    std::int32_t kind = 0, n = 0;
    if (depth > 8 || !readInt(f, kind)) return nullptr;
    if (kind == 0) return readArray(f);
    if (!readInt(f, n) || n < 0) return nullptr;
    if (kind == 1) {
        mexhost::Array c = mexhost::cell(1, n);
        for (std::int32_t i = 0; i < n; ++i) {
            mexhost::Array e = readValue(f, depth + 1);
            if (!e) return nullptr;
            mexhost::setCell(c.get(), i, std::move(e));
        }
        return c;
    }
    if (kind != 2) return nullptr;
    std::vector<std::string> names;
    std::vector<mexhost::Array> fields;
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t length = 0;
        if (!readInt(f, length) || length <= 0 || length > 63) return nullptr;
        std::string name(static_cast<std::size_t>(length), ' ');
        if (std::fread(&name[0], 1, name.size(), f) != name.size()) return nullptr;
        names.push_back(name);
        fields.push_back(readValue(f, depth + 1));
        if (!fields.back()) return nullptr;
    }
    mexhost::Array s = mexhost::structArray(1, 1, names);
    for (std::size_t i = 0; i < names.size(); ++i)
        mexhost::setField(s.get(), 0, names[i].c_str(), std::move(fields[i]));
    return s;
}

bool readInputs(const char* file, std::vector<mexhost::Array>& inputs)
{
    std::FILE* f = std::fopen(file, "rb");
    if (!f) return false;
    bool ok = true;
    for (int c = std::fgetc(f); ok && c != EOF; c = std::fgetc(f)) {
        std::ungetc(c, f);
        inputs.push_back(readValue(f, 0));
        ok = inputs.back() != nullptr;
    }
    std::fclose(f);
    return ok && !inputs.empty();
}

// Minor page faults of this process so far (-1 where unknown).
long minorFaults()
{
#if defined(__unix__) || defined(__APPLE__)
    rusage u{};
    return getrusage(RUSAGE_SELF, &u) == 0 ? u.ru_minflt : -1;
#else
    return -1;
#endif
}

// Rounds of repeated calls, each call's outputs released before the next,
// as a loop in Octave that keeps no outputs would.
int timeCalls(const mexhost::Module& module, const char* file, int nlhs, int rounds, int calls)
{
    std::vector<mexhost::Array> inputs;
    if (!readInputs(file, inputs)) {
        std::fprintf(stderr, "bench_call: cannot read inputs from %s\n", file);
        return 2;
    }
    const std::vector<const mxArray*> in = workloads::pointers(inputs);
    const mexhost::CallResult first = module.call(nlhs, in);
    if (!first.ok) {
        std::fprintf(stderr, "bench_call: %s\n", first.message.c_str());
        return 1;
    }
    for (int r = 0; r < rounds; ++r) {
        const long faults = minorFaults();
        const auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < calls; ++c) {
            const mexhost::CallResult res = module.call(nlhs, in);
            if (!res.ok) return 1;
        }
        const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
        std::printf("%.6f %.1f\n", ms.count() / calls, static_cast<double>(minorFaults() - faults) / calls);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 7 && std::string(argv[2]) == "--inputs") {
        const mexhost::Module module(argv[1]);
        return timeCalls(module, argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
    }
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: bench_call <module file> seqsweep|pairsweep <workload index>\n"
                     "       bench_call <module file> --inputs <file> <outputs> <rounds> <calls>\n");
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
