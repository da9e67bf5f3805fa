// Shared fixtures of the C++ tests: module files, loaded once per test binary.
#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

#include <string>

#include "mexhost.h"

#ifndef HMMSWEEP_MODULE_SUFFIX
#  define HMMSWEEP_MODULE_SUFFIX ".mexa64"
#endif

namespace testing_support {

inline std::string moduleFile(const std::string& name)
{
    return std::string(HMMSWEEP_MODULE_DIR) + "/" + name + HMMSWEEP_MODULE_SUFFIX;
}

// One loaded copy of a module for the whole test binary, as a host keeps it.
inline const mexhost::Module& module(const std::string& name)
{
    static const mexhost::Module arrayprobe(moduleFile("arrayprobe"));
    if (name == "arrayprobe") return arrayprobe;
    static const mexhost::Module seqsweep(moduleFile("seqsweep"));
    if (name == "seqsweep") return seqsweep;
    static const mexhost::Module pairsweep(moduleFile("pairsweep"));
    return pairsweep;
}

}  // namespace testing_support

#endif
