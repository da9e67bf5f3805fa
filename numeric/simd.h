// Which instruction set the lane kernels run on: the widest the processor
// and the build offer, asked once per loaded module (widestLanes). A build
// can be held to a narrower path at compile time only (HMMSWEEP_SIMD_LIMIT);
// nothing is read at run time but the processor's own flags. Host-free.
//
// The paths are tiers of lanes: one lane (the scalar kernels), two lanes
// (SSE2 on x86-64, NEON on AArch64) and four lanes (AVX2, x86-64 only).
#ifndef NUMERIC_SIMD_H
#define NUMERIC_SIMD_H

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#  define HMMSWEEP_X86_64 1
#  if defined(_MSC_VER) && !defined(__clang__)
#    include <immintrin.h>
#    include <intrin.h>
#  endif
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#  define HMMSWEEP_AARCH64 1
#endif

// Neon is the two-lane tier on AArch64: the same enumerator as Sse2, so the
// tiers, their caps and their test-only builds are the same on both.
enum class SimdPath { Scalar, Sse2, Avx2, Neon = Sse2 };

// The widest path this build can run on this processor. AArch64 always has
// NEON (in the base instruction set: nothing to ask). x86-64 always has
// SSE2. AVX2 needs the processor's flag and the operating system's saving of
// the 256-bit registers (both checked by __builtin_cpu_supports and by the
// XGETBV test below). mingw-w64 gcc does not align the stack to 32 bytes for
// spilled 256-bit values (Windows guarantees 16), so its builds stop at SSE2.
inline SimdPath detectSimdPath()
{
#if defined(HMMSWEEP_AARCH64)
    return SimdPath::Neon;
#elif !defined(HMMSWEEP_X86_64)
    return SimdPath::Scalar;
#elif defined(_WIN32) && defined(__GNUC__) && !defined(__clang__)
    return SimdPath::Sse2;
#elif defined(_MSC_VER) && !defined(__clang__)
    int regs[4];
    __cpuid(regs, 0);
    if (regs[0] < 7) return SimdPath::Sse2;
    __cpuid(regs, 1);
    const bool osxsave = (regs[2] & (1 << 27)) != 0, avx = (regs[2] & (1 << 28)) != 0;
    if (!osxsave || !avx || (_xgetbv(0) & 6) != 6) return SimdPath::Sse2;
    __cpuidex(regs, 7, 0);
    return (regs[1] & (1 << 5)) ? SimdPath::Avx2 : SimdPath::Sse2;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? SimdPath::Avx2 : SimdPath::Sse2;
#endif
}

// The widest path up to `limit` on this processor and build. Asks the
// processor each time: callers that need it often keep the answer.
inline SimdPath simdPathUpTo(SimdPath limit)
{
    const SimdPath best = detectSimdPath();
    return static_cast<int>(limit) < static_cast<int>(best) ? limit : best;
}

// The widest path a module file may take: 0 scalar, 1 two lanes (SSE2 or
// NEON), 2 AVX2 (no limit). Only test-only module files set it
// (seqsweep_scalar, pairsweep_sse2, seqsweep_neon on AArch64, ...), so that
// tests and benchmarks reach the narrower paths on any processor; a shipped
// module takes the widest one there is.
#ifndef HMMSWEEP_SIMD_LIMIT
#  define HMMSWEEP_SIMD_LIMIT 2
#endif
static_assert(HMMSWEEP_SIMD_LIMIT >= 0 && HMMSWEEP_SIMD_LIMIT <= 2, "HMMSWEEP_SIMD_LIMIT is 0, 1 or 2");

// Doubles per register on a path: how many sequences or pairs go side by side.
constexpr int lanesOnPath(SimdPath path)
{
    return path == SimdPath::Avx2 ? 4 : path == SimdPath::Sse2 ? 2 : 1;
}

// The most lanes of any path.
constexpr std::int32_t kMostLanes = lanesOnPath(SimdPath::Avx2);

// The most lanes the kernels of this module file run on this processor: 1,
// 2 or 4, asked once (a function-local static of the module file).
inline std::int32_t widestLanesHere()
{
    static const std::int32_t lanes =
        lanesOnPath(simdPathUpTo(static_cast<SimdPath>(HMMSWEEP_SIMD_LIMIT)));
    return lanes;
}

// The entry of `lanes` lanes (1, 2 or 4, at most widestLanesHere()) in a
// module's table of kernel paths, which lists them in that order.
template <class Path, std::size_t N>
const Path& pathWithLanes(const Path (&paths)[N], std::int32_t lanes)
{
    return paths[lanes >= 4 ? 2 : lanes >= 2 ? 1 : 0];
}

// Scratch a lane path may need beyond what the one-at-a-time path of the same
// call needs: lanes are a speed-up, so they never make a call fail for want
// of memory that the one-at-a-time path would have had.
constexpr std::int64_t kLaneBudgetBytes = std::int64_t{64} << 20;  // 64 MiB

// The widest of widest, widest/2, ..., 2 lanes whose extra scratch
// (extraBytes(lanes), beyond the one-at-a-time path's) stays within the
// budget; 1, the one-at-a-time path, if none does.
template <class ExtraBytes>
int lanesWithinBudget(int widest, ExtraBytes extraBytes)
{
    for (int lanes = widest; lanes > 1; lanes /= 2)
        if (extraBytes(lanes) <= kLaneBudgetBytes) return lanes;
    return 1;
}

#endif
