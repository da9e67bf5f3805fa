// The lane kernels on SSE2, two sequences per register (every x86-64
// processor has it). Elsewhere this file is empty.
#include <cmath>
#include <cstdint>

#include "fp_policy.h"
#include "lanes.h"

#if defined(HMMSWEEP_X86_64)
#include "lanes_sse2.h"
#include "lane_kernels.h"

void seqsweep::lanes::sweepSse2(const Problem& p, const Sequence* members, std::int32_t count,
                                double* scratch)
{
    sweep<F64x2>(p, members, count, scratch);
}

#endif
