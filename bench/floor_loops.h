// The timed loops of the floor (bench_modules), written once over a lane
// type V as the modules' lane kernels are (numeric/lanes_one.h) and compiled
// once per instruction set:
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

// `ops` operations of V::kLanes values each, summed: sum += op(x, y) on
// consecutive blocks of the window (window doubles, a power of two and a
// multiple of 8 * V::kLanes), op a product (the multiply-adds) or a quotient
// (the divisions, y positive).
template <class V, class Op>
double sumsOf(const double* x, const double* y, std::size_t window, std::int64_t ops, Op op)
{
    constexpr std::size_t W = V::kLanes;
    const std::size_t mask = window - 1;
    auto term = [&](std::size_t e) { return op(V::load(x + e), V::load(y + e)); };
    V s0 = 0.0, s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
    std::size_t e = 0;
    std::int64_t i = 0;
    for (; i + 8 <= ops; i += 8) {
        s0 = s0 + term(e);
        s1 = s1 + term(e + W);
        s2 = s2 + term(e + 2 * W);
        s3 = s3 + term(e + 3 * W);
        s4 = s4 + term(e + 4 * W);
        s5 = s5 + term(e + 5 * W);
        s6 = s6 + term(e + 6 * W);
        s7 = s7 + term(e + 7 * W);
        e = (e + 8 * W) & mask;
    }
    for (; i < ops; ++i) {
        s0 = s0 + term(e);
        e = (e + W) & mask;
    }
    const V sum = ((s0 + s1) + (s2 + s3)) + ((s4 + s5) + (s6 + s7));
    double lanes[W];
    sum.store(lanes);
    double s = 0.0;
    for (std::size_t l = 0; l < W; ++l) s = s + lanes[l];
    return s;
}

template <class V>
double multiplyAddsOf(const double* x, const double* y, std::size_t window, std::int64_t ops)
{
    return sumsOf<V>(x, y, window, ops, [](V a, V b) { return a * b; });
}

template <class V>
double divisionsOf(const double* x, const double* d, std::size_t window, std::int64_t ops)
{
    return sumsOf<V>(x, d, window, ops, [](V a, V b) { return a / b; });
}

}  // namespace

#endif
