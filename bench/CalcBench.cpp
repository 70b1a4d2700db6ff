// Measures the field conversion against std::from_chars on the same decimal texts, and the
// whole path of one command.
//
// The two conversions take a few nanoseconds each, so a ratio of separately measured medians
// moves with whatever else the machine does. Here they run in pairs: each round times one
// batch of each, back to back and in alternating order, and the ratio reported is the median
// of the rounds' own ratios: a disturbance that slows one round slows both of its halves.
// The times shown are each function's low decile of batch time, its undisturbed time.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "calc/FieldConversion.h"
#include "calc/ParityPosition.h"

namespace {

constexpr int kTexts = 256;

// Random decimal texts of exactly `digits` digits, each fitting in 32 bits.
std::vector<std::u16string> DecimalTexts(int digits) {
    std::mt19937 random(static_cast<unsigned>(digits));
    std::vector<std::u16string> texts;
    for (int i = 0; i < kTexts; ++i) {
        std::u16string text;
        for (int d = 0; d < digits; ++d) {
            const int lowest = d == 0 && digits > 1 ? 1 : 0;
            const int highest = d == 0 && digits == 10 ? 1 : 9;
            text.push_back(static_cast<char16_t>(
                u'0' + std::uniform_int_distribution<int>(lowest, highest)(random)));
        }
        texts.push_back(text);
    }
    return texts;
}

void BM_CommandPath(benchmark::State& state) {
    for (auto _ : state) {
        const RaidParams params = ParseRaidParams(u"128", u"4", u"123456", u"2048");
        benchmark::DoNotOptimize(FormatResult(PutongRaidPosition(params)));
    }
}

BENCHMARK(BM_CommandPath);

// Keeps the median time of every benchmark while the console shows the usual table.
class MedianCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The time below which a tenth of the batches ran: the undisturbed time, without the odd
// batch that a clock step or a migration makes look faster than it was.
double LowDecile(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 10];
}

struct Paired {
    double oursNs = 0;      ///< the low decile of the batches, per conversion
    double baseNs = 0;      ///< the low decile of the batches, per conversion
    double medianRatio = 0; ///< median of the rounds' ratios
};

volatile std::int64_t sink = 0;

/// Times ParseFieldInteger and std::from_chars on the same texts in paired rounds.
Paired MeasurePaired(int digits) {
    constexpr int kRounds = 201;
    constexpr int kPasses = 32; // one batch: kPasses * kTexts conversions
    const auto texts = DecimalTexts(digits);
    std::vector<std::string> narrow;
    for (const auto& text : texts) {
        narrow.emplace_back(text.begin(), text.end()); // every code unit is an ASCII digit
    }
    using Clock = std::chrono::steady_clock;
    const auto ours = [&] {
        const auto start = Clock::now();
        std::int64_t sum = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            for (const auto& text : texts) {
                sum += ParseFieldInteger(text);
            }
        }
        sink = sink + sum;
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    const auto base = [&] {
        const auto start = Clock::now();
        std::int64_t sum = 0;
        for (int pass = 0; pass < kPasses; ++pass) {
            for (const auto& text : narrow) {
                std::int32_t value = 0;
                std::from_chars(text.data(), text.data() + text.size(), value);
                sum += value;
            }
        }
        sink = sink + sum;
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    ours(); // warm the caches and the branch predictors for both
    base();
    std::vector<double> ratios, oursTimes, baseTimes;
    for (int round = 0; round < kRounds; ++round) {
        double a = 0, b = 0;
        if (round % 2) {
            a = ours();
            b = base();
        } else {
            b = base();
            a = ours();
        }
        oursTimes.push_back(a);
        baseTimes.push_back(b);
        ratios.push_back(a / b);
    }
    const double perBatch = double{kPasses} * kTexts;
    return {LowDecile(oursTimes) / perBatch, LowDecile(baseTimes) / perBatch, Median(ratios)};
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string onlyAggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), onlyAggregates.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nParseFieldInteger against std::from_chars, paired rounds\n");
    std::printf("%-8s %12s %16s %14s\n", "digits", "Parse (ns)", "from_chars (ns)", "median ratio");
    double worst = 0;
    for (int digits = 1; digits <= 10; ++digits) {
        const Paired p = MeasurePaired(digits);
        worst = std::max(worst, p.medianRatio);
        std::printf("%-8d %12.2f %16.2f %13.2fx\n", digits, p.oursNs, p.baseNs, p.medianRatio);
    }
    std::printf("worst ratio ParseFieldInteger / std::from_chars: %.2fx (target at most 1.50x)\n",
                worst);
    if (const auto path = reporter.medians.find("BM_CommandPath"); path != reporter.medians.end()) {
        std::printf("command path (4 texts -> position -> text): %.1f ns\n", path->second);
    }
    benchmark::Shutdown();
    return 0;
}
