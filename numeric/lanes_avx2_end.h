// The end of the code compiled for AVX2 (lanes_avx2_begin.h).
#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#undef HMMSWEEP_LANE_OP
