// Benchmarks of the module files through our standalone host, each against
// its floor: the exp and log calls and the multiply-adds that the formulas of
// the workload need, timed as plain libm calls and a plain loop in the same
// run. Prints one table; see bench/RESULTS.md for how to read it.
//
//   bench_modules [--benchmark_repetitions=N] [--benchmark_min_time=S] ...
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// A module file by name (seqsweep, pairsweep, or a frozen <name>_reference),
// loaded on first use.
const mexhost::Module& module(const std::string& name)
{
    static std::map<std::string, std::unique_ptr<mexhost::Module>> loaded;
    std::unique_ptr<mexhost::Module>& m = loaded[name];
    if (!m) m.reset(new mexhost::Module(moduleDir() + "/" + name + HMMSWEEP_MODULE_SUFFIX));
    return *m;
}

// The same workload through the frozen reference kernels (old) and through
// the module on each instruction-set path of its lane kernels: the test-only
// builds held to scalar and SSE2, and the shipped module (its widest path);
// on AArch64 the shipped module's widest path is NEON, two lanes.
struct Variant {
    const char* label;
    const char* suffix;  // of the module file
};
#if defined(HMMSWEEP_AARCH64)
const Variant kVariants[] = {{"old", "_reference"}, {"scalar", "_scalar"}, {"neon", ""}};
#else
const Variant kVariants[] = {
    {"old", "_reference"}, {"scalar", "_scalar"}, {"sse2", "_sse2"}, {"avx2", ""}};
#endif

// ---- the floor ----

// Work the formulas need. madd counts multiply-add pairs: the additions,
// subtractions and multiplications of the formulas, two per pair. Divisions
// are counted apart: the order of operations fixes them (no reciprocal
// multiplication), and they are not part of the floor.
struct Work {
    double exps = 0, logs = 0, madds = 0, divs = 0;
    Work& operator+=(const Work& o)
    {
        exps += o.exps; logs += o.logs; madds += o.madds; divs += o.divs;
        return *this;
    }
};

Work seqsweepWork(std::int32_t K, std::int32_t D, const std::vector<std::int32_t>& lengths)
{
    Work w;
    const double k = K, d = D;
    for (std::int32_t len : lengths) {
        const double T = len;
        if (len == 0) continue;
        w.exps += T * k;                                   // r_t(k)
        w.logs += T;                                       // ln c_t
        double flops = T * k * (d + 2.0 * d * d + 2.0 * d + 2.0);  // centring, W c, (.)c, sum, q nu + tr
        flops += T * k * 3.0;                              // (lambda - q) 0.5 - g
        flops += T * k;                                    // v - mu
        flops += T * (2.0 * k * k + 2.0 * k);              // forward sums, r, c_t
        flops += (T - 1.0) * (k + 2.0 * k * k + k);        // p, b_t, gamma
        flops += (T - 1.0) * k * k * 3.0;                  // Xi: two products, one addition
        flops += 2.0 * T;                                  // log-likelihood sum
        w.madds += flops / 2.0;
        w.divs += T * k + (T - 1.0) * (k + k * k);
    }
    return w;
}

Work pairsweepWork(const PairWorkload& s, const std::vector<std::int32_t>& K1s,
                   const std::vector<std::int32_t>& K2s)
{
    Work w;
    const double D = s.D, steps = std::max(s.T, 1) - 1;
    for (std::int32_t K2i : K2s)
        for (std::int32_t K1i : K1s) {
            const double k1 = K1i, k2 = K2i, cells = k1 * k2;
            double flops = 0;
            // Expected emissions: ln s2 once per (b, d) in the diagonal form.
            if (s.full) {
                flops += cells * (1.0 + 2.0 * D * D + D + 2.0 * D * D + 2.0 * D + 1.0);
                flops += k1 * D * D * 2.0;                           // second moments
            } else {
                w.logs += k2 * D;
                flops += cells * (1.0 + D * 5.0 + 1.0);
                w.divs += cells * D * 2.0;
                flops += k1 * D * 2.0;
            }
            // Backward steps: log A2 once per (b, c) and step; logtrick per (b, k).
            w.logs += steps * (k2 * k2 + k2 * k1);
            w.exps += steps * 2.0 * k2 * k2 * k1;
            flops += steps * (k2 * k2 * k1 * 5.0 + k2 * k1 + 2.0 * k2 * k1 * k1);
            // Initial step.
            w.logs += k2 + k1;
            w.exps += 2.0 * cells;
            flops += cells * 7.0 + k1 * 3.0;
            // Forward steps and statistics.
            flops += steps * (3.0 * k2 * k2 * k1 + 2.0 * k2 * k1 * k1 + k2 * k2 + cells);
            flops += 2.0 * cells * (1.0 + D + (s.full ? D * D : D));
            w.madds += flops / 2.0;
        }
    return w;
}

