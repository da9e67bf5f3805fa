// The lane kernels on AVX2, four sequences per register, for processors
// that have it (chosen at run time). Elsewhere this file is empty.
#include <cmath>
#include <cstdint>

#include "fp_policy.h"
#include "lanes.h"

#if defined(HMMSWEEP_X86_64)
#include "lanes_avx2_begin.h"
#include "lane_kernels.h"

void seqsweep::lanes::sweepAvx2(const Problem& p, const Sequence* members, std::int32_t count,
                                double* scratch)
{
    sweep<F64x4>(p, members, count, scratch);
}

#include "lanes_avx2_end.h"
#endif
