// Shared fixtures of the C++ tests: module files, loaded once per test binary.
#ifndef TESTS_SUPPORT_H
#define TESTS_SUPPORT_H

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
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

}  // namespace testing_support

#endif
