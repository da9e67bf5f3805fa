// Fixed, seeded inputs for both modules, shared by the benchmarks and by the
// bit-identity test: the same workload description always gives the same arrays.
// Sequences are drawn from the HMM they are scored with, so posteriors and
// transition statistics are far from uniform; model sets are random HMMs
// with self-transition-heavy rows and well-separated Gaussians.
#ifndef BENCH_WORKLOADS_H
#define BENCH_WORKLOADS_H

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "mexhost.h"

namespace workloads {

// splitmix64: fully specified, so a seed names the same numbers everywhere
// (the standard distributions are not specified bit for bit).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double normal()  // Box-Muller, one value per call
    {
        const double u = 1.0 - uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
    }
    std::int32_t integer(std::int32_t lo, std::int32_t hi)  // [lo, hi]
    {
        return lo + static_cast<std::int32_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

private:
    std::uint64_t state_;
};

// K-by-K column-major, rows summing to 1, weight `stay` on the diagonal.
inline std::vector<double> transitionMatrix(Rng& rng, std::int32_t K, double stay)
{
    std::vector<double> A(static_cast<std::size_t>(K) * K);
    for (std::int32_t i = 0; i < K; ++i) {
        double sum = 0.0;
        for (std::int32_t j = 0; j < K; ++j) {
            const double w = 0.1 + rng.uniform() + (i == j ? stay : 0.0);
            A[i + static_cast<std::size_t>(j) * K] = w;
            sum += w;
        }
        for (std::int32_t j = 0; j < K; ++j) A[i + static_cast<std::size_t>(j) * K] /= sum;
    }
    return A;
}

inline std::vector<double> distribution(Rng& rng, std::int32_t K)
{
    std::vector<double> p(K);
    double sum = 0.0;
    for (double& v : p) sum += (v = 0.2 + rng.uniform());
    for (double& v : p) v /= sum;
    return p;
}

// A random symmetric positive-definite D-by-D matrix L L' + 0.2 I (column-major)
// with its Cholesky factor's log-determinant and its inverse.
struct Spd {
    std::vector<double> S, inverse;
    double logDet = 0.0;
};

inline Spd spdMatrix(Rng& rng, std::int32_t D, double scale)
{
    const std::size_t n = static_cast<std::size_t>(D);
    std::vector<double> L(n * n, 0.0);
    for (std::size_t j = 0; j < n; ++j)
        for (std::size_t i = j; i < n; ++i)
            L[i + j * n] = i == j ? 0.6 + rng.uniform() : 0.3 * rng.normal();
    Spd out;
    out.S.assign(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = i == j ? 0.2 : 0.0;
            for (std::size_t k = 0; k < n; ++k) s += L[i + k * n] * L[j + k * n];
            out.S[i + j * n] = s * scale;
        }
    // Gauss-Jordan with partial pivoting: inverse and log-determinant.
    std::vector<double> a = out.S, inv(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) inv[i + i * n] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r)
            if (std::fabs(a[r + c * n]) > std::fabs(a[p + c * n])) p = r;
        for (std::size_t k = 0; k < n; ++k) {
            std::swap(a[c + k * n], a[p + k * n]);
            std::swap(inv[c + k * n], inv[p + k * n]);
        }
        const double pivot = a[c + c * n];
        out.logDet += std::log(std::fabs(pivot));
        for (std::size_t k = 0; k < n; ++k) {
            a[c + k * n] /= pivot;
            inv[c + k * n] /= pivot;
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c) continue;
            const double f = a[r + c * n];
            for (std::size_t k = 0; k < n; ++k) {
                a[r + k * n] -= f * a[c + k * n];
                inv[r + k * n] -= f * inv[c + k * n];
            }
        }
    }
    out.inverse = std::move(inv);
    return out;
}

inline std::vector<const mxArray*> pointers(const std::vector<mexhost::Array>& in)
{
    std::vector<const mxArray*> p;
    for (const auto& a : in) p.push_back(a.get());
    return p;
}

// ---- seqsweep ----

struct SeqWorkload {
    std::string name;
    std::int32_t K, D, N;
    std::int32_t minT, maxT;  // lengths drawn uniformly from [minT, maxT]
    std::uint64_t seed;
};

struct SeqInputs {
    std::vector<mexhost::Array> arrays;  // the 13 inputs
    std::vector<std::int32_t> lengths;
    std::int64_t totalSteps = 0;
};

