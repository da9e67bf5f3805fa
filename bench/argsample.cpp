// Preloaded into a sampling run of bench_modules: records, between
// argsample_begin() and argsample_end(), a uniform sample of the arguments
// with which anything in the process calls exp and log, so that the floor
// times libm on the modules' own arguments. Passes every call on to libm.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>

namespace {

constexpr int kSample = 4096;

struct Reservoir {
    double values[kSample];
    std::uint64_t seen = 0;
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    void add(double x)
    {
        if (seen < kSample) {
            values[seen++] = x;
            return;
        }
        ++seen;
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const std::uint64_t slot = (state >> 11) % seen;
        if (slot < kSample) values[slot] = x;
    }
};

bool g_on = false;
Reservoir g_exp, g_log;

using Fn = double (*)(double);
Fn real(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) double exp(double x)
{
    static const Fn f = real("exp");
    if (g_on) g_exp.add(x);
    return f(x);
}

extern "C" __attribute__((visibility("default"))) double log(double x)
{
    static const Fn f = real("log");
    if (g_on) g_log.add(x);
    return f(x);
}

extern "C" __attribute__((visibility("default"))) void argsample_begin()
{
    g_exp = Reservoir{};
    g_log = Reservoir{};
    g_on = true;
}

// Writes the exp sample, then the log sample, each as a count and doubles.
extern "C" __attribute__((visibility("default"))) int argsample_end(const char* path)
{
    g_on = false;
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    for (const Reservoir* r : {&g_exp, &g_log}) {
        const std::uint64_t n = r->seen < kSample ? r->seen : kSample;
        std::fwrite(&n, sizeof n, 1, f);
        std::fwrite(r->values, sizeof(double), n, f);
    }
    return std::fclose(f) == 0;
}
