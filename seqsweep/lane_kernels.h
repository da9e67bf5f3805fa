// seqsweep's kernels, written once over a lane type V (numeric/lanes_one.h)
// and built once per instruction set: with one lane (lanes.cpp) they are
// the scalar kernels, one sequence after another; with 2 or 4 (lanes_*.cpp)
// independent sequences run side by side, one per lane. Sequences never
// meet, so every lane runs exactly the one-lane operations in their order
// and every result keeps its bits; exp and log are library calls, one per
// lane. The emission terms of one sequence go the same way across
// consecutive time steps, which are just as independent.
//
// Group buffers are lane-fast (LaneArray): (k, t) at element k + t*K.
// Internal linkage, so the builds of different files never meet at link
// time. The includer sets the instruction set's region first.
#ifndef SEQSWEEP_LANE_KERNELS_H
#define SEQSWEEP_LANE_KERNELS_H

#include <cmath>
#include <cstdint>

#include "fp_policy.h"
#include "kernels.h"
#include "lanes_one.h"

namespace {

using seqsweep::Index;
using seqsweep::Model;
using seqsweep::Problem;
using seqsweep::Sequence;

// Two values of V side by side: twice the independent chains for the
// emission terms' long sums, the same operations lane by lane.
template <class V>
struct Twice {
    static constexpr int kLanes = 2 * V::kLanes;
    struct Mask {
        typename V::Mask lo, hi;
    };
    V lo, hi;
    Twice() = default;
    Twice(double x) : lo(x), hi(x) {}  // NOLINT: a scalar is every lane
    Twice(V l, V h) : lo(l), hi(h) {}
    static Twice load(const double* p) { return {V::load(p), V::load(p + V::kLanes)}; }
    void store(double* p) const
    {
        lo.store(p);
        hi.store(p + V::kLanes);
    }
    HMMSWEEP_LANE_OP friend Twice operator+(Twice a, Twice b) { return {a.lo + b.lo, a.hi + b.hi}; }
    HMMSWEEP_LANE_OP friend Twice operator-(Twice a, Twice b) { return {a.lo - b.lo, a.hi - b.hi}; }
    HMMSWEEP_LANE_OP friend Twice operator*(Twice a, Twice b) { return {a.lo * b.lo, a.hi * b.hi}; }
    HMMSWEEP_LANE_OP friend Twice operator/(Twice a, Twice b) { return {a.lo / b.lo, a.hi / b.hi}; }
    HMMSWEEP_LANE_OP friend Mask operator>(Twice a, Twice b) { return {a.lo > b.lo, a.hi > b.hi}; }
    HMMSWEEP_LANE_OP friend Twice select(Mask m, Twice a, Twice b)
    {
        return {select(m.lo, a.lo, b.lo), select(m.hi, a.hi, b.hi)};
    }
};

// The scratch of a group of L = V::kLanes sequences, cut from one block of
// scratchDoubles(L, K, D, maxT) by its layout (kernels.h,
// carveGroupScratch). The emission blocks hold up to 2L steps of one
// sequence.
template <class V>
struct Group {
    double* centred;  // D, up to 2L wide
    double* values;   // K, up to 2L wide
    LaneArray<V> emit, alpha;          // K*maxT: r_t(k) and alpha_t(k)
    LaneArray<V> normalisers, stepMax;  // maxT: c_t and mu_t
    LaneArray<V> raw, p, b, beta;      // K
    LaneArray<V> xi;                   // K*K, (i, j) at i + j*K
};

template <class V>
Group<V> carve(double* block, std::int32_t K, std::int32_t D, std::int32_t maxT)
{
    ScratchCarver c(block, V::kLanes);
    const seqsweep::GroupScratch s = seqsweep::carveGroupScratch(c, K, D, maxT);
    Group<V> g;
    g.centred = s.centred;
    g.values = s.values;
    g.emit = {s.emit};
    g.alpha = {s.alpha};
    g.normalisers = {s.normalisers};
    g.stepMax = {s.stepMax};
    g.raw = {s.raw};
    g.p = {s.p};
    g.b = {s.b};
    g.beta = {s.beta};
    g.xi = {s.xi};
    return g;
}

// Steps t0 .. t0 + W - 1 of a sequence x of T steps, one per lane of E (W =
// E::kLanes): log rho into output 1 (its state 0 at logLik, step t at
// t*stride), and mu_t and r_t(k) into lane l of the group.
//   quadTerm(k, t) = nu_k (x_t - m_k)' W_k (x_t - m_k) + D/kappa_k, the form
//   summed down each column of W_k, times the centred entry, then over j;
//   log rho_t(k) = (lambda_k - quadTerm(k, t)) * 0.5 - g;
//   mu_t the first largest log rho_t(k) by strict comparison (ties keep the
//   earlier state, a later NaN is passed over); r_t(k) = exp(log rho_t(k) - mu_t).
template <class E, class V>
void emissionSteps(const Model& m, const double* x, std::int32_t T, std::int32_t t0,
                   double* logLik, Index stride, const Group<V>& g, int l)
{
    constexpr int W = E::kLanes;
    const std::int32_t K = m.K, D = m.D;
    const LaneArray<E> centred{g.centred}, values{g.values};
    const LaneArray<V> stepMax = g.stepMax, emit = g.emit;
    const Plain means{m.means}, scale{m.scale};
    for (std::int32_t k = 0; k < K; ++k) {
        const Plain mean = means.column(k, D), Wk = scale.column(k, Index{D} * D);
        for (std::int32_t d = 0; d < D; ++d) centred.set(d, E::load(x + (t0 + d * T)) - mean[d]);
        E q = 0.0;
        for (std::int32_t j = 0; j < D; ++j) {
            const Plain column = Wk.column(j, D);
            E sum = 0.0;
            for (std::int32_t i = 0; i < D; ++i) sum = sum + column[i] * centred[i];
            q = q + sum * centred[j];
        }
        const double trace = static_cast<double>(D) / m.kappa[k];
        const E quad = q * m.dof[k] + trace;
        values.set(k, (m.logDet[k] - quad) * 0.5 - m.logConstant);
    }
    for (int e = 0; e < W; ++e)
        for (std::int32_t k = 0; k < K; ++k) logLik[(t0 + e) * stride + k] = values.lane(k, e);
    E mu = values[0];
    for (std::int32_t k = 1; k < K; ++k) {
        const E v = values[k];
        mu = select(v > mu, v, mu);
    }
    double lanesOf[W];
    mu.store(lanesOf);
    for (int e = 0; e < W; ++e) stepMax.lane(t0 + e, l) = lanesOf[e];
    for (std::int32_t k = 0; k < K; ++k) {
        (values[k] - mu).store(lanesOf);
        for (int e = 0; e < W; ++e) emit.lane((t0 + e) * K + k, l) = std::exp(lanesOf[e]);
    }
}

// All steps of sequence s, into lane l: blocks of two values of V, then of
// one, then the rest one step at a time.
template <class V>
void emissionTerms(const Problem& p, const Sequence& s, const Group<V>& g, int l)
{
    // Locals, since the lane stores may alias anything.
    const Model& m = p.model;
    const double* x = s.x;
    const std::int32_t T = s.T;
    double* logLik = p.stateLogLik + Index{s.n} * m.K;
    const Index stride = Index{m.K} * p.N;
    std::int32_t t = 0;
    for (; t + Twice<V>::kLanes <= T; t += Twice<V>::kLanes)
        emissionSteps<Twice<V>>(m, x, T, t, logLik, stride, g, l);
    for (; t + V::kLanes <= T; t += V::kLanes) emissionSteps<V>(m, x, T, t, logLik, stride, g, l);
    for (; t < T; ++t) emissionSteps<F64x1>(m, x, T, t, logLik, stride, g, l);
}

// Scaled forward recursion of a group over its longest length Tg:
//   alphaRaw_0(k) = pi_k r_0(k),  alphaRaw_t(j) = (sum_i alpha_{t-1}(i) A(i, j)) r_t(j),
//   c_t = sum_k alphaRaw_t(k),    alpha_t = alphaRaw_t / c_t.
// Lanes past their own length run on r = 1 and are never read as results.
template <class V, int KS>
void forwardPass(const Group<V>& g, const Model& m, std::int32_t Tg, std::int32_t stateCount)
{
    const std::int32_t K = KS > 0 ? KS : stateCount;
    const Plain pi{m.initial}, A{m.transition};
    const LaneArray<V> emit = g.emit, alphas = g.alpha, raw = g.raw, normalisers = g.normalisers;
    for (std::int32_t t = 0; t < Tg; ++t) {
        const LaneArray<V> r = emit.column(t, K), alpha = alphas.column(t, K);
        if (t == 0) {
            for (std::int32_t k = 0; k < K; ++k) raw.set(k, pi[k] * r[k]);
        } else {
            const LaneArray<V> previous = alphas.column(t - 1, K);
            for (std::int32_t j = 0; j < K; ++j) {
                const Plain Aj = A.column(j, K);
                V s = 0.0;
                for (std::int32_t i = 0; i < K; ++i) s = s + previous[i] * Aj[i];
                raw.set(j, s * r[j]);
            }
        }
        V c = 0.0;
        for (std::int32_t k = 0; k < K; ++k) c = c + raw[k];
        normalisers.set(t, c);
        for (std::int32_t k = 0; k < K; ++k) alpha.set(k, raw[k] / c);
    }
}

// Where lanes of a group have step t: `now`, elsewhere `before`. A one-lane
// group is one sequence, which has every step of the group.
template <class V>
V whereActive(typename V::Mask active, V now, V before)
{
    if constexpr (V::kLanes == 1) return now;
    else return select(active, now, before);
}

// gamma_t of every lane that has step t, into output 2 (out[l]: its state 0).
template <class V>
void writePosteriors(V gamma, std::int32_t k, std::int32_t t, const std::int32_t* T,
                     double* const* out, Index stride)
{
    double lanesOf[V::kLanes];
    gamma.store(lanesOf);
    for (int l = 0; l < V::kLanes; ++l)
        if (V::kLanes == 1 || t < T[l]) out[l][k + t * stride] = lanesOf[l];
}

// Scaled backward recursion with the posteriors and the transition sums:
//   p_j = beta_{t+1}(j) r_{t+1}(j),  b_t(i) = sum_j p_j A(i, j),
//   beta_t = b_t / c_{t+1},  gamma_t = alpha_t beta_t,
//   Xi(i, j) += ((A(i, j) alpha_t(i)) p_j) / c_{t+1}, for t = T-2 down to 0.
// b_t is summed column by column, so that A is read contiguously; each b_t(i)
// still adds j = 0 .. K-1 in turn. Lane l joins at t = T_l - 1 with beta = 1:
// until then (`active` is t < T_l - 1) its beta stays 1 and its Xi unchanged.
template <class V, int KS>
void backwardPassAndStatistics(const Group<V>& g, const Model& m, std::int32_t Tg,
                               std::int32_t stateCount, const std::int32_t* T,
                               double* const* posteriors, Index stride)
{
    const std::int32_t K = KS > 0 ? KS : stateCount;
    const Plain A{m.transition};
    const LaneArray<V> emit = g.emit, alphas = g.alpha, normalisers = g.normalisers, p = g.p,
                       b = g.b, beta = g.beta, xis = g.xi;
    double lastStep[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) lastStep[l] = static_cast<double>(T[l] - 1);
    const V last = V::load(lastStep), one = 1.0;
    for (std::int32_t k = 0; k < K; ++k) {
        beta.set(k, one);
        writePosteriors(alphas.column(Tg - 1, K)[k] * one, k, Tg - 1, T, posteriors, stride);
    }
    for (std::int32_t e = 0; e < K * K; ++e) xis.set(e, 0.0);

    for (std::int32_t t = Tg - 2; t >= 0; --t) {
        const typename V::Mask active = last > V(static_cast<double>(t));
        const LaneArray<V> nextR = emit.column(t + 1, K), alpha = alphas.column(t, K);
        const V c = normalisers[t + 1];
        for (std::int32_t j = 0; j < K; ++j) p.set(j, beta[j] * nextR[j]);
        for (std::int32_t i = 0; i < K; ++i) b.set(i, 0.0);
        for (std::int32_t j = 0; j < K; ++j) {
            const Plain Aj = A.column(j, K);
            const V pj = p[j];
            for (std::int32_t i = 0; i < K; ++i) b.set(i, b[i] + pj * Aj[i]);
        }
        for (std::int32_t i = 0; i < K; ++i) {
            const V betaI = whereActive(active, b[i] / c, one);
            beta.set(i, betaI);
            writePosteriors(alpha[i] * betaI, i, t, T, posteriors, stride);
        }
        for (std::int32_t j = 0; j < K; ++j) {
            const Plain Aj = A.column(j, K);
            const LaneArray<V> xi = xis.column(j, K);
            const V pj = p[j];
            for (std::int32_t i = 0; i < K; ++i) {
                const V old = xi[i];
                xi.set(i, whereActive(active, ((Aj[i] * alpha[i]) * pj) / c + old, old));
            }
        }
    }
}

// One group of `members` sequences (1 .. V::kLanes, the longest first):
// emission terms one sequence at a time, both recursions for the group at
// once, then each member's transition page and its log-likelihood
//   log p(x_0 .. x_{T-1}) = sum_t (ln c_t + mu_t), in increasing t
// (each c_t was taken relative to the step maximum mu_t, which comes back here).
template <class V, int KS>
void sweepGroup(const Problem& p, const Sequence* member, std::int32_t members, double* scratch)
{
    constexpr int L = V::kLanes;
    const std::int32_t K = KS > 0 ? KS : p.model.K;
    const Index stride = Index{K} * p.N;
    const Group<V> g = carve<V>(scratch, K, p.model.D, p.maxT);
    const std::int32_t Tg = member[0].T;
    std::int32_t T[L];
    double* posteriors[L];
    for (int l = 0; l < L; ++l) {
        T[l] = l < members ? member[l].T : 0;
        posteriors[l] = l < members ? p.statePosteriors + Index{member[l].n} * K : nullptr;
        if (l < members) emissionTerms(p, member[l], g, l);
        // Steps beyond the lane's length: weights of 1, so that the
        // recursions run on ordinary numbers there.
        for (std::int32_t e = T[l] * K; e < Tg * K; ++e) g.emit.lane(e, l) = 1.0;
    }
    forwardPass<V, KS>(g, p.model, Tg, K);
    backwardPassAndStatistics<V, KS>(g, p.model, Tg, K, T, posteriors, stride);
    for (int l = 0; l < members; ++l) {
        double* page = p.transitionStats + Index{member[l].n} * K * K;
        for (std::int32_t e = 0; e < K * K; ++e) page[e] = g.xi.lane(e, l);
        double s = 0.0;
        for (std::int32_t t = 0; t < T[l]; ++t)
            s = (std::log(g.normalisers.lane(t, l)) + g.stepMax.lane(t, l)) + s;
        p.sequenceLogLik[member[l].n] = s;
    }
}

// The state count as a constant of the recursions' code for the small ones,
// whose loops of a few iterations then unroll; the operations stay the same.
template <class V>
void sweep(const Problem& p, const Sequence* members, std::int32_t count, double* scratch)
{
    switch (p.model.K) {
    case 1: sweepGroup<V, 1>(p, members, count, scratch); break;
    case 2: sweepGroup<V, 2>(p, members, count, scratch); break;
    case 3: sweepGroup<V, 3>(p, members, count, scratch); break;
    case 4: sweepGroup<V, 4>(p, members, count, scratch); break;
    case 5: sweepGroup<V, 5>(p, members, count, scratch); break;
    case 6: sweepGroup<V, 6>(p, members, count, scratch); break;
    default: sweepGroup<V, 0>(p, members, count, scratch); break;
    }
}

}  // namespace

#endif