// The arguments of the floor's exp and log calls: a uniform sample of those
// the module itself passes on the workload (recorded in a sampling run), or,
// where no sample could be taken, arguments like them: exponents of weights
// relative to their group's largest (at most 0), logarithms of normalisers,
// probabilities and sums of up to K weights.
struct FloorArguments {
    static constexpr std::size_t kSize = 4096;  // a power of two
    std::vector<double> expArgs, logArgs, x, y;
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
    }
};

// That many exp and log calls and multiply-adds (four independent running
// sums, as many as a plain loop can keep busy), plus divisions if asked.
double runFloor(const Work& w, const FloorArguments& a, bool withDivisions)
{
    const std::size_t mask = FloorArguments::kSize - 1;
    const std::int64_t exps = static_cast<std::int64_t>(w.exps);
    const std::int64_t logs = static_cast<std::int64_t>(w.logs);
    const std::int64_t madds = static_cast<std::int64_t>(w.madds);
    const std::int64_t divs = withDivisions ? static_cast<std::int64_t>(w.divs) : 0;
    double s = 0.0;
    for (std::int64_t i = 0; i < exps; ++i) s = s + std::exp(a.expArgs[i & mask]);
    for (std::int64_t i = 0; i < logs; ++i) s = s + std::log(a.logArgs[i & mask]);
    double m0 = 0, m1 = 0, m2 = 0, m3 = 0;
    std::int64_t i = 0;
    for (; i + 4 <= madds; i += 4) {
        const std::size_t e = static_cast<std::size_t>(i) & mask;
        m0 = m0 + a.x[e] * a.y[e];
        m1 = m1 + a.x[e + 1] * a.y[e + 1];
        m2 = m2 + a.x[e + 2] * a.y[e + 2];
        m3 = m3 + a.x[e + 3] * a.y[e + 3];
    }
    for (; i < madds; ++i) m0 = m0 + a.x[i & mask] * a.y[i & mask];
    double q0 = 0, q1 = 0;
    for (std::int64_t k = 0; k + 2 <= divs; k += 2) {
        const std::size_t e = static_cast<std::size_t>(k) & mask;
        q0 = q0 + a.x[e] / a.logArgs[e];
        q1 = q1 + a.x[e + 1] / a.logArgs[e + 1];
    }
    return s + m0 + m1 + m2 + m3 + q0 + q1;
}

// ---- the rows of the table ----

