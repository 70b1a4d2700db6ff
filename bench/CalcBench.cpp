// Measures the field conversion against std::from_chars on the same decimal texts, and the
// whole path of one command, then prints the ratios of the medians.
#include <charconv>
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

void BM_ParseFieldInteger(benchmark::State& state) {
    const auto texts = DecimalTexts(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ParseFieldInteger(texts[i++ % kTexts]));
    }
}

void BM_FromChars(benchmark::State& state) {
    std::vector<std::string> texts;
    for (const auto& text : DecimalTexts(static_cast<int>(state.range(0)))) {
        texts.emplace_back(text.begin(), text.end()); // every code unit is an ASCII digit
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& text = texts[i++ % kTexts];
        std::int32_t value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        benchmark::DoNotOptimize(value);
    }
}

void BM_CommandPath(benchmark::State& state) {
    for (auto _ : state) {
        const RaidParams params = ParseRaidParams(u"128", u"4", u"123456", u"2048");
        benchmark::DoNotOptimize(FormatResult(PutongRaidPosition(params)));
    }
}

BENCHMARK(BM_ParseFieldInteger)->DenseRange(1, 10);
BENCHMARK(BM_FromChars)->DenseRange(1, 10);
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

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=9";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    std::string onlyAggregates = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), onlyAggregates.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-8s %14s %14s %8s\n", "digits", "Parse (ns)", "from_chars (ns)", "ratio");
    double worst = 0;
    for (int digits = 1; digits <= 10; ++digits) {
        const auto suffix = "/" + std::to_string(digits);
        const auto ours = reporter.medians.find("BM_ParseFieldInteger" + suffix);
        const auto base = reporter.medians.find("BM_FromChars" + suffix);
        if (ours == reporter.medians.end() || base == reporter.medians.end()) {
            continue;
        }
        const double ratio = ours->second / base->second;
        worst = std::max(worst, ratio);
        std::printf("%-8d %14.2f %14.2f %7.2fx\n", digits, ours->second, base->second, ratio);
    }
    if (worst > 0) {
        std::printf(
            "worst ratio ParseFieldInteger / std::from_chars: %.2fx (target at most 1.50x)\n",
            worst);
    }
    if (const auto path = reporter.medians.find("BM_CommandPath"); path != reporter.medians.end()) {
        std::printf("command path (4 texts -> position -> text): %.1f ns\n", path->second);
    }
    benchmark::Shutdown();
    return 0;
}
