// The timed loops of the floor (bench_modules), written once over a lane
// type V as the modules' lane kernels are (arrays/lanes_sse2.h,
// arrays/lanes_avx2_begin.h) and compiled once per instruction set:
// floor.cpp for one and two lanes, floor_avx2.cpp for four. Internal
// linkage, so the builds never meet at link time. Standard headers must be
// included before this file.
//
// Each loop keeps eight independent running sums, more than the adder's
// latency times its ports on the machines we time on, so that it runs at the
// processor's rate for these operations rather than at the latency of one
// chain; its operands come from a window small enough for the first-level
// cache.
#ifndef BENCH_FLOOR_LOOPS_H
#define BENCH_FLOOR_LOOPS_H

namespace {

// `ops` multiply-adds of V::kLanes values each: sum += x * y on consecutive
// blocks of the window (window doubles, a power of two and a multiple of
// 8 * V::kLanes).
template <class V>
double multiplyAddsOf(const double* x, const double* y, std::size_t window, std::int64_t ops)
{
    using R = typename V::R;
    constexpr std::size_t W = V::kLanes;
    const std::size_t mask = window - 1;
    R m0 = V::set1(0.0), m1 = m0, m2 = m0, m3 = m0, m4 = m0, m5 = m0, m6 = m0, m7 = m0;
    std::size_t e = 0;
    std::int64_t i = 0;
    for (; i + 8 <= ops; i += 8) {
        m0 = V::add(m0, V::mul(V::loadu(x + e), V::loadu(y + e)));
        m1 = V::add(m1, V::mul(V::loadu(x + e + W), V::loadu(y + e + W)));
        m2 = V::add(m2, V::mul(V::loadu(x + e + 2 * W), V::loadu(y + e + 2 * W)));
        m3 = V::add(m3, V::mul(V::loadu(x + e + 3 * W), V::loadu(y + e + 3 * W)));
        m4 = V::add(m4, V::mul(V::loadu(x + e + 4 * W), V::loadu(y + e + 4 * W)));
        m5 = V::add(m5, V::mul(V::loadu(x + e + 5 * W), V::loadu(y + e + 5 * W)));
        m6 = V::add(m6, V::mul(V::loadu(x + e + 6 * W), V::loadu(y + e + 6 * W)));
        m7 = V::add(m7, V::mul(V::loadu(x + e + 7 * W), V::loadu(y + e + 7 * W)));
        e = (e + 8 * W) & mask;
    }
    for (; i < ops; ++i) {
        m0 = V::add(m0, V::mul(V::loadu(x + e), V::loadu(y + e)));
        e = (e + W) & mask;
    }
    const R m = V::add(V::add(V::add(m0, m1), V::add(m2, m3)), V::add(V::add(m4, m5), V::add(m6, m7)));
    double lanes[W];
    V::storeu(lanes, m);
    double s = 0.0;
    for (std::size_t l = 0; l < W; ++l) s = s + lanes[l];
    return s;
}

// `ops` divisions of V::kLanes values each, summed: sum += x / d, in the
// same way (d: positive values).
template <class V>
double divisionsOf(const double* x, const double* d, std::size_t window, std::int64_t ops)
{
    using R = typename V::R;
    constexpr std::size_t W = V::kLanes;
    const std::size_t mask = window - 1;
    R q0 = V::set1(0.0), q1 = q0, q2 = q0, q3 = q0, q4 = q0, q5 = q0, q6 = q0, q7 = q0;
    std::size_t e = 0;
    std::int64_t i = 0;
    for (; i + 8 <= ops; i += 8) {
        q0 = V::add(q0, V::div(V::loadu(x + e), V::loadu(d + e)));
        q1 = V::add(q1, V::div(V::loadu(x + e + W), V::loadu(d + e + W)));
        q2 = V::add(q2, V::div(V::loadu(x + e + 2 * W), V::loadu(d + e + 2 * W)));
        q3 = V::add(q3, V::div(V::loadu(x + e + 3 * W), V::loadu(d + e + 3 * W)));
        q4 = V::add(q4, V::div(V::loadu(x + e + 4 * W), V::loadu(d + e + 4 * W)));
        q5 = V::add(q5, V::div(V::loadu(x + e + 5 * W), V::loadu(d + e + 5 * W)));
        q6 = V::add(q6, V::div(V::loadu(x + e + 6 * W), V::loadu(d + e + 6 * W)));
        q7 = V::add(q7, V::div(V::loadu(x + e + 7 * W), V::loadu(d + e + 7 * W)));
        e = (e + 8 * W) & mask;
    }
    for (; i < ops; ++i) {
        q0 = V::add(q0, V::div(V::loadu(x + e), V::loadu(d + e)));
        e = (e + W) & mask;
    }
    const R q = V::add(V::add(V::add(q0, q1), V::add(q2, q3)), V::add(V::add(q4, q5), V::add(q6, q7)));
    double lanes[W];
    V::storeu(lanes, q);
    double s = 0.0;
    for (std::size_t l = 0; l < W; ++l) s = s + lanes[l];
    return s;
}

}  // namespace

#endif