struct Row {
    std::string module, name;
    Work work;
    double maxSum = 2;
    std::vector<mexhost::Array> inputs;
    int nlhs = 4;
    double target = 1.15;  // module / floor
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
           8 * L * (K1 * K1 + 2 * K2 * K2 + 2 * K1 + K2 + 8 * cells + posteriors);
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
    benchmark::RegisterBenchmark((r.module + "/" + r.name).c_str(), [index](benchmark::State& st) {
        const Row& row = rows()[index];
        const auto in = workloads::pointers(row.inputs);
        const mexhost::Module& m = module(row.module);
        for (auto _ : st) {
            mexhost::CallResult res = m.call(row.nlhs, in);
            benchmark::DoNotOptimize(res.outputs.data());
        }
    })->Unit(benchmark::kMillisecond)->UseRealTime();
    for (const Variant& v : kVariants)
        benchmark::RegisterBenchmark(
            (std::string("variant ") + v.label + "/" + r.module + "/" + r.name).c_str(),
            [index, v](benchmark::State& st) {
                const Row& row = rows()[index];
                const auto in = workloads::pointers(row.inputs);
                const mexhost::Module& m = module(row.module + v.suffix);
                for (auto _ : st) {
                    mexhost::CallResult res = m.call(row.nlhs, in);
                    benchmark::DoNotOptimize(res.outputs.data());
                }
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    for (bool divisions : {false, true})
        benchmark::RegisterBenchmark(
            ((divisions ? "floor+div/" : "floor/") + r.module + "/" + r.name).c_str(),
            [index, divisions](benchmark::State& st) {
                const Row& row = rows()[index];
                const FloorArguments args(row.maxSum, row.expSample, row.logSample);
                for (auto _ : st) benchmark::DoNotOptimize(runFloor(row.work, args, divisions));
            })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
}

Row seqsweepRow(const SeqWorkload& workload)
{
    workloads::SeqInputs in = workloads::seqsweepInputs(workload);
    Row r;
    r.module = "seqsweep";
    r.name = workload.name;
    r.work = seqsweepWork(workload.K, workload.D, in.lengths);
    r.maxSum = 1.0;
    r.target = workload.K >= 5 ? 1.0 : 1.2;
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
    r.work = pairsweepWork(workload, in.K1, in.K2);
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
            std::fprintf(stderr, ".");
        }
    }
    std::map<std::string, std::vector<double>> times;  // ms per call, one per repetition
};

struct Stat {
    double median = NAN, spread = NAN;  // spread: (max - min) / median
};

Stat stat(std::vector<double> v)
{
    Stat s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
    s.spread = (v.back() - v.front()) / s.median;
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

void printTable(const Collector& c)
{
    std::printf("\n\n%-9s %-28s %10s %6s %10s %7s %6s %10s %7s %9s %9s %10s %10s %12s %12s %s\n",
                "module", "workload", "module ms", "+-", "floor ms", "ratio", "target",
                "floor+div", "ratio", "exp", "log", "madd", "div", "scratch B", "formula B", "");
    for (const Row& r : rows()) {
        const std::string key = r.module + "/" + r.name;
        auto f = c.times.find("floor/" + key);
        if (f == c.times.end()) continue;
        if (!c.times.count(key) || !c.times.count("floor+div/" + key)) continue;
        const Stat m = stat(c.times.at(key));
        const Stat fl = stat(f->second);
        const Stat fd = stat(c.times.at("floor+div/" + key));
        const double ratio = m.median / fl.median;
        std::printf("%-9s %-28s %10.3f %5.1f%% %10.3f %6.2fx %5.2fx %10.3f %6.2fx %9.3g %9.3g %10.3g %10.3g %12zu %12zu %s\n",
                    r.module.c_str(), r.name.c_str(), m.median, 100 * m.spread, fl.median, ratio,
                    r.target, fd.median, m.median / fd.median, r.work.exps, r.work.logs,
                    r.work.madds, r.work.divs, r.peakScratch, r.scratchFormula,
                    r.peakScratch == r.scratchFormula ? "" : "scratch differs from formula");
    }
    std::printf("\n%-9s %-28s %-7s %10s %6s %8s %8s %s\n", "module", "workload", "kernels",
                "ms", "+-", "/floor", "old/this", "(old: the frozen reference kernels; scalar, sse2: builds held to that path; avx2, neon: the module)");
    for (const Row& r : rows()) {
        const std::string key = r.module + "/" + r.name;
        if (!c.times.count("floor/" + key)) continue;
        const std::string oldKey = "variant old/" + key;
        if (!c.times.count(oldKey)) continue;
        const double floor = stat(c.times.at("floor/" + key)).median;
        const double old = stat(c.times.at(oldKey)).median;
        for (const Variant& v : kVariants) {
            const std::string vk = std::string("variant ") + v.label + "/" + key;
            if (!c.times.count(vk)) continue;
            const Stat m = stat(c.times.at(vk));
            std::printf("%-9s %-28s %-7s %10.3f %5.1f%% %7.2fx %7.2fx\n", r.module.c_str(),
                        r.name.c_str(), v.label, m.median, 100 * m.spread, m.median / floor,
                        old / m.median);
        }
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
    std::printf("\nmodule ms: median over repetitions; +-: (max - min) / median. floor: the exp and log\n"
                "calls and multiply-adds the formulas need; floor+div adds their divisions.\n");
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
