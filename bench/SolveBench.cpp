// Times `solve` on the largest case it is meant for: 32 members, 3 sightings each, the block
// size unknown (17 sizes, two layouts), against its baseline in the same run: checking the
// same sightings at one known block size, the step the search repeats. Rounds alternate the
// two; each figure is a median over the rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "calc/ParitySolver.h"

namespace {

// An array of 32 disks, 128-sector blocks, left rotation; 3 parity sightings per member far
// beyond 2^32.
SolveInput LargestCase() {
    constexpr std::int64_t kDisks = 32;
    constexpr std::int64_t kBlock = 128;
    std::mt19937_64 random(32);
    SolveInput input;
    input.disks = kDisks;
    input.start = 2048;
    for (std::int64_t disk = 0; disk < kDisks; ++disk) {
        const std::string member = "WD-" + std::to_string(100000 + disk * 7919);
        input.members.push_back(member);
        for (int i = 0; i < 3; ++i) {
            // A stripe whose parity is on this disk: row kDisks - 1 - disk of some cycle.
            const auto cycle = static_cast<std::int64_t>(random() % (std::int64_t{1} << 30));
            const std::int64_t stripe = cycle * kDisks + (kDisks - 1 - disk);
            const auto offset = static_cast<std::int64_t>(random() % kBlock);
            input.sightings.push_back({member, input.start + stripe * kBlock + offset});
        }
    }
    return input;
}

template <typename F> double Microseconds(F&& work, int repeats) {
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) {
        work();
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - begin;
    return took.count() / repeats;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main() {
    const SolveInput input = LargestCase();
    std::size_t sink = 0;
    const auto solve = [&] { sink += Solve(input).front().fits.size(); };
    const auto once = [&] {
        sink += Explain(input, 128, ParityLayout::Ordinary).contradictions.size();
    };
    constexpr int kRounds = 201;
    constexpr int kRepeats = 20;
    std::vector<double> solveTimes, onceTimes, ratios;
    for (int round = 0; round < kRounds; ++round) {
        double s = 0;
        double o = 0;
        if (round % 2 == 0) {
            s = Microseconds(solve, kRepeats);
            o = Microseconds(once, kRepeats);
        } else {
            o = Microseconds(once, kRepeats);
            s = Microseconds(solve, kRepeats);
        }
        solveTimes.push_back(s);
        onceTimes.push_back(o);
        ratios.push_back(s / o);
    }
    const double solveMedian = Median(solveTimes);
    std::printf("solve, 32 members x 3 sightings, block size unknown:\n");
    std::printf("  solve              %8.1f us  (target: under 1000 us; %.0f%% of it)\n",
                solveMedian, solveMedian / 10.0);
    std::printf("  one block size     %8.1f us  (baseline)\n", Median(onceTimes));
    std::printf("  ratio              %8.1fx    (34 quick checks, 17 sizes x 2 layouts, and the "
                "answers built)\n",
                Median(ratios));
    return sink == 0 ? 1 : 0; // the answers were used, so the work was done
}
