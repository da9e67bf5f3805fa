// Benchmarks of the module files through our standalone host, each against
// the floor of its kernel path: the exp and log calls, the multiply-adds and
// the divisions that the formulas of the workload need, timed in the same run
// as plain libm calls and loops of multiply-adds and divisions as wide as the
// path runs them (one value at a time on the scalar path, two on SSE2, four
// on AVX2). Prints its tables; see bench/RESULTS.md for how to read them.
//
//   bench_modules [--benchmark_repetitions=N] [--benchmark_min_time=S] ...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "floor.h"
#include "mexhost.h"
#include "simd.h"
#include "workloads.h"

#if defined(HMMSWEEP_ARGSAMPLE)
#include <dlfcn.h>
#include <unistd.h>
#endif

#ifndef HMMSWEEP_MODULE_DIR
#error "HMMSWEEP_MODULE_DIR must name the folder of the module files"
#endif
#ifndef HMMSWEEP_MODULE_SUFFIX
#define HMMSWEEP_MODULE_SUFFIX ".mexa64"
#endif

namespace {

using workloads::PairWorkload;
using workloads::SeqWorkload;

// The built modules, or those in $HMMSWEEP_BENCH_MODULES (to compare builds).
std::string moduleDir()
{
    const char* dir = std::getenv("HMMSWEEP_BENCH_MODULES");
    return dir && *dir ? dir : HMMSWEEP_MODULE_DIR;
}

// The module files of another build, timed beside these in the same run,
// repetitions interleaved ($HMMSWEEP_BENCH_COMPARE, their folder; unset:
// none): two builds of the same sources set side by side on one machine
// state, which two runs one after the other on a shared machine are not.
std::string compareDir()
{
    const char* dir = std::getenv("HMMSWEEP_BENCH_COMPARE");
    return dir && *dir ? dir : "";
}

// A module file by name (seqsweep, pairsweep, or a frozen <name>_reference)
// from a folder, loaded on first use.
const mexhost::Module& module(const std::string& name, const std::string& dir = moduleDir())
{
    static std::map<std::string, std::unique_ptr<mexhost::Module>> loaded;
    const std::string file = dir + "/" + name + HMMSWEEP_MODULE_SUFFIX;
    std::unique_ptr<mexhost::Module>& m = loaded[file];
    if (!m) m.reset(new mexhost::Module(file));
    return *m;
}

// The kernel paths, narrowest first, and their names in the tables.
constexpr int kPathCount = 3;
#if defined(HMMSWEEP_AARCH64)
const char* const kPathNames[kPathCount] = {"scalar", "neon", "avx2"};
#else
const char* const kPathNames[kPathCount] = {"scalar", "sse2", "avx2"};
#endif

// The widest path this processor runs: the module's own, and the widest
// floor the benchmark can time here.
SimdPath widestPath()
{
    static const SimdPath path = detectSimdPath();
    return path;
}

// The same workload through the frozen reference kernels (old) and through
// the module on each instruction-set path of its lane kernels: the test-only
// builds held to scalar and SSE2 (NEON on AArch64), and the shipped module
// (its widest path). Each is set against the floor of the path it takes
// (old: one value at a time, as the scalar path).
struct Variant {
    const char* label;
    const char* suffix;  // of the module file
    SimdPath cap;        // the widest path the file may take
};
#if defined(HMMSWEEP_AARCH64)
const Variant kVariants[] = {{"old", "_reference", SimdPath::Scalar},
                             {"scalar", "_scalar", SimdPath::Scalar},
                             {"neon", "", SimdPath::Neon}};
#else
const Variant kVariants[] = {{"old", "_reference", SimdPath::Scalar},
                             {"scalar", "_scalar", SimdPath::Scalar},
                             {"sse2", "_sse2", SimdPath::Sse2},
                             {"avx2", "", SimdPath::Avx2}};
#endif

SimdPath pathOf(const Variant& v)
{
    return static_cast<int>(v.cap) < static_cast<int>(widestPath()) ? v.cap : widestPath();
}

// ---- the floor ----

// Work the formulas need on one path of one call. madds counts multiply-add
// pairs: the additions, subtractions and multiplications of the formulas,
// two to a pair (every one the kernels compute, none more). The lane
// kernels run some of them `width` at a time, side by side in the lanes of
// a register (wideMadds, wideDivs); the rest run one at a time (madds, divs),
// as everything does on the scalar path (width 1). Divisions are counted
// apart: the order of operations fixes them (no reciprocal multiplication):
// seqsweep's alpha_t = raw / c_t (K a step), beta_t = b_t / c_{t+1} (K a
// step) and the transition statistics' (A alpha p) / c_{t+1} (K^2 a step),
// pairsweep's diagonal emission quotients and its divisor. The floor counts
// them; "no div" is the same floor without them, to show their share. exp
// and log are one library call per value on every path.
struct Work {
    int width = 1;
    double exps = 0, logs = 0, madds = 0, divs = 0, wideMadds = 0, wideDivs = 0;
    double allMadds() const { return madds + wideMadds; }
    double allDivs() const { return divs + wideDivs; }
};

// The narrowest power of two, up to widest, that takes n at once
// (seqsweep.cpp's lanesFor).
std::int32_t lanesFor(std::int32_t n, std::int32_t widest)
{
    std::int32_t lanes = 1;
    while (lanes < n && lanes < widest) lanes *= 2;
    return lanes;
}

// How many sequences seqsweep takes side by side on a path of pathLanes
// (seqsweep.cpp: sequencesSideBySide, then runInLanes): 1, the scalar
// kernels one sequence after another, where the call has one sequence;
// otherwise at least 2. The lane budget (numeric/simd.h) is left out: no
// workload here comes near it.
int seqsweepLanes(int pathLanes, const std::vector<std::int32_t>& lengths)
{
    const std::int32_t widest = lanesFor(static_cast<std::int32_t>(lengths.size()), pathLanes);
    if (widest == 1) return 1;
    const std::int32_t withSteps = static_cast<std::int32_t>(
        std::count_if(lengths.begin(), lengths.end(), [](std::int32_t T) { return T > 0; }));
    return std::max<std::int32_t>(2, lanesFor(withSteps, widest));
}

// Per sequence of T steps, K states, dimension D (seqsweep/kernels.cpp and
// lane_kernels.h, operation for operation):
//   emission terms, per state and step: the centring (D), W_k c (2 D^2), the
//   weighting and its sum (2 D), times nu plus the trace (2), (lambda - q)
//   0.5 - g (3), less mu_t (1); D / kappa_k once per state; exp once per
//   state and step;
//   forward: pi r and c_0 (2 K), then per step the sums (2 K^2), r and c_t
//   (2 K); alpha = raw / c (K divisions a step);
//   backward: gamma_{T-1} (K), then per step p (K), b (2 K^2), gamma (K) and
//   Xi, two products and a sum (3 K^2); beta and Xi divide (K + K^2);
//   log-likelihood: ln c_t + mu_t + s (2 a step, one log a step).
// In lanes (width > 1) the emission terms run across consecutive steps of
// a sequence, width at a time (the steps left over one at a time), and the
// recursions across the sequences of a group; the trace, the logarithms and
// the log-likelihood's sums stay one at a time.
Work seqsweepWork(std::int32_t K, std::int32_t D, const std::vector<std::int32_t>& lengths,
                  int pathLanes)
{
    Work w;
    w.width = seqsweepLanes(pathLanes, lengths);
    const double k = K, d = D, L = w.width;
    for (std::int32_t len : lengths) {
        if (len == 0) continue;
        const double T = len;
        const double emission = k * (2.0 * d * d + 3.0 * d + 6.0);  // per step
        const double emissionInLanes = w.width > 1 ? std::floor(T / L) * L : 0.0;
        w.exps += T * k;
        w.divs += k;
        const double recursions = 2.0 * k * T + 2.0 * k * k * (T - 1.0) + k +
                                  (T - 1.0) * (5.0 * k * k + 2.0 * k);
        const double recursionDivs = T * k + (T - 1.0) * (k + k * k);
        w.logs += T;
        w.madds += (T - emissionInLanes) * emission / 2.0 + T;
        if (w.width > 1) {
            w.wideMadds += emissionInLanes * emission / 2.0 + recursions / 2.0;
            w.wideDivs += recursionDivs;
        } else {
            w.madds += recursions / 2.0;
            w.divs += recursionDivs;
        }
    }
    return w;
}

// How many pairs pairsweep takes side by side on a path of pathLanes
// (pairsweep.cpp, pairsSideBySide): none where there are no recursion steps
// to share or a single pair; the lane budget left out, as above.
int pairsweepLanes(int pathLanes, const PairWorkload& s, std::size_t pairs)
{
    return s.T < 2 || pairs < 2 ? 1 : pathLanes;
}

// Per pair of K1 and K2 states, dimension D, T steps (pairsweep/kernels.cpp
// and lane_kernels.h, operation for operation):
//   expected emissions, diagonal: ln s2 once per (b, d); per (a, b, d) two
//   additions of ln s2 and of s1/s2, the difference, its square and the
//   third addition (5) and two divisions; per (a, b) the factor -1/2 (1);
//   per (a, d) the second moment (2); D ln 2pi once;
//   full: per b the start (2); per (a, b) the trace (2 D^2), the difference
//   (D), the quadratic form (2 D^2 + 2 D) and the factor (1); per (a, d, e)
//   the second moment (2);
//   either: a division per (a, b) when the divisor is not 1;
//   log A2 once per pair (K2^2 logs), where there are steps;
//   backward, per step and from-state b: the terms (2 K1 K2), less their
//   maximum (K1 K2), exp, their sum (K1 K2), K1 logs and the maxima added
//   back (K1), F through A1 (2 K1^2), less the norm (K1 K2), exp;
//   step 0: the terms (2), logtrick (2), less the norm (1), times prior1 (1)
//   per (a, b), 2 exps; ln prior2 (K2) and logtrick's K1 logs, and 3 per a
//   (its maximum back, the bound); the initial sums (1 per (a, b));
//   forward, per step: propagation (2 K1^2 K2), per move the product and two
//   sums (3 K2^2 K1), the transition sums (K2^2), summedResp (K1 K2);
//   statistics: occupancy, means and moments, 2 per (a, b) and entry.
// In lanes the two recursions of each group run `width` pairs at a time;
// emissions, log A2, step 0 and the statistics go one pair at a time, and
// so does every pair left over from a group (pairs go in groups of equal
// state counts, pairsweep.cpp runPairsInLanes).
Work pairsweepWork(const PairWorkload& s, const std::vector<std::int32_t>& K1s,
                   const std::vector<std::int32_t>& K2s, int pathLanes)
{
    Work w;
    w.width = pairsweepLanes(pathLanes, s, K1s.size() * K2s.size());
    const double D = s.D, steps = std::max(s.T, 1) - 1;
    std::map<std::int32_t, double> count1, count2;  // HMMs per state count
    for (std::int32_t K : K1s) count1[K] += 1;
    for (std::int32_t K : K2s) count2[K] += 1;
    for (const auto& [K2i, n2] : count2)
        for (const auto& [K1i, n1] : count1) {
            const double k1 = K1i, k2 = K2i, cells = k1 * k2, pairs = n1 * n2;
            const double grouped =
                w.width > 1 && K1i > 0 && K2i > 0 ? std::floor(pairs / w.width) * w.width : 0.0;
            double flops = 0, logs = 0, exps = 0, divs = 0;
            if (s.full) {
                flops += k2 * 2.0 + cells * (4.0 * D * D + 3.0 * D + 1.0) + k1 * D * D * 2.0;
            } else {
                logs += k2 * D;
                flops += 1.0 + cells * (5.0 * D + 1.0) + k1 * D * 2.0;
                divs += cells * D * 2.0;
            }
            if (s.divisor != 1.0) divs += cells;
            if (steps > 0 && cells > 0) logs += k2 * k2;
            logs += k2 + k1;
            exps += 2.0 * cells;
            flops += cells * 6.0 + k1 * 3.0 + cells;
            flops += 2.0 * cells * (1.0 + D + (s.full ? D * D : D));
            const double recursionFlops =
                steps * (5.0 * k2 * k2 * k1 + k2 * k1 + 2.0 * k2 * k1 * k1) +
                steps * (3.0 * k2 * k2 * k1 + 2.0 * k2 * k1 * k1 + k2 * k2 + cells);
            logs += steps * k2 * k1;
            exps += steps * 2.0 * k2 * k2 * k1;
            w.exps += pairs * exps;
            w.logs += pairs * logs;
            w.divs += pairs * divs;
            w.madds += (pairs * flops + (pairs - grouped) * recursionFlops) / 2.0;
            w.wideMadds += grouped * recursionFlops / 2.0;
        }
    return w;
}

// The arguments of the floor's exp and log calls: a uniform sample of those
// the module itself passes on the workload (recorded in a sampling run), or,
// where no sample could be taken, arguments like them: exponents of weights
// relative to their group's largest (at most 0), logarithms of normalisers,
// probabilities and sums of up to K weights. Both in increasing order: libm
// branches on the range of its argument (exp(0), an underflow and an
// ordinary value take different ways), and sorted arguments make those
// branches as predictable as they can be, so that the calls take the least
// time they can on these values, whatever order the module meets them in.
// x and y are the operands of the multiply-adds, x and d of the divisions
// (d in [0.5, 1.5)).
struct FloorArguments {
    static constexpr std::size_t kSize = 4096;  // a power of two
    std::vector<double> expArgs, logArgs, x, y, d;
    FloorArguments(double maxSum, const std::vector<double>& expSample,
                   const std::vector<double>& logSample)
    {
        workloads::Rng rng(7);
        for (std::size_t i = 0; i < kSize; ++i) {
            expArgs.push_back(expSample.empty() ? -20.0 * rng.uniform()
                                                : expSample[i % expSample.size()]);
            logArgs.push_back(!logSample.empty() ? logSample[i % logSample.size()]
                              : i % 2 ? 0.01 + 0.99 * rng.uniform()
                                      : 1.0 + (maxSum - 1.0) * rng.uniform());
            x.push_back(rng.normal());
            y.push_back(rng.normal());
        }
        for (std::size_t i = 0; i < kSize; ++i) d.push_back(0.5 + rng.uniform());
        std::sort(expArgs.begin(), expArgs.end());
        std::sort(logArgs.begin(), logArgs.end());
        static_assert(floorloops::kWindow <= kSize, "the loops' window lies within the arguments");
    }
};

// `count` calls of f, one library call per value, on the arguments `from`
// read over and over, each result stored into `to` (kSize values each):
// four calls a round, as the lane kernels' expInto takes them. Stored
// results leave libm its best rate; a running sum through every result
// costs it some 15 % on this machine, which a floor must not charge.
template <class F>
void libmCalls(F f, const double* from, double* to, std::int64_t count)
{
    const std::int64_t mask = FloorArguments::kSize - 1;
    std::int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const std::int64_t e = i & mask;
        to[e] = f(from[e]);
        to[e + 1] = f(from[e + 1]);
        to[e + 2] = f(from[e + 2]);
        to[e + 3] = f(from[e + 3]);
    }
    for (; i < count; ++i) to[i & mask] = f(from[i & mask]);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
}

