// Shared fixtures of the C++ tests: module files, loaded once per test binary.
#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "mexhost.h"
#include "simd.h"

#ifndef HMMSWEEP_MODULE_SUFFIX
#  define HMMSWEEP_MODULE_SUFFIX ".mexa64"
#endif

namespace testing_support {

inline std::string moduleFile(const std::string& name)
{
    return std::string(HMMSWEEP_MODULE_DIR) + "/" + name + HMMSWEEP_MODULE_SUFFIX;
}

// The instruction-set paths of the lane kernels, as the test names give them:
// the two-lane tier by this target's instruction set (numeric/simd.h).
#if defined(HMMSWEEP_AARCH64)
constexpr const char* kTwoLanePathName = "neon";
#else
constexpr const char* kTwoLanePathName = "sse2";
#endif
inline const char* pathName(SimdPath p)
{
    return p == SimdPath::Scalar ? "scalar" : p == SimdPath::Sse2 ? kTwoLanePathName : "avx2";
}

const SimdPath kSimdPaths[] = {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2};

// The builds of each module with lane kernels (seqsweep, pairsweep): the
// shipped one, which takes the widest path the processor has, and the
// test-only ones held at compile time to a narrower path, <module>_scalar and
// <module>_sse2 (<module>_neon on AArch64; tests/CMakeLists.txt). The file of
// the build held to `limit`:
inline std::string buildFile(const std::string& module, SimdPath limit)
{
    return limit == SimdPath::Avx2 ? module : module + "_" + pathName(limit);
}

// The path both modules are held to when module() loads them: none (the
// shipped files), or for a whole run the one HMMSWEEP_TEST_SIMD_PATH names
// (sse2 or neon, scalar; the test process's own setting, the modules read
// none), or for a scope the one ForcedSimdPath chose.
inline SimdPath& simdPathLimit()
{
    static SimdPath current = [] {
        const char* named = std::getenv("HMMSWEEP_TEST_SIMD_PATH");
        if (!named || !*named) return SimdPath::Avx2;
        for (SimdPath p : kSimdPaths)
            if (std::string(named) == pathName(p)) return p;
        throw std::invalid_argument(std::string("HMMSWEEP_TEST_SIMD_PATH: no path named ") + named);
    }();
    return current;
}

// One loaded copy of a module for the whole test binary, as a host keeps it:
// arrayprobe, seqsweep or pairsweep (the build held to simdPathLimit()), a
// module's reference build (seqsweep_reference, pairsweep_reference) or a
// capped build by its file name (seqsweep_sse2, ...). Any other name is a
// mistake in the test, not a module to guess.
inline const mexhost::Module& module(const std::string& name)
{
    static const std::set<std::string> known = [] {
        std::set<std::string> names = {"arrayprobe"};
        for (const char* m : {"seqsweep", "pairsweep"}) {
            names.insert(std::string(m) + "_reference");
            for (SimdPath p : kSimdPaths) names.insert(buildFile(m, p));
        }
        return names;
    }();
    static std::map<std::string, std::unique_ptr<mexhost::Module>> loaded;
    if (known.count(name) == 0) throw std::invalid_argument("no module named " + name);
    const std::string file =
        name == "seqsweep" || name == "pairsweep" ? buildFile(name, simdPathLimit()) : name;
    std::unique_ptr<mexhost::Module>& m = loaded[file];
    if (!m) m = std::make_unique<mexhost::Module>(moduleFile(file));
    return *m;
}

// Makes module("seqsweep") and module("pairsweep") load the builds held to
// `wanted` during its lifetime (then restores the run's own), and tells which
// path those builds take on this processor.
class ForcedSimdPath {
public:
    explicit ForcedSimdPath(SimdPath wanted) : before_(simdPathLimit()) { simdPathLimit() = wanted; }
    ~ForcedSimdPath() { simdPathLimit() = before_; }
    ForcedSimdPath(const ForcedSimdPath&) = delete;
    ForcedSimdPath& operator=(const ForcedSimdPath&) = delete;
    static SimdPath taken() { return simdPathUpTo(simdPathLimit()); }

private:
    SimdPath before_;
};

}  // namespace testing_support

#endif
