// The lane interface of the lane kernels, and its one-lane type.
//
// A lane type V holds kLanes doubles, one per lane, and offers only
// element-wise IEEE operations, each one instruction (or one scalar
// operation) per lane, so that every lane computes exactly what the plain
// scalar expression computes, bit for bit:
//   V(x)                 every lane x
//   V::load(p), v.store(p)   kLanes consecutive doubles
//   a + b, a - b, a * b, a / b
//   a > b                ordered: false in a lane where either is NaN,
//                        like the scalar a > b (a V::Mask)
//   select(m, a, b)      a where m holds, else b
// There is no fused multiply-add and no reordering: a*b + c is a product
// rounded, then a sum rounded. exp and log are not lane operations: the
// kernels call the library once per lane.
//
// F64x1, one plain double, is the one-lane type: a kernel built with it is
// the scalar kernel, and its lane-fast buffers are plain arrays. The wider
// types (lanes_sse2.h, lanes_avx2_begin.h, lanes_neon.h) have internal
// linkage, so each instruction set's build of a kernel stays in its file;
// this file must be included inside an instruction set's region (after
// lanes_avx2_begin.h, say) by the file that builds the kernels.
#ifndef NUMERIC_LANES_ONE_H
#define NUMERIC_LANES_ONE_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

// GCC does not give functions defined inside a class the target of the
// region they lie in: the lane types' operators carry it themselves, from
// this macro, which an instruction set's region sets (lanes_avx2_begin.h).
#ifndef HMMSWEEP_LANE_OP
#  define HMMSWEEP_LANE_OP
#endif