// That many exp and log calls (libmCalls), and multiply-adds (floor.h:
// eight independent running sums), those the path runs in lanes at its
// width, plus divisions likewise if asked. `results` holds kSize values.
double runFloor(const Work& w, const FloorArguments& a, double* results, bool withDivisions)
{
    libmCalls([](double x) { return std::exp(x); }, a.expArgs.data(), results,
              static_cast<std::int64_t>(w.exps));
    double s = results[0];
    libmCalls([](double x) { return std::log(x); }, a.logArgs.data(), results,
              static_cast<std::int64_t>(w.logs));
    s = s + results[0];
    s = s + floorloops::multiplyAdds(1, a.x.data(), a.y.data(), static_cast<std::int64_t>(w.madds));
    s = s + floorloops::multiplyAdds(w.width, a.x.data(), a.y.data(),
                                     static_cast<std::int64_t>(w.wideMadds));
    if (withDivisions) {
        s = s + floorloops::divisions(1, a.x.data(), a.d.data(), static_cast<std::int64_t>(w.divs));
        s = s + floorloops::divisions(w.width, a.x.data(), a.d.data(),
                                      static_cast<std::int64_t>(w.wideDivs));
    }
    return s;
}

// ---- the rows of the table ----

struct Row {
    std::string module, name;
    Work work[kPathCount];  // on each path, SimdPath order
    double maxSum = 2;
    std::vector<mexhost::Array> inputs;
    int nlhs = 4;
    double target = 1.1;  // module / floor; NaN: none
    std::size_t peakScratch = 0, scratchFormula = 0;
    std::vector<double> expSample, logSample;  // the module's own arguments
};

