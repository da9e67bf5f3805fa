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

// The instruction-set paths of the lane kernels, as the test names give them.
inline const char* pathName(SimdPath p)
{
    return p == SimdPath::Scalar ? "scalar" : p == SimdPath::Sse2 ? "sse2" : "avx2";
}

// The builds of seqsweep: the shipped one, which takes the widest path the
// processor has, and the test-only ones held at compile time to a narrower
// path (tests/CMakeLists.txt).
struct SeqsweepBuild {
    SimdPath limit;
    const char* file;
};
const SeqsweepBuild kSeqsweepBuilds[] = {
    {SimdPath::Scalar, "seqsweep_scalar"}, {SimdPath::Sse2, "seqsweep_sse2"}, {SimdPath::Avx2, "seqsweep"}};

inline const SeqsweepBuild* seqsweepBuildNamed(const std::string& file)
{
    for (const SeqsweepBuild& b : kSeqsweepBuilds)
        if (file == b.file) return &b;
    return nullptr;
}

// The build that module("seqsweep") loads: the shipped one, or for a whole
// run the one HMMSWEEP_TEST_SEQSWEEP names (the test process's own setting;
// the module reads none), or for a scope the one ForcedSimdPath chose.
inline const SeqsweepBuild*& seqsweepBuild()
{
    static const SeqsweepBuild* current = [] {
        const char* named = std::getenv("HMMSWEEP_TEST_SEQSWEEP");
        if (!named || !*named) return seqsweepBuildNamed("seqsweep");
        const SeqsweepBuild* b = seqsweepBuildNamed(named);
        if (!b) throw std::invalid_argument(std::string("HMMSWEEP_TEST_SEQSWEEP: no seqsweep build named ") + named);
        return b;
    }();
    return current;
}

// One loaded copy of a module for the whole test binary, as a host keeps it:
// arrayprobe, seqsweep (the build of seqsweepBuild()), pairsweep, a module's
// reference build (seqsweep_reference, pairsweep_reference) or a capped
// seqsweep build by its file name. Any other name is a mistake in the test,
// not a module to guess.
inline const mexhost::Module& module(const std::string& name)
{
    static const std::set<std::string> known = {"arrayprobe", "seqsweep", "pairsweep",
                                                "seqsweep_reference", "pairsweep_reference",
                                                "seqsweep_scalar", "seqsweep_sse2"};
    static std::map<std::string, std::unique_ptr<mexhost::Module>> loaded;
    if (known.count(name) == 0) throw std::invalid_argument("no module named " + name);
    const std::string file = name == "seqsweep" ? seqsweepBuild()->file : name;
    std::unique_ptr<mexhost::Module>& m = loaded[file];
    if (!m) m = std::make_unique<mexhost::Module>(moduleFile(file));
    return *m;
}

// Makes module("seqsweep") load the build held to `wanted` during its
// lifetime (then restores the run's own), and tells which path that build
// takes on this processor.
class ForcedSimdPath {
public:
    explicit ForcedSimdPath(SimdPath wanted) : before_(seqsweepBuild())
    {
        for (const SeqsweepBuild& b : kSeqsweepBuilds)
            if (b.limit == wanted) seqsweepBuild() = &b;
    }
    ~ForcedSimdPath() { seqsweepBuild() = before_; }
    ForcedSimdPath(const ForcedSimdPath&) = delete;
    ForcedSimdPath& operator=(const ForcedSimdPath&) = delete;
    static SimdPath taken() { return simdPathUpTo(seqsweepBuild()->limit); }

private:
    const SeqsweepBuild* before_;
};

const SimdPath kSimdPaths[] = {SimdPath::Scalar, SimdPath::Sse2, SimdPath::Avx2};

}  // namespace testing_support

#endif
