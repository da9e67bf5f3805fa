// The lane kernels, written once over a lane type V and compiled once per
// instruction set (lanes_sse2.cpp, lanes_avx2.cpp; internal linkage, so the
// two builds of each never meet at link time). V offers kLanes, the register
// type R and mask type M, and element-wise IEEE operations only: loadu,
// storeu, set1, add, sub, mul, div, greater (ordered, so false for NaN) and
// select. A lane is one sequence of a group (or one time step in the
// emission terms); every formula below is its scalar counterpart in
// seqsweep.cpp, operand for operand, applied to all lanes at once.
//
// Group buffers are lane-fast: (k, t) of lane l at (t*K + k)*L + l.
// Standard headers must be included before this file (see the includers).
#ifndef SEQSWEEP_LANE_KERNELS_H
#define SEQSWEEP_LANE_KERNELS_H

#include "lanes.h"

namespace {

using lanes::Index;
using lanes::Problem;

// One lane, plain doubles: the emission steps left over after the full
// blocks of a sequence.
struct F64x1 {
    static constexpr int kLanes = 1;
    using R = double;
    using M = bool;
    static R loadu(const double* p) { return *p; }
    static void storeu(double* p, R v) { *p = v; }
    static R set1(double v) { return v; }
    static R add(R a, R b) { return a + b; }
    static R sub(R a, R b) { return a - b; }
    static R mul(R a, R b) { return a * b; }
    static R div(R a, R b) { return a / b; }
    static M greater(R a, R b) { return a > b; }
    static R select(M m, R ifTrue, R ifFalse) { return m ? ifTrue : ifFalse; }
};

// Two registers of V side by side: twice the independent chains for the
// emission terms' long sums, the same operations lane by lane.
template <class V>
struct Twice {
    static constexpr int kLanes = 2 * V::kLanes;
    struct R {
        typename V::R lo, hi;
    };
    struct M {
        typename V::M lo, hi;
    };
    static R loadu(const double* p) { return {V::loadu(p), V::loadu(p + V::kLanes)}; }
    static void storeu(double* p, R v)
    {
        V::storeu(p, v.lo);
        V::storeu(p + V::kLanes, v.hi);
    }
    static R set1(double v) { return {V::set1(v), V::set1(v)}; }
    static R add(R a, R b) { return {V::add(a.lo, b.lo), V::add(a.hi, b.hi)}; }
    static R sub(R a, R b) { return {V::sub(a.lo, b.lo), V::sub(a.hi, b.hi)}; }
    static R mul(R a, R b) { return {V::mul(a.lo, b.lo), V::mul(a.hi, b.hi)}; }
    static R div(R a, R b) { return {V::div(a.lo, b.lo), V::div(a.hi, b.hi)}; }
    static M greater(R a, R b) { return {V::greater(a.lo, b.lo), V::greater(a.hi, b.hi)}; }
    static R select(M m, R t, R f) { return {V::select(m.lo, t.lo, f.lo), V::select(m.hi, t.hi, f.hi)}; }
};

template <class V>
typename V::R at(const double* p, Index e)
{
    return V::loadu(p + e);
}

// Steps t0 .. t0 + W - 1 of one sequence (W = E::kLanes): quadTerm, log rho
// into output 1, mu_t and r_t(k) = exp(log rho_t(k) - mu_t) into lane `lane`
// of the group buffers stepMax and emit (groups of `L` lanes).
//   quadTerm(k, t) = nu_k * (x_t - m_k)' W_k (x_t - m_k) + D/kappa_k, the form
//   summed down each column of W_k, then times the centred entry, then over j;
//   log rho_t(k) = (lambda_k - quadTerm(k, t)) * 0.5 - g;
//   mu_t the first largest log rho_t(k) by strict comparison.
template <class E>
void emissionSteps(const Problem& p, const double* x, std::int32_t T, std::int32_t t0,
                   double* logLik, double* centred, double* values, double* stepMax,
                   double* emit, int L)
{
    constexpr int W = E::kLanes;
    using R = typename E::R;
    const std::int32_t K = p.model.K, D = p.model.D;
    const Index stride = static_cast<Index>(K) * p.N;
    const double meanTrace = static_cast<double>(D);
    for (std::int32_t k = 0; k < K; ++k) {
        const double* mean = p.model.means + static_cast<Index>(k) * D;
        const double* Wk = p.model.scale + static_cast<Index>(k) * D * D;
        const double trace = meanTrace / p.model.kappa[k];
        for (std::int32_t d = 0; d < D; ++d)
            E::storeu(centred + static_cast<Index>(d) * W,
                      E::sub(at<E>(x, t0 + static_cast<Index>(d) * T), E::set1(mean[d])));
        R q = E::set1(0.0);
        for (std::int32_t j = 0; j < D; ++j) {
            const double* column = Wk + static_cast<Index>(j) * D;
            R s = E::set1(0.0);
            for (std::int32_t i = 0; i < D; ++i)
                s = E::add(s, E::mul(E::set1(column[i]), at<E>(centred, static_cast<Index>(i) * W)));
            q = E::add(q, E::mul(s, at<E>(centred, static_cast<Index>(j) * W)));
        }
        const R quad = E::add(E::mul(q, E::set1(p.model.dof[k])), E::set1(trace));
        const R v = E::sub(E::mul(E::sub(E::set1(p.model.logDet[k]), quad), E::set1(0.5)),
                           E::set1(p.model.logConstant));
        E::storeu(values + static_cast<Index>(k) * W, v);
    }
    for (int e = 0; e < W; ++e) {
        double* out = logLik + (t0 + e) * stride;
        for (std::int32_t k = 0; k < K; ++k) out[k] = values[static_cast<Index>(k) * W + e];
    }
    R mu = E::loadu(values);
    for (std::int32_t k = 1; k < K; ++k) {
        const R v = at<E>(values, static_cast<Index>(k) * W);
        mu = E::select(E::greater(v, mu), v, mu);
    }
    double lanesOf[W];
    E::storeu(lanesOf, mu);
    for (int e = 0; e < W; ++e) stepMax[static_cast<Index>(t0 + e) * L] = lanesOf[e];
    for (std::int32_t k = 0; k < K; ++k) {
        E::storeu(lanesOf, E::sub(at<E>(values, static_cast<Index>(k) * W), mu));
        for (int e = 0; e < W; ++e)
            emit[(static_cast<Index>(t0 + e) * K + k) * L] = std::exp(lanesOf[e]);
    }
}

// All steps of one sequence: blocks of two registers of E, then of one,
// the rest one step at a time.
template <class E>
void emissionTerms(const Problem& p, std::int32_t n, double* centred, double* values,
                   double* stepMax, double* emit, int L)
{
    const std::int32_t T = p.lengths[n];
    const double* x = p.data[n];
    double* logLik = p.stateLogLik + static_cast<Index>(n) * p.model.K;
    std::int32_t t = 0;
    for (; t + Twice<E>::kLanes <= T; t += Twice<E>::kLanes)
        emissionSteps<Twice<E>>(p, x, T, t, logLik, centred, values, stepMax, emit, L);
    for (; t + E::kLanes <= T; t += E::kLanes)
        emissionSteps<E>(p, x, T, t, logLik, centred, values, stepMax, emit, L);
    for (; t < T; ++t)
        emissionSteps<F64x1>(p, x, T, t, logLik, centred, values, stepMax, emit, L);
}

// Scaled forward recursion of a group over its longest length Tg:
//   alphaRaw_0(k) = pi_k r_0(k),  alphaRaw_t(j) = (sum_i alpha_{t-1}(i) A(i, j)) r_t(j),
//   c_t = sum_k alphaRaw_t(k),    alpha_t = alphaRaw_t / c_t.
// Lanes past their own length run on r = 1 and are never read as results.
template <class V, int KS>
void forwardPass(const double* r, const double* pi, const double* A, std::int32_t Tg,
                 std::int32_t stateCount, double* raw, double* alpha, double* normalisers)
{
    const std::int32_t K = KS > 0 ? KS : stateCount;
    using R = typename V::R;
    constexpr int L = V::kLanes;
    for (std::int32_t t = 0; t < Tg; ++t) {
        const Index step = static_cast<Index>(t) * K * L;
        if (t == 0) {
            for (std::int32_t k = 0; k < K; ++k)
                V::storeu(raw + k * L, V::mul(V::set1(pi[k]), at<V>(r, k * L)));
        } else {
            const double* previous = alpha + step - K * L;
            for (std::int32_t j = 0; j < K; ++j) {
                const double* column = A + static_cast<Index>(j) * K;
                R s = V::set1(0.0);
                for (std::int32_t i = 0; i < K; ++i)
                    s = V::add(s, V::mul(at<V>(previous, i * L), V::set1(column[i])));
                V::storeu(raw + j * L, V::mul(s, at<V>(r, step + j * L)));
            }
        }
        R c = V::set1(0.0);
        for (std::int32_t k = 0; k < K; ++k) c = V::add(c, at<V>(raw, k * L));
        V::storeu(normalisers + static_cast<Index>(t) * L, c);
        for (std::int32_t k = 0; k < K; ++k)
            V::storeu(alpha + step + k * L, V::div(at<V>(raw, k * L), c));
    }
}

// gamma_t of every lane that has step t, into output 2.
template <class V>
void writePosteriors(typename V::R gamma, std::int32_t k, std::int32_t t, const std::int32_t* T,
                     double* const* out, Index stride)
{
    double lanesOf[V::kLanes];
    V::storeu(lanesOf, gamma);
    for (int l = 0; l < V::kLanes; ++l)
        if (t < T[l]) out[l][k + t * stride] = lanesOf[l];
}

// Scaled backward recursion with the posteriors and the transition sums:
//   p_j = beta_{t+1}(j) r_{t+1}(j),  b_t(i) = sum_j p_j A(i, j),
//   beta_t = b_t / c_{t+1},  gamma_t = alpha_t beta_t,
//   Xi(i, j) += ((A(i, j) alpha_t(i)) p_j) / c_{t+1}, for t = T-2 down to 0.
// Lane l joins at t = T_l - 1 with beta = 1: until then `active` (t < T_l - 1)
// keeps its beta at 1 and its Xi unchanged.
template <class V, int KS>
void backwardPassAndStatistics(const double* r, const double* A, const double* alpha,
                               const double* normalisers, std::int32_t Tg, std::int32_t stateCount,
                               const std::int32_t* T, double* p, double* b, double* beta,
                               double* xi, double* const* posteriorsOut, Index stride)
{
    const std::int32_t K = KS > 0 ? KS : stateCount;
    using R = typename V::R;
    constexpr int L = V::kLanes;
    const R one = V::set1(1.0), zero = V::set1(0.0);
    double lastStep[L];
    for (int l = 0; l < L; ++l) lastStep[l] = static_cast<double>(T[l] - 1);
    const R last = V::loadu(lastStep);

    const Index final = static_cast<Index>(Tg - 1) * K * L;
    for (std::int32_t k = 0; k < K; ++k) {
        V::storeu(beta + k * L, one);
        writePosteriors<V>(V::mul(at<V>(alpha, final + k * L), one), k, Tg - 1, T,
                           posteriorsOut, stride);
    }
    for (Index e = 0; e < static_cast<Index>(K) * K; ++e) V::storeu(xi + e * L, zero);

    for (std::int32_t t = Tg - 2; t >= 0; --t) {
        const Index step = static_cast<Index>(t) * K * L;
        const typename V::M active = V::greater(last, V::set1(static_cast<double>(t)));
        const double* nextR = r + step + K * L;
        const R c = V::loadu(normalisers + static_cast<Index>(t + 1) * L);
        for (std::int32_t j = 0; j < K; ++j)
            V::storeu(p + j * L, V::mul(at<V>(beta, j * L), at<V>(nextR, j * L)));

        // Row sums of A weighted by p, column by column; each b_t(i) still
        // adds j = 0 .. K-1 in turn.
        for (std::int32_t i = 0; i < K; ++i) V::storeu(b + i * L, zero);
        for (std::int32_t j = 0; j < K; ++j) {
            const double* column = A + static_cast<Index>(j) * K;
            const R pj = at<V>(p, j * L);
            for (std::int32_t i = 0; i < K; ++i)
                V::storeu(b + i * L, V::add(at<V>(b, i * L), V::mul(pj, V::set1(column[i]))));
        }

        const double* alphaT = alpha + step;
        for (std::int32_t i = 0; i < K; ++i)
            V::storeu(beta + i * L, V::select(active, V::div(at<V>(b, i * L), c), one));
        for (std::int32_t i = 0; i < K; ++i)
            writePosteriors<V>(V::mul(at<V>(alphaT, i * L), at<V>(beta, i * L)), i, t, T,
                               posteriorsOut, stride);

        for (std::int32_t j = 0; j < K; ++j) {
            const double* column = A + static_cast<Index>(j) * K;
            double* xiColumn = xi + static_cast<Index>(j) * K * L;
            const R pj = at<V>(p, j * L);
            for (std::int32_t i = 0; i < K; ++i) {
                const R old = at<V>(xiColumn, i * L);
                const R term = V::div(V::mul(V::mul(V::set1(column[i]), at<V>(alphaT, i * L)), pj), c);
                V::storeu(xiColumn + i * L, V::select(active, V::add(term, old), old));
            }
        }
    }
}

// The group's scratch, carved from one block in this order.
struct GroupScratch {
    double *centred, *values, *emit, *alpha, *normalisers, *stepMax, *raw, *p, *b, *beta, *xi;
};

GroupScratch carve(double* block, int L, std::int32_t K, std::int32_t D, std::int32_t maxT)
{
    const Index steps = static_cast<Index>(K) * maxT * L;
    GroupScratch g;
    g.centred = block;
    g.values = g.centred + static_cast<Index>(D) * 2 * L;
    g.emit = g.values + static_cast<Index>(K) * 2 * L;
    g.alpha = g.emit + steps;
    g.normalisers = g.alpha + steps;
    g.stepMax = g.normalisers + static_cast<Index>(maxT) * L;
    g.raw = g.stepMax + static_cast<Index>(maxT) * L;
    g.p = g.raw + static_cast<Index>(K) * L;
    g.b = g.p + static_cast<Index>(K) * L;
    g.beta = g.b + static_cast<Index>(K) * L;
    g.xi = g.beta + static_cast<Index>(K) * L;
    return g;
}

// Every group of V::kLanes sequences among the first `count` of p.order:
// emission terms one sequence
// at a time, then both recursions for the group at once, then each member's
// transition page and log-likelihood
//   log p(x_0 .. x_{T-1}) = sum_t (ln c_t + mu_t), in increasing t.
template <class V, int KS>
void sweepGroups(const Problem& p, std::int32_t count, double* scratch)
{
    constexpr int L = V::kLanes;
    const std::int32_t K = KS > 0 ? KS : p.model.K;
    const Index stride = static_cast<Index>(K) * p.N;
    const GroupScratch g = carve(scratch, L, K, p.model.D, p.maxT);
    for (std::int32_t first = 0; first < count; first += L) {
        const int members = count - first < L ? count - first : L;
        std::int32_t n[L], T[L];
        double* posteriorsOut[L];
        const std::int32_t Tg = p.lengths[p.order[first]];
        for (int l = 0; l < L; ++l) {
            n[l] = l < members ? p.order[first + l] : -1;
            T[l] = l < members ? p.lengths[n[l]] : 0;
            posteriorsOut[l] = l < members ? p.statePosteriors + static_cast<Index>(n[l]) * K : nullptr;
            if (l < members)
                emissionTerms<V>(p, n[l], g.centred, g.values, g.stepMax + l, g.emit + l, L);
            // Steps beyond the lane's length: weights of 1, so that the
            // recursions run on ordinary numbers there.
            for (Index e = static_cast<Index>(T[l]) * K; e < static_cast<Index>(Tg) * K; ++e)
                g.emit[e * L + l] = 1.0;
        }
        forwardPass<V, KS>(g.emit, p.model.initial, p.model.transition, Tg, K, g.raw, g.alpha, g.normalisers);
        backwardPassAndStatistics<V, KS>(g.emit, p.model.transition, g.alpha, g.normalisers, Tg, K, T, g.p,
                                     g.b, g.beta, g.xi, posteriorsOut, stride);
        for (int l = 0; l < members; ++l) {
            double* page = p.transitionStats + static_cast<Index>(n[l]) * K * K;
            for (Index e = 0; e < static_cast<Index>(K) * K; ++e) page[e] = g.xi[e * L + l];
            double s = 0.0;
            for (std::int32_t t = 0; t < T[l]; ++t)
                s = (std::log(g.normalisers[static_cast<Index>(t) * L + l]) +
                     g.stepMax[static_cast<Index>(t) * L + l]) + s;
            p.sequenceLogLik[n[l]] = s;
        }
    }
}

// The state count as a constant of the recursions' code for the small ones,
// whose loops of a few iterations then unroll; the operations stay the same.
template <class V>
void sweep(const Problem& p, std::int32_t count, double* scratch)
{
    switch (p.model.K) {
    case 1: sweepGroups<V, 1>(p, count, scratch); break;
    case 2: sweepGroups<V, 2>(p, count, scratch); break;
    case 3: sweepGroups<V, 3>(p, count, scratch); break;
    case 4: sweepGroups<V, 4>(p, count, scratch); break;
    case 5: sweepGroups<V, 5>(p, count, scratch); break;
    case 6: sweepGroups<V, 6>(p, count, scratch); break;
    default: sweepGroups<V, 0>(p, count, scratch); break;
    }
}

}  // namespace

#endif