// On the path the module takes by itself: the scalar kernels' thirteen
// buffers, or the lane kernels' per-sequence tables and per-lane block.
std::size_t seqsweepScratch(const SeqWorkload& s)
{
    const std::size_t K = s.K, D = s.D, T = s.maxT, N = s.N;
    const SimdPath path = detectSimdPath();
    if (path == SimdPath::Scalar) return 8 * (7 * K * T + 2 * D * T + 2 * T + K * K + K);
    const std::size_t L = path == SimdPath::Avx2 ? 4 : 2;
    return (sizeof(void*) + 8) * N + 8 * L * (2 * K * T + 2 * T + K * K + 6 * K + 2 * D);
}

// On the path the module takes by itself: the per-HMM tables and the work
// buffers of one pair at a time, or, with pairs side by side (every workload
// has T >= 2), both sets' grouping orders (int32), the step-0 and statistics
// buffers of every lane but the first (which works in the one-pair buffers)
// and one group's lane-fast block, which also holds a lone pair's posteriors
// (sized by the most states of each set, the bound K in every workload).
std::size_t pairsweepScratch(const PairWorkload& s, std::size_t N1, std::size_t N2)
{
    const std::size_t K1 = s.K, K2 = s.K, D = s.D, T = s.T, cells = K1 * K2;
    const std::size_t ptr = sizeof(void*);
    std::size_t tables = 4 * N2 + ptr * (2 * N2 + 2 * N2 * K2) + 4 * N1 + ptr * (2 * N1 + 2 * N1 * K1);
    if (s.full) tables += ptr * 2 * N2;
    const std::size_t moments = cells * (s.full ? D * D : D) + (s.full ? D : 0);
    const std::size_t posteriors = T * K2 * K2 * K1;
    const std::size_t work = 10 * cells + cells * D + K1 + moments;
    const std::size_t L = static_cast<std::size_t>(lanesOnPath(detectSimdPath()));
    if (L == 1) return tables + 8 * (work + posteriors);
    return tables + 4 * (N1 + N2) + 8 * work + 8 * (L - 1) * (7 * cells + cells * D + K1 + moments) +
           8 * L * (K1 * K1 + 2 * K2 * K2 + K1 + K2 + 8 * cells + posteriors);
}