inline SeqInputs seqsweepInputs(const SeqWorkload& workload)
{
    Rng rng(workload.seed);
    const std::int32_t K = workload.K, D = workload.D;
    const std::size_t dd = static_cast<std::size_t>(D) * D;
    std::vector<double> means(static_cast<std::size_t>(D) * K), W(dd * K), nu(K), kappa(K),
        lambda(K);
    std::vector<std::vector<double>> noise(K);  // Cholesky-like factors of the state covariances
    for (std::int32_t k = 0; k < K; ++k) {
        for (std::int32_t d = 0; d < D; ++d) means[d + static_cast<std::size_t>(k) * D] = 3.0 * rng.normal();
        nu[k] = D + 2.0 + rng.uniform();
        kappa[k] = 1.0 + 10.0 * rng.uniform();
        // nu * W is the expected precision of state k.
        Spd cov = spdMatrix(rng, D, 0.5);
        for (std::size_t e = 0; e < dd; ++e) W[e + k * dd] = cov.inverse[e] / nu[k];
        lambda[k] = -cov.logDet + 0.1 * rng.uniform();
        noise[k] = cov.S;
    }
    const std::vector<double> pi = distribution(rng, K);
    const std::vector<double> A = transitionMatrix(rng, K, 3.0);

    SeqInputs out;
    mexhost::Array cells = mexhost::cell(1, workload.N);
    for (std::int32_t n = 0; n < workload.N; ++n) {
        const std::int32_t T = workload.minT == workload.maxT ? workload.maxT : rng.integer(workload.minT, workload.maxT);
        out.lengths.push_back(T);
        out.totalSteps += T;
        std::vector<double> x(static_cast<std::size_t>(T) * D);
        std::int32_t state = 0;
        for (std::int32_t t = 0; t < T; ++t) {
            const double* row = t == 0 ? pi.data() : nullptr;
            double u = rng.uniform(), acc = 0.0;
            std::int32_t next = K - 1;
            for (std::int32_t j = 0; j < K; ++j) {
                acc += row ? row[j] : A[state + static_cast<std::size_t>(j) * K];
                if (u < acc) { next = j; break; }
            }
            state = next;
            // Observation: mean plus noise with (roughly) the state's covariance.
            for (std::int32_t d = 0; d < D; ++d)
                x[t + static_cast<std::size_t>(d) * T] =
                    means[d + static_cast<std::size_t>(state) * D] +
                    std::sqrt(noise[state][d + static_cast<std::size_t>(d) * D]) * rng.normal();
        }
        mexhost::setCell(cells.get(), n, mexhost::matrix(T, D, x));
    }
    out.arrays.push_back(std::move(cells));
    out.arrays.push_back(mexhost::scalar(K));
    out.arrays.push_back(mexhost::scalar(workload.N));
    out.arrays.push_back(mexhost::scalar(D));
    out.arrays.push_back(mexhost::scalar(workload.maxT));
    out.arrays.push_back(mexhost::matrix(D, K, means));
    out.arrays.push_back(mexhost::array({D, D, K}, W));
    out.arrays.push_back(mexhost::matrix(K, 1, nu));
    out.arrays.push_back(mexhost::matrix(K, 1, kappa));
    out.arrays.push_back(mexhost::matrix(1, K, lambda));
    out.arrays.push_back(mexhost::scalar(0.5 * D * std::log(6.283185307179586)));
    out.arrays.push_back(mexhost::matrix(1, K, pi));
    out.arrays.push_back(mexhost::matrix(K, K, A));
    return out;
}

// ---- pairsweep ----

struct PairWorkload {
    std::string name;
    std::int32_t N1, N2, K, D, T;
    bool full;                 // 8-input form
    std::uint64_t seed;
    bool varyStates = false;   // K of each HMM drawn from minStates .. K (K stays the bound)
    double divisor = 1.0;
    std::int32_t minStates = 1;
    // If not empty: the state count of each HMM of the first (second) set,
    // all at most K; N1 (N2) is then their number.
    std::vector<std::int32_t> K1 = {}, K2 = {};
};

struct PairInputs {
    std::vector<mexhost::Array> arrays;  // 6 or 8 inputs
    std::vector<std::int32_t> K1, K2;    // state counts of the two sets
};

struct HmmSet {
    mexhost::Array cells;
    std::vector<std::int32_t> K;
    mexhost::Array logDets, invCovs;  // filled for a full-form second set
};

