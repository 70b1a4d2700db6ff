// RAID 6's P and Q against ISA-L's pq_gen and pq_check, in the same run: stripes of 6 and 10
// disks (4 and 8 data blocks) of 256 KiB to 4 MiB blocks. Each is measured 5 times and the
// fastest run kept (the machine is shared); the end prints each pair's ratio, ours over
// ISA-L's throughput (at least 0.9 is the aim), by the processor time the thread had and by
// the clock. Usual Google Benchmark flags apply. In the "min" rows the time is the fastest
// run's, while the bytes per second are the lowest of the five (each column's own minimum).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <isa-l/raid.h>

#include "engine/array/Raid6.h"

namespace {

constexpr std::align_val_t kAlignment{64};

struct AlignedDelete {
    void operator()(std::byte* p) const { ::operator delete[](p, kAlignment); }
};
using Buffer = std::unique_ptr<std::byte[], AlignedDelete>;

// A stripe's blocks, data then P then Q, the data random from a fixed seed.
struct Stripe {
    std::vector<Buffer> buffers;
    std::vector<std::byte*> blocks;
    std::size_t length = 0;

    Stripe(std::size_t disks, std::size_t blockLength) : length(blockLength) {
        std::mt19937_64 random(disks * 7919 + blockLength);
        for (std::size_t d = 0; d < disks; ++d) {
            buffers.emplace_back(static_cast<std::byte*>(::operator new[](length, kAlignment)));
            blocks.push_back(buffers.back().get());
            for (std::size_t i = 0; i + 8 <= length; i += 8) {
                const std::uint64_t word = random();
                std::memcpy(blocks.back() + i, &word, 8);
            }
        }
    }
    std::size_t DataBlocks() const { return blocks.size() - 2; }
    std::vector<const std::byte*> Data() const {
        return {blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(DataBlocks())};
    }
    void** Isal() { return reinterpret_cast<void**>(blocks.data()); }
};

void SetBytes(benchmark::State& state, const Stripe& stripe) {
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(stripe.DataBlocks() * stripe.length));
}

void Generate(benchmark::State& state, bool isal) {
    Stripe stripe(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))
                                                                << 10);
    const std::vector<const std::byte*> data = stripe.Data();
    const std::size_t n = stripe.DataBlocks();
    for (auto _ : state) {
        if (isal) {
            pq_gen(static_cast<int>(n + 2), static_cast<int>(stripe.length), stripe.Isal());
        } else {
            Raid6Syndromes(data, stripe.blocks[n], stripe.blocks[n + 1], stripe.length);
        }
        benchmark::ClobberMemory();
    }
    SetBytes(state, stripe);
}

void Check(benchmark::State& state, bool isal) {
    Stripe stripe(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1))
                                                                << 10);
    const std::vector<const std::byte*> data = stripe.Data();
    const std::size_t n = stripe.DataBlocks();
    // P and Q by ISA-L; ours must agree with them, or the figures compare different work.
    pq_gen(static_cast<int>(n + 2), static_cast<int>(stripe.length), stripe.Isal());
    if (!Raid6Check(data, stripe.blocks[n], stripe.blocks[n + 1], stripe.length).Holds()) {
        state.SkipWithError("P and Q of ISA-L do not hold by Raid6Check: the benchmark is broken");
        return;
    }
    for (auto _ : state) {
        bool holds = false;
        if (isal) {
            holds = pq_check(static_cast<int>(n + 2), static_cast<int>(stripe.length),
                             stripe.Isal()) == 0;
        } else {
            holds = Raid6Check(data, stripe.blocks[n], stripe.blocks[n + 1], stripe.length).Holds();
        }
        benchmark::DoNotOptimize(holds);
    }
    SetBytes(state, stripe);
}

void OursGen(benchmark::State& state) {
    Generate(state, false);
}
void IsalGen(benchmark::State& state) {
    Generate(state, true);
}
void OursCheck(benchmark::State& state) {
    Check(state, false);
}
void IsalCheck(benchmark::State& state) {
    Check(state, true);
}

// Ours and ISA-L's side by side for each size.
void Register() {
    using Function = void (*)(benchmark::State&);
    const std::pair<const char*, Function> pairs[] = {{"OursGen", OursGen},
                                                      {"IsalGen", IsalGen},
                                                      {"OursCheck", OursCheck},
                                                      {"IsalCheck", IsalCheck}};
    for (const std::int64_t disks : {6, 10}) {
        for (const std::int64_t kib : {256, 1024, 4096}) {
            for (const auto& [name, function] : pairs) {
                benchmark::RegisterBenchmark(name, function)
                    ->Args({disks, kib})
                    ->Repetitions(5)
                    ->ComputeStatistics("min",
                                        [](const std::vector<double>& v) {
                                            return *std::min_element(v.begin(), v.end());
                                        })
                    ->ReportAggregatesOnly(true);
            }
        }
    }
}

// The console's report, and each benchmark's fastest time kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        benchmark::ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" &&
                !run.error_occurred) {
                fastest[run.run_name.function_name + "/" + run.run_name.args] = {
                    run.GetAdjustedCPUTime(), run.GetAdjustedRealTime()};
            }
        }
    }
    std::map<std::string, std::pair<double, double>> fastest; ///< processor, wall clock
};

} // namespace

int main(int argc, char** argv) {
    // The repetitions of every benchmark in a random order, so that a spell of load on the
    // machine (or on its memory) does not fall on one side of a pair: a flag given after it
    // still wins.
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], interleave.data()};
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }
    std::printf("path: %s\n", Raid6PathName(Raid6ActivePath()));
    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    int pairs = 0;
    for (const auto& [name, times] : reporter.fastest) {
        if (name.rfind("Ours", 0) != 0) {
            continue;
        }
        const auto isal = reporter.fastest.find("Isal" + name.substr(4));
        if (isal == reporter.fastest.end()) {
            continue;
        }
        ++pairs;
        std::printf("%-20s ratio to ISA-L %.2f by processor time, %.2f by the clock (at least "
                    "0.9)\n",
                    name.c_str(), isal->second.first / times.first,
                    isal->second.second / times.second);
    }
    return pairs > 0 ? 0 : 1;
}