std::vector<Row>& rows()
{
    static std::vector<Row> r;
    return r;
}

struct Scaling {
    std::string module, label;
    std::vector<double> sizes;
    std::vector<std::string> names;
};

std::vector<Scaling>& scalings()
{
    static std::vector<Scaling> s;
    return s;
}

void registerRow(Row row)
{
    rows().push_back(std::move(row));
    const std::size_t index = rows().size() - 1;
    const Row& r = rows()[index];
    // Peak scratch of one call, and a first call outside the timing.
    mexhost::CallResult first = module(r.module).call(r.nlhs, workloads::pointers(r.inputs));
    if (!first.ok) {
        std::fprintf(stderr, "%s %s failed: %s\n", r.module.c_str(), r.name.c_str(),
                     first.message.c_str());
        std::exit(1);
    }
    rows()[index].peakScratch = first.peakScratchBytes;
    // The module alone, for the comparison with another build's.
    if (!compareDir().empty())
        for (const std::string& dir : {moduleDir(), compareDir()})
            benchmark::RegisterBenchmark(
                ((dir == moduleDir() ? "" : "compare/") + r.module + "/" + r.name).c_str(),
                [index, dir](benchmark::State& st) {
                    const Row& row = rows()[index];
                    const auto in = workloads::pointers(row.inputs);
                    const mexhost::Module& m = module(row.module, dir);
                    for (auto _ : st) {
                        mexhost::CallResult res = m.call(row.nlhs, in);
                        benchmark::DoNotOptimize(res.outputs.data());
                    }
                })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    // Each variant paired with the floor of its path: every iteration times
    // one call, then the floor and the same floor without its divisions, so that the
    // three meet the same state of a shared machine and their ratio in each
    // repetition is read from one state. The two floors take turns to come
    // first after the call, which leaves libm and the caches as it left them.
    for (const Variant& v : kVariants) {
        auto turn = std::make_shared<std::uint64_t>(0);
        benchmark::RegisterBenchmark(
            (std::string("variant ") + v.label + "/" + r.module + "/" + r.name).c_str(),
            [index, v, turn](benchmark::State& st) {
                using Clock = std::chrono::steady_clock;
                const Row& row = rows()[index];
                const auto in = workloads::pointers(row.inputs);
                const mexhost::Module& m = module(row.module + v.suffix);
                const Work& w = row.work[static_cast<int>(pathOf(v))];
                const FloorArguments args(row.maxSum, row.expSample, row.logSample);
                std::vector<double> results(FloorArguments::kSize);
                Clock::duration call{}, floor{}, floorDiv{};
                for (auto _ : st) {
                    const Clock::time_point t0 = Clock::now();
                    mexhost::CallResult res = m.call(row.nlhs, in);
                    benchmark::DoNotOptimize(res.outputs.data());
                    const bool divisionsFirst = (*turn)++ % 2 == 1;
                    const Clock::time_point t1 = Clock::now();
                    benchmark::DoNotOptimize(runFloor(w, args, results.data(), divisionsFirst));
                    const Clock::time_point t2 = Clock::now();
                    benchmark::DoNotOptimize(runFloor(w, args, results.data(), !divisionsFirst));
                    const Clock::time_point t3 = Clock::now();
                    call += t1 - t0;
                    (divisionsFirst ? floorDiv : floor) += t2 - t1;
                    (divisionsFirst ? floor : floorDiv) += t3 - t2;
                }
                const double n = static_cast<double>(st.iterations());
                const auto ms = [n](Clock::duration d) {
                    return std::chrono::duration<double, std::milli>(d).count() / n;
                };
                st.counters["call"] = ms(call);
                st.counters["no div"] = ms(floor);
                st.counters["floor"] = ms(floorDiv);
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

Row seqsweepRow(const SeqWorkload& workload)
{
    workloads::SeqInputs in = workloads::seqsweepInputs(workload);
    Row r;
    r.module = "seqsweep";
    r.name = workload.name;
    for (int path = 0; path < kPathCount; ++path)
        r.work[path] = seqsweepWork(workload.K, workload.D, in.lengths,
                                    lanesOnPath(static_cast<SimdPath>(path)));
    r.maxSum = 1.0;
    // Equal lengths: every lane busy at every step. Ragged lengths leave
    // lanes idle on the shorter sequences of a group and pad the outputs,
    // which the floor does not count: no target there.
    r.target = workload.minT == workload.maxT ? 1.2 : NAN;
    r.inputs = std::move(in.arrays);
    r.nlhs = 4;
    r.scratchFormula = seqsweepScratch(workload);
    return r;
}

Row pairsweepRow(const PairWorkload& workload)
{
    workloads::PairInputs in = workloads::pairsweepInputs(workload);
    Row r;
    r.module = "pairsweep";
    r.name = workload.name;
    for (int path = 0; path < kPathCount; ++path)
        r.work[path] = pairsweepWork(workload, in.K1, in.K2, lanesOnPath(static_cast<SimdPath>(path)));
    r.maxSum = workload.K;
    r.inputs = std::move(in.arrays);
    r.nlhs = 6;
    r.scratchFormula = pairsweepScratch(workload, workload.N1, workload.N2);
    return r;
}

void registerScaling(const std::string& moduleName, const std::string& label,
                     const std::vector<std::pair<double, std::string>>& points,
                     std::vector<Row> scalingRows)
{
    Scaling s{moduleName, label, {}, {}};
    for (std::size_t p = 0; p < points.size(); ++p) {
        s.sizes.push_back(points[p].first);
        s.names.push_back(moduleName + "/" + points[p].second);
        const std::size_t index = rows().size();
        rows().push_back(std::move(scalingRows[p]));
        benchmark::RegisterBenchmark(s.names.back().c_str(), [index](benchmark::State& st) {
            const Row& row = rows()[index];
            const auto in = workloads::pointers(row.inputs);
            for (auto _ : st) {
                mexhost::CallResult res = module(row.module).call(row.nlhs, in);
                benchmark::DoNotOptimize(res.outputs.data());
            }
        })->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    scalings().push_back(std::move(s));
}

// ---- collecting and printing ----

class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& report) override
    {
        for (const Run& run : report) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
            for (const auto& [name, counter] : run.counters)
                counters[run.run_name.function_name][name].push_back(counter.value);
            std::fprintf(stderr, ".");
        }
    }
    std::map<std::string, std::vector<double>> times;  // ms per call, one per repetition
    // The paired benchmarks' ms per call, the floor and its part without divisions
    // ("floor", "no div"), one per repetition.
    std::map<std::string, std::map<std::string, std::vector<double>>> counters;
};

struct Stat {
    double median = NAN, spread = NAN;  // spread: (max - min) / median
    double min = NAN;
};

Stat stat(std::vector<double> v)
{
    Stat s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.spread = (v.back() - v.front()) / s.median;
    s.min = v.front();
    return s;
}

// Least-squares slope of log(time) against log(size).
double exponent(const std::vector<double>& sizes, const std::vector<double>& times)
{
    const std::size_t n = sizes.size();
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) { mx += std::log(sizes[i]); my += std::log(times[i]); }
    mx /= n; my /= n;
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = std::log(sizes[i]) - mx;
        sxy += dx * (std::log(times[i]) - my);
        sxx += dx * dx;
    }
    return sxy / sxx;
}

