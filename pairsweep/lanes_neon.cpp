// The recursions on NEON, two pairs per register (every AArch64 processor
// has it). Elsewhere this file is empty.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fp_policy.h"
#include "lanes.h"

#if defined(HMMSWEEP_AARCH64)
#include "lanes_neon.h"
#include "lane_kernels.h"

void pairsweep::lanes::backwardRecursionNeon(const Buffers& g, std::int32_t K1, std::int32_t K2,
                                             std::int32_t T)
{
    backwardRecursion<F64x2>(g, K1, K2, T);
}

void pairsweep::lanes::forwardStepsNeon(const Buffers& g, std::int32_t K1, std::int32_t K2,
                                        std::int32_t T)
{
    forwardSteps<F64x2>(g, K1, K2, T);
}

#endif
