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

// One loaded copy of a module for the whole test binary, as a host keeps it:
// arrayprobe, seqsweep, pairsweep, or a module's reference build
// (seqsweep_reference, pairsweep_reference). Any other name is a mistake in
// the test, not a module to guess.
inline const mexhost::Module& module(const std::string& name)
{
    static const std::set<std::string> known = {"arrayprobe", "seqsweep", "pairsweep",
                                                "seqsweep_reference", "pairsweep_reference"};
    static std::map<std::string, std::unique_ptr<mexhost::Module>> loaded;
    if (known.count(name) == 0) throw std::invalid_argument("no module named " + name);
    std::unique_ptr<mexhost::Module>& m = loaded[name];
    if (!m) m = std::make_unique<mexhost::Module>(moduleFile(name));
    return *m;
}

// The instruction-set paths of the lane kernels, as HMMSWEEP_SIMD names them.
inline const char* pathName(SimdPath p)
{
    return p == SimdPath::Scalar ? "scalar" : p == SimdPath::Sse2 ? "sse2" : "avx2";
}

// Sets HMMSWEEP_SIMD for the module calls made during its lifetime (then
// restores what the process had), and tells which path those calls take on
// this processor and build.
class ForcedSimdPath {
public:
    explicit ForcedSimdPath(SimdPath wanted)
    {
        const char* before = std::getenv("HMMSWEEP_SIMD");
        before_ = before ? before : "";
        set(pathName(wanted));
    }
    ~ForcedSimdPath() { set(before_.c_str()); }
    ForcedSimdPath(const ForcedSimdPath&) = delete;
    ForcedSimdPath& operator=(const ForcedSimdPath&) = delete;
    static SimdPath taken() { return simdPathForCall(); }

private:
    static void set(const char* value)
    {
#if defined(_WIN32)
        _putenv_s("HMMSWEEP_SIMD", value);
#else
        if (*value) setenv("HMMSWEEP_SIMD", value, 1);
        else unsetenv("HMMSWEEP_SIMD");
#endif
    }
    std::string before_;
};

const SimdPath kSimdPaths[] = {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2};

}  // namespace testing_support

#endif