// A paired benchmark's figures: the call, its floor without and with the
// divisions (ms per call, over the repetitions) and, per repetition, call /
// floor for each.
struct Paired {
    bool measured = false;
    Stat call, floor, floorDiv, ratio, ratioDiv;
};

Paired paired(const Collector& c, const std::string& name)
{
    Paired p;
    const auto found = c.counters.find(name);
    if (found == c.counters.end()) return p;
    const auto& k = found->second;
    if (!k.count("call") || !k.count("no div") || !k.count("floor")) return p;
    const std::vector<double>&call = k.at("call"), &floor = k.at("no div"), &floorDiv = k.at("floor");
    std::vector<double> ratio, ratioDiv;
    for (std::size_t i = 0; i < call.size() && i < floor.size() && i < floorDiv.size(); ++i) {
        ratio.push_back(call[i] / floor[i]);
        ratioDiv.push_back(call[i] / floorDiv[i]);
    }
    p.measured = !ratio.empty();
    p.call = stat(call);
    p.floor = stat(floor);
    p.floorDiv = stat(floorDiv);
    p.ratio = stat(ratio);
    p.ratioDiv = stat(ratioDiv);
    return p;
}

std::string variantName(const Variant& v, const Row& r)
{
    return std::string("variant ") + v.label + "/" + r.module + "/" + r.name;
}