namespace {

// A lane type from the instructions of its instruction set: Ops names the
// register R and one instruction for each operation (set1, load, store,
// add, sub, mul, div, greater, select); the lanes are the doubles R holds,
// the mask what greater gives.
template <class Ops>
struct Lanes {
    using R = typename Ops::R;
    using Mask = decltype(Ops::greater(std::declval<R>(), std::declval<R>()));
    static constexpr int kLanes = static_cast<int>(sizeof(R) / sizeof(double));
    R v;
    Lanes() = default;
    Lanes(double x) : v(Ops::set1(x)) {}  // NOLINT: a scalar is every lane
    static Lanes of(R r)
    {
        Lanes l;
        l.v = r;
        return l;
    }
    static Lanes load(const double* p) { return of(Ops::load(p)); }
    void store(double* p) const { Ops::store(p, v); }
    HMMSWEEP_LANE_OP friend Lanes operator+(Lanes a, Lanes b) { return of(Ops::add(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend Lanes operator-(Lanes a, Lanes b) { return of(Ops::sub(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend Lanes operator*(Lanes a, Lanes b) { return of(Ops::mul(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend Lanes operator/(Lanes a, Lanes b) { return of(Ops::div(a.v, b.v)); }
    HMMSWEEP_LANE_OP friend Mask operator>(Lanes a, Lanes b) { return Ops::greater(a.v, b.v); }
    HMMSWEEP_LANE_OP friend Lanes select(Mask m, Lanes a, Lanes b)
    {
        return of(Ops::select(m, a.v, b.v));
    }
};

// One lane: the plain double and its operations.
struct OneLane {
    using R = double;
    static R set1(double x) { return x; }
    static R load(const double* p) { return *p; }
    static void store(double* p, R v) { *p = v; }
    static R select(bool m, R a, R b) { return m ? a : b; }
    static R add(R a, R b) { return a + b; }
    static R sub(R a, R b) { return a - b; }
    static R mul(R a, R b) { return a * b; }
    static R div(R a, R b) { return a / b; }
    static bool greater(R a, R b) { return a > b; }
};
using F64x1 = Lanes<OneLane>;

// A lane-fast buffer: element e of every lane at once, e being the index
// the one-lane layout gives the value; lane l of element e is at
// data[e*kLanes + l]. With one lane it is the plain array. V = double reads a
// plain array as doubles: a model parameter that every lane shares, which V's
// constructor broadcasts where it meets a lane value. Offsets are formed in
// pointer width: a buffer of several lanes may pass 2^31 doubles.
template <class V>
constexpr int kLanesOf = V::kLanes;
template <>
constexpr int kLanesOf<double> = 1;

template <class V, class T = double>
struct LaneArray {
    static constexpr int kLanes = kLanesOf<V>;
    T* data;
    V operator[](std::ptrdiff_t e) const
    {
        if constexpr (std::is_same_v<V, double>) return data[e];
        else return V::load(data + e * kLanes);
    }
    void set(std::ptrdiff_t e, V v) const
    {
        if constexpr (std::is_same_v<V, double>) data[e] = v;
        else v.store(data + e * kLanes);
    }
    T& lane(std::ptrdiff_t e, int l) const { return data[e * kLanes + l]; }
    // The buffer from element e on; column j of a table of `height` rows.
    LaneArray from(std::ptrdiff_t e) const { return {data + e * kLanes}; }
    LaneArray column(std::ptrdiff_t j, std::ptrdiff_t height) const { return from(j * height); }
};

// A plain array of the model, read alike by every lane.
using Plain = LaneArray<double, const double>;

// f(lane) in every lane: exp and log are library calls, one per lane.
template <class V, class F>
V eachLane(V v, F f)
{
    double lanes[V::kLanes];
    v.store(lanes);
    for (int l = 0; l < V::kLanes; ++l) lanes[l] = f(lanes[l]);
    return V::load(lanes);
}

// to[e] = exp(from[e]) for n doubles (from may be to). Four calls per round
// keep the loop's own work around them small.
inline void expInto(const double* from, double* to, std::ptrdiff_t n)
{
    std::ptrdiff_t e = 0;
    for (; e + 4 <= n; e += 4) {
        to[e] = std::exp(from[e]);
        to[e + 1] = std::exp(from[e + 1]);
        to[e + 2] = std::exp(from[e + 2]);
        to[e + 3] = std::exp(from[e + 3]);
    }
    for (; e < n; ++e) to[e] = std::exp(from[e]);
}

// For each of `count` groups of `len` consecutive values x_e:
//   results[g] = log(sum_e exp(x_e - m)) + m, the sum from 0 in increasing e,
// m the group's first largest value by strict comparison (so a NaN never
// replaces it), 0 for an empty group. With one lane each exp is taken as it
// is summed. With several, the x_e - m go to shifted (len*count values) and
// are exponentiated there in one run, so that no vector register is live
// across the library calls; results holds m meanwhile.
template <class V>
void logSumExp(LaneArray<V> values, std::int32_t len, std::int32_t count, LaneArray<V> shifted,
               LaneArray<V> results)
{
    const auto finish = [&](std::int32_t g, V m, auto term) {
        V sum = 0.0;
        for (std::int32_t e = 0; e < len; ++e) sum = sum + term(e);
        results.set(g, eachLane(sum, [](double s) { return std::log(s); }) + m);
    };
    for (std::int32_t g = 0; g < count; ++g) {
        const LaneArray<V> x = values.from(g * len);
        V m = len > 0 ? x[0] : V(0.0);
        for (std::int32_t e = 1; e < len; ++e) {
            const V v = x[e];
            m = select(v > m, v, m);
        }
        if constexpr (V::kLanes == 1) {
            finish(g, m, [&](std::int32_t e) { return V(std::exp((x[e] - m).v)); });
        } else {
            results.set(g, m);
            for (std::int32_t e = 0; e < len; ++e) shifted.set(g * len + e, x[e] - m);
        }
    }
    if constexpr (V::kLanes > 1) {
        expInto(shifted.data, shifted.data, std::ptrdiff_t{len} * count * V::kLanes);
        for (std::int32_t g = 0; g < count; ++g)
            finish(g, results[g], [&](std::int32_t e) { return shifted[g * len + e]; });
    }
}

}  // namespace

#endif
