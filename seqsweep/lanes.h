// The builds of the lane kernels (lane_kernels.h) for the instruction sets
// wider than one lane, each in its own file; lanes.cpp lists them with the
// one-lane build in the module's table of paths.
#ifndef SEQSWEEP_LANES_H
#define SEQSWEEP_LANES_H

#include <cstdint>

#include "kernels.h"
#include "simd.h"

namespace seqsweep {
namespace lanes {

#if defined(HMMSWEEP_X86_64)
void sweepSse2(const Problem& p, const Sequence* members, std::int32_t count, double* scratch);
void sweepAvx2(const Problem& p, const Sequence* members, std::int32_t count, double* scratch);
#endif
#if defined(HMMSWEEP_AARCH64)
void sweepNeon(const Problem& p, const Sequence* members, std::int32_t count, double* scratch);
#endif

}  // namespace lanes
}  // namespace seqsweep

#endif