void printTable(const Collector& c)
{
    const Variant& own = kVariants[sizeof kVariants / sizeof kVariants[0] - 1];  // the module
    const int ownPath = static_cast<int>(pathOf(own));
    std::printf("\n\n%-9s %-28s %-6s %5s %10s %6s %10s %7s %7s %6s %-6s %10s %7s %9s %9s %10s %8s %10s %12s %12s %s\n",
                "module", "workload", "path", "lanes", "module ms", "+-", "floor ms", "ratio",
                "lowest", "target", "", "no div ms", "ratio", "exp", "log", "madd", "in lanes", "div",
                "scratch B", "formula B", "");
    for (const Row& r : rows()) {
        const Paired p = paired(c, variantName(own, r));
        if (!p.measured) continue;
        const Work& w = r.work[ownPath];
        char target[16] = "    -";
        if (!std::isnan(r.target)) std::snprintf(target, sizeof target, "%5.2fx", r.target);
        const char* verdict = std::isnan(r.target) ? "" : p.ratioDiv.median <= r.target ? "met" : "missed";
        std::printf("%-9s %-28s %-6s %5d %10.3f %5.1f%% %10.3f %6.2fx %6.2fx %6s %-6s %10.3f %6.2fx %9.3g %9.3g %10.3g %7.1f%% %10.3g %12zu %12zu %s\n",
                    r.module.c_str(), r.name.c_str(), kPathNames[ownPath], w.width, p.call.median,
                    100 * p.call.spread, p.floorDiv.median, p.ratioDiv.median, p.ratioDiv.min, target,
                    verdict, p.floor.median, p.ratio.median, w.exps, w.logs, w.allMadds(),
                    100 * w.wideMadds / w.allMadds(), w.allDivs(), r.peakScratch, r.scratchFormula,
                    r.peakScratch == r.scratchFormula ? "" : "scratch differs from formula");
    }
    std::printf("\n%-9s %-28s %-7s %5s %10s %6s %10s %7s %7s %10s %8s %8s %s\n", "module",
                "workload", "kernels", "lanes", "ms", "+-", "floor ms", "/floor", "lowest", "no div ms",
                "/no div", "old/this",
                "(old: the frozen reference kernels; scalar, sse2: builds held to that path; avx2, neon: the module)");
    for (const Row& r : rows()) {
        const Paired old = paired(c, variantName(kVariants[0], r));
        if (!old.measured) continue;
        for (const Variant& v : kVariants) {
            const Paired p = paired(c, variantName(v, r));
            if (!p.measured) continue;
            std::printf("%-9s %-28s %-7s %5d %10.3f %5.1f%% %10.3f %6.2fx %6.2fx %10.3f %7.2fx %7.2fx\n",
                        r.module.c_str(), r.name.c_str(), v.label,
                        r.work[static_cast<int>(pathOf(v))].width, p.call.median,
                        100 * p.call.spread, p.floorDiv.median, p.ratioDiv.median, p.ratioDiv.min,
                        p.floor.median, p.ratio.median, old.call.median / p.call.median);
        }
    }
    if (!compareDir().empty()) {
        std::printf("\n%-9s %-28s %10s %10s %10s %10s %10s %10s %9s %9s  (this: %s; other: %s)\n",
                    "module", "workload", "this min", "median", "max", "other min", "median", "max",
                    "medians", "minima", moduleDir().c_str(), compareDir().c_str());
        for (const Row& r : rows()) {
            const std::string key = r.module + "/" + r.name;
            if (!c.times.count(key) || !c.times.count("compare/" + key)) continue;
            std::vector<double> a = c.times.at(key), b = c.times.at("compare/" + key);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            const double ma = stat(a).median, mb = stat(b).median;
            std::printf("%-9s %-28s %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %8.3fx %8.3fx\n",
                        r.module.c_str(), r.name.c_str(), a.front(), ma, a.back(), b.front(), mb,
                        b.back(), ma / mb, a.front() / b.front());
        }
        std::printf("ms per call; medians, minima: this / other.\n");
    }
    std::printf("\n%-9s %-34s %-60s %9s %s\n", "module", "scaling over", "points (size: ms)",
                "exponent", "target 1.0 +- 0.1");
    for (const Scaling& s : scalings()) {
        std::vector<double> t;
        std::string points;
        bool measured = true;
        for (const std::string& name : s.names) measured = measured && c.times.count(name);
        if (!measured) continue;  // filtered out
        for (std::size_t p = 0; p < s.names.size(); ++p) {
            t.push_back(stat(c.times.at(s.names[p])).median);
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.0f: %.3g  ", s.sizes[p], t.back());
            points += buf;
        }
        const double e = exponent(s.sizes, t);
        std::printf("%-9s %-34s %-60s %9.3f %s\n", s.module.c_str(), s.label.c_str(),
                    points.c_str(), e, std::fabs(e - 1.0) <= 0.1 ? "met" : "missed");
    }
    std::printf("\nmodule ms: median over repetitions; +-: (max - min) / median. floor, per path: the exp\n"
                "and log calls the formulas need, one library call per value, and their multiply-adds and\n"
                "divisions at the width the path runs them (lanes: 1 on the scalar path and for old; 2 on\n"
                "sse2, 4 on avx2 for what the lane kernels put side by side, the rest one at a time; in\n"
                "lanes: that share of the multiply-adds); no div: the same without the divisions. path:\n"
                "the module's own (this processor's widest). Each iteration times a call, then its floor\n"
                "and its floor without divisions (taking turns to come first); ratio, /floor, /no div: the\n"
                "median over repetitions of each repetition's call / floor; lowest: the lowest of those.\n"
                "target: module / floor, seqsweep on equal lengths 1.2x, pairsweep 1.1x (ragged lengths:\n"
                "none, the floor counts no idle lanes or padding).\n");
    bool sampled = true;
    for (const Row& r : rows())
        if (r.scratchFormula && r.name.rfind("scaling", 0) != 0)
            sampled = sampled && !r.expSample.empty();
    std::printf("exp and log arguments of the floor: %s.\n",
                sampled ? "samples of the module's own, recorded on each workload"
                        : "synthetic (no sample recorded)");
}

