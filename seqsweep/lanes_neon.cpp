// The lane kernels on NEON, two sequences per register (every AArch64
// processor has it). Elsewhere this file is empty.
#include <cmath>
#include <cstdint>

#include "fp_policy.h"
#include "lanes.h"

#if defined(HMMSWEEP_AARCH64)
#include "lanes_neon.h"
#include "lane_kernels.h"

void seqsweep::lanes::sweepNeon(const Problem& p, const Sequence* members, std::int32_t count,
                                double* scratch)
{
    sweep<F64x2>(p, members, count, scratch);
}

#endif
