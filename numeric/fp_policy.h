// The floating-point policy of every numeric source: no contraction of a*b + c
// into a fused multiply-add, so that each result is rounded in the order the
// source writes. The build flags say it too (-ffp-contract=off, /fp:precise);
// this header says it where a compiler takes it from the source, and every
// file that computes includes it first.
#ifndef NUMERIC_FP_POLICY_H
#define NUMERIC_FP_POLICY_H

// HMMSWEEP_CONTRACTION_CONTROL is set only for the control object of the
// fused multiply-add check, which must show what contraction would emit.
#if defined(HMMSWEEP_CONTRACTION_CONTROL)
#elif defined(_MSC_VER) && !defined(__clang__)
// MSVC before Visual Studio 2022 contracts by default even under /fp:precise.
#  pragma fp_contract(off)
#elif defined(__clang__)
// clang contracts within a statement by default on some targets (AArch64).
#  pragma STDC FP_CONTRACT OFF
#endif

#if defined(__FAST_MATH__)
#  error "the numeric sources must not be built with -ffast-math: it reorders their sums"
#endif

#endif