std::vector<Row> tableRows()
{
    std::vector<Row> r;
    for (const SeqWorkload& s : workloads::seqsweepWorkloads()) r.push_back(seqsweepRow(s));
    for (const PairWorkload& s : workloads::pairsweepWorkloads()) r.push_back(pairsweepRow(s));
    return r;
}

#if defined(HMMSWEEP_ARGSAMPLE)
// Child: with the sampler preloaded, one call per row, each row's sample
// written to <dir>/<row>.bin.
int sampleArguments(const std::string& dir)
{
    using Begin = void (*)();
    using End = int (*)(const char*);
    auto begin = reinterpret_cast<Begin>(dlsym(RTLD_DEFAULT, "argsample_begin"));
    auto end = reinterpret_cast<End>(dlsym(RTLD_DEFAULT, "argsample_end"));
    if (!begin || !end) return 1;
    std::vector<Row> r = tableRows();
    for (std::size_t i = 0; i < r.size(); ++i) {
        const auto in = workloads::pointers(r[i].inputs);
        begin();
        mexhost::CallResult res = module(r[i].module).call(r[i].nlhs, in);
        if (!end((dir + "/" + std::to_string(i) + ".bin").c_str()) || !res.ok) return 1;
    }
    return 0;
}

// Parent: runs the child and reads the samples into the rows.
void loadArgumentSamples(std::vector<Row>& r)
{
    char dir[] = "/tmp/hmmsweep-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    const std::string command = std::string("LD_PRELOAD='") + HMMSWEEP_ARGSAMPLE + "' '" + self +
                                "' --sample-arguments=" + dir;
    const bool ok = std::system(command.c_str()) == 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
        const std::string file = std::string(dir) + "/" + std::to_string(i) + ".bin";
        if (std::FILE* f = std::fopen(file.c_str(), "rb")) {
            for (std::vector<double>* v : {&r[i].expSample, &r[i].logSample}) {
                std::uint64_t count = 0;
                if (ok && std::fread(&count, sizeof count, 1, f) == 1 && count <= 1u << 20) {
                    v->resize(count);
                    if (std::fread(v->data(), sizeof(double), count, f) != count) v->clear();
                }
            }
            std::fclose(f);
            std::remove(file.c_str());
        }
    }
    rmdir(dir);
    if (!ok) std::fprintf(stderr, "argument sampling failed: the floor uses synthetic arguments\n");
}
#else
void loadArgumentSamples(std::vector<Row>&)
{
    std::fprintf(stderr, "no argument sampler on this platform: the floor uses synthetic arguments\n");
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    const char* kSampleFlag = "--sample-arguments=";
    for (int a = 1; a < argc; ++a)
        if (std::strncmp(argv[a], kSampleFlag, std::strlen(kSampleFlag)) == 0) {
#if defined(HMMSWEEP_ARGSAMPLE)
            return sampleArguments(argv[a] + std::strlen(kSampleFlag));
#else
            return 1;
#endif
        }
    benchmark::Initialize(&argc, argv);
    {
        std::vector<Row> r = tableRows();
        loadArgumentSamples(r);
        for (Row& row : r) registerRow(std::move(row));
    }

    {
        std::vector<std::pair<double, std::string>> points;
        std::vector<Row> scaled;
        for (std::int32_t N : {20, 40, 80, 200}) {
            SeqWorkload s{"scaling K5 D2 T100 N=" + std::to_string(N), 5, 2, N, 100, 100, 500u + N};
            points.push_back({100.0 * N, s.name});
            scaled.push_back(seqsweepRow(s));
        }
        registerScaling("seqsweep", "sum of T_n (K5 D2 T100, N 20-200)", points, std::move(scaled));
    }
    {
        std::vector<std::pair<double, std::string>> points;
        std::vector<Row> scaled;
        for (std::int32_t N1 : {10, 20, 40, 100}) {
            PairWorkload s{"scaling N1=" + std::to_string(N1) + " N2=5 K5 D2 T20", N1, 5, 5, 2, 20, false,
                       600u + N1};
            points.push_back({N1 * 5.0 * 20.0, s.name});
            scaled.push_back(pairsweepRow(s));
        }
        registerScaling("pairsweep", "N1*N2*T (N2=5 K5 D2 T20, N1 10-100)", points, std::move(scaled));
    }

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    printTable(collector);
    benchmark::Shutdown();
    return 0;
}
