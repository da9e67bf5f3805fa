// The module's table of kernel paths, one lane, two, four, in that order
// (pathWithLanes, numeric/simd.h): the lane kernels built for one lane (here,
// the scalar kernels) and for each wider instruction set this build has
// (lanes_*.cpp). The widest the processor runs is chosen once.
#include "lanes.h"

#include "fp_policy.h"
#include "lane_kernels.h"
#include "simd.h"

namespace {

const seqsweep::Path kPaths[] = {
    {sweep<F64x1>},
#if defined(HMMSWEEP_X86_64)
    {seqsweep::lanes::sweepSse2},
    {seqsweep::lanes::sweepAvx2},
#endif
#if defined(HMMSWEEP_AARCH64)
    {seqsweep::lanes::sweepNeon},
#endif
};

}  // namespace

std::int32_t seqsweep::widestLanes() { return widestLanesHere(); }

const seqsweep::Path& seqsweep::pathWith(std::int32_t lanes) { return pathWithLanes(kPaths, lanes); }
