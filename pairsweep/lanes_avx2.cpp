// The recursions on AVX2, four pairs per register, for processors that have
// it (chosen at run time). Elsewhere this file is empty.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fp_policy.h"
#include "lanes.h"

#if defined(HMMSWEEP_X86_64)
#include "lanes_avx2_begin.h"
#include "lane_kernels.h"

void pairsweep::lanes::backwardRecursionAvx2(const Buffers& g, std::int32_t K1, std::int32_t K2,
                                             std::int32_t T)
{
    backwardRecursion<F64x4>(g, K1, K2, T);
}

void pairsweep::lanes::forwardStepsAvx2(const Buffers& g, std::int32_t K1, std::int32_t K2,
                                        std::int32_t T)
{
    forwardSteps<F64x4>(g, K1, K2, T);
}

#include "lanes_avx2_end.h"
#endif
