// The recursions on SSE2, two pairs per register (every x86-64 processor
// has it). Elsewhere this file is empty.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fp_policy.h"
#include "lanes.h"

#if defined(HMMSWEEP_X86_64)
#include "lanes_sse2.h"
#include "lane_kernels.h"

void pairsweep::lanes::backwardRecursionSse2(const Buffers& g, std::int32_t K1, std::int32_t K2,
                                             std::int32_t T)
{
    backwardRecursion<F64x2>(g, K1, K2, T);
}

void pairsweep::lanes::forwardStepsSse2(const Buffers& g, std::int32_t K1, std::int32_t K2,
                                        std::int32_t T)
{
    forwardSteps<F64x2>(g, K1, K2, T);
}

#endif