inline HmmSet hmmSet(Rng& rng, const PairWorkload& workload, std::int32_t count, bool second)
{
    const std::int32_t D = workload.D;
    const std::vector<std::int32_t>& given = second ? workload.K2 : workload.K1;
    if (!given.empty()) count = static_cast<std::int32_t>(given.size());
    HmmSet set;
    set.cells = mexhost::cell(1, count);
    if (workload.full && second) {
        set.logDets = mexhost::cell(1, count);
        set.invCovs = mexhost::cell(1, count);
    }
    for (std::int32_t h = 0; h < count; ++h) {
        const std::int32_t K = !given.empty()         ? given[h]
                               : workload.varyStates ? rng.integer(workload.minStates, workload.K)
                                                     : workload.K;
        set.K.push_back(K);
        mexhost::Array record = mexhost::structArray(1, 1, {"A", "prior", "emit"});
        mexhost::setField(record.get(), 0, "A", mexhost::matrix(K, K, transitionMatrix(rng, K, 2.0)));
        mexhost::setField(record.get(), 0, "prior", mexhost::matrix(1, K, distribution(rng, K)));
        mexhost::Array emit = mexhost::cell(1, K);
        std::vector<double> logDets(K), inv(static_cast<std::size_t>(K) * D * D);
        for (std::int32_t a = 0; a < K; ++a) {
            std::vector<double> centre(D);
            for (double& v : centre) v = 2.0 * rng.normal();
            mexhost::Array e = mexhost::structArray(1, 1, {"centres", "covars", "nin"});
            mexhost::setField(e.get(), 0, "centres", mexhost::matrix(1, D, centre));
            if (workload.full) {
                Spd s = spdMatrix(rng, D, 1.0);
                mexhost::setField(e.get(), 0, "covars", mexhost::matrix(D, D, s.S));
                logDets[a] = s.logDet;
                std::copy(s.inverse.begin(), s.inverse.end(),
                          inv.begin() + static_cast<std::ptrdiff_t>(a) * D * D);
            } else {
                std::vector<double> var(D);
                for (double& v : var) v = 0.3 + rng.uniform();
                mexhost::setField(e.get(), 0, "covars", mexhost::matrix(1, D, var));
            }
            mexhost::setField(e.get(), 0, "nin", mexhost::scalar(D));
            mexhost::setCell(emit.get(), a, std::move(e));
        }
        mexhost::setField(record.get(), 0, "emit", std::move(emit));
        mexhost::setCell(set.cells.get(), h, std::move(record));
        if (workload.full && second) {
            mexhost::setCell(set.logDets.get(), h, mexhost::matrix(1, K, logDets));
            mexhost::setCell(set.invCovs.get(), h, mexhost::array({D, D, K}, inv));
        }
    }
    return set;
}

inline PairInputs pairsweepInputs(const PairWorkload& workload)
{
    Rng rng(workload.seed);
    HmmSet first = hmmSet(rng, workload, workload.N1, false);
    HmmSet second = hmmSet(rng, workload, workload.N2, true);
    PairInputs out;
    out.K1 = first.K;
    out.K2 = second.K;
    out.arrays.push_back(std::move(first.cells));
    out.arrays.push_back(std::move(second.cells));
    out.arrays.push_back(mexhost::scalar(workload.T));
    out.arrays.push_back(mexhost::scalar(workload.divisor));
    out.arrays.push_back(mexhost::scalar(workload.K));
    out.arrays.push_back(mexhost::scalar(workload.K));
    if (workload.full) {
        out.arrays.push_back(std::move(second.logDets));
        out.arrays.push_back(std::move(second.invCovs));
    }
    return out;
}

// The workloads the benchmarks time and the bit-identity test compares.
inline std::vector<SeqWorkload> seqsweepWorkloads()
{
    return {
        {"K5 D2 N200 T100", 5, 2, 200, 100, 100, 101},
        {"K10 D10 N50 T500", 10, 10, 50, 500, 500, 102},
        {"K3 D2 N2000 T20", 3, 2, 2000, 20, 20, 103},
        {"K5 D2 N100 T10-1000", 5, 2, 100, 10, 1000, 104},
    };
}

inline std::vector<PairWorkload> pairsweepWorkloads()
{
    return {
        {"N1=100 N2=5 K5 D2 T20 diag", 100, 5, 5, 2, 20, false, 201},
        {"N1=100 N2=5 K5 D2 T20 full", 100, 5, 5, 2, 20, true, 202},
        {"N1=20 N2=20 K10 D5 T50 diag", 20, 20, 10, 5, 50, false, 203},
        {"N1=20 N2=20 K10 D5 T50 full", 20, 20, 10, 5, 50, true, 204},
    };
}

}  // namespace workloads

#endif
