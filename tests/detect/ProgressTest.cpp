// A second caller of the detector, as a window would call it: it shows the progress and
// stops a detection from the progress callback. Progress moves forward, stage by stage; a
// detection asked to stop returns Cancelled promptly, having read less than a whole run.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/detect/Detector.h"
#include "tests/detect/DetectMembers.h"
#include "tests/evidence/TestImages.h"

namespace {

struct Event {
    DetectStage stage;
    std::uint64_t done;
    std::uint64_t total;
};

std::string Show(const Event& e) {
    return "stage " + std::to_string(static_cast<int>(e.stage)) + ", " + std::to_string(e.done) +
           " of " + std::to_string(e.total);
}

table::Array TheArray() {
    return table::Stripe(table::Name::RightSymmetric, 4, 16, 1, {0, 0, 0, 0},
                         VolumeBytes(ImageBytes(ImageKind::Ext4Blocks4K)), 9);
}

const std::vector<std::size_t> kGiven = {0, 1, 2, 3};
constexpr std::uint64_t kWholeMembers = std::uint64_t{1} << 30;
// Little of what was read is kept, as with members far larger than the cache: each candidate
// read reads the members again.
constexpr std::size_t kKept = std::size_t{256} << 10;

/// The bytes asked of the members, as the result counts them.
std::uint64_t BytesCounted(const DetectResult& r) {
    std::uint64_t counted = 0;
    for (const MemberFacts& f : r.members) {
        counted += f.read;
    }
    return counted;
}

/// A whole run, watched: its events and the bytes it read.
struct WholeRun {
    std::vector<Event> events;
    std::uint64_t bytesRead = 0; ///< from the members themselves
    std::uint64_t bytesCounted = 0;
    DetectVerdict verdict = DetectVerdict::Cancelled;
};

const WholeRun& Whole() {
    static const WholeRun run = [] {
        WholeRun r;
        const table::Array a = TheArray();
        const ArrayMembers members(a, kGiven, kWholeMembers, kKept);
        const std::atomic<bool> cancel{false};
        const DetectResult result = Detect(
            members.Request(),
            [&](DetectStage stage, std::uint64_t done, std::uint64_t total) {
                r.events.push_back({stage, done, total});
            },
            &cancel);
        r.verdict = result.verdict;
        r.bytesCounted = BytesCounted(result);
        r.bytesRead = members.BytesRead();
        return r;
    }();
    return run;
}

TEST(DetectorProgress, ProgressIsToldStageByStageAndOnlyMovesForward) {
    const WholeRun& run = Whole();
    ASSERT_EQ(run.verdict, DetectVerdict::Unique);
    ASSERT_FALSE(run.events.empty());
    std::vector<DetectStage> stages;
    for (std::size_t i = 0; i < run.events.size(); ++i) {
        const Event& e = run.events[i];
        EXPECT_LE(e.done, e.total) << Show(e);
        if (stages.empty() || stages.back() != e.stage) {
            stages.push_back(e.stage);
        }
        if (i > 0) {
            const Event& before = run.events[i - 1];
            ASSERT_LE(static_cast<int>(before.stage), static_cast<int>(e.stage))
                << Show(before) << " then " << Show(e);
            if (before.stage == e.stage) {
                ASSERT_LE(before.done, e.done) << Show(before) << " then " << Show(e);
            }
        }
    }
    const std::vector<DetectStage> expected = {DetectStage::Survey, DetectStage::Search,
                                               DetectStage::Reading};
    EXPECT_EQ(stages, expected);
    // The members' reading is told window by window as it goes, up to all of it.
    std::size_t surveyEvents = 0;
    std::optional<Event> surveyLast;
    for (const Event& e : run.events) {
        if (e.stage == DetectStage::Survey) {
            ++surveyEvents;
            surveyLast = e;
        }
    }
    EXPECT_GE(surveyEvents, 2u);
    ASSERT_TRUE(surveyLast.has_value());
    EXPECT_GT(surveyLast->done, 0u);
    EXPECT_EQ(surveyLast->done, surveyLast->total);
    // Every candidate read is counted.
    EXPECT_EQ(run.events.back().stage, DetectStage::Reading);
    EXPECT_EQ(run.events.back().done, run.events.back().total);
}

struct StopCase {
    const char* row;
    DetectStage stage;     ///< stop once this stage is told...
    std::uint64_t atLeast; ///< ...with at least this much done
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.row;
}

class DetectorStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(DetectorStops, WhenAskedFromTheProgressCallbackAndReadsLessThanAWholeRun) {
    const StopCase& c = GetParam();
    const WholeRun& whole = Whole();
    const table::Array a = TheArray();
    const ArrayMembers members(a, kGiven, kWholeMembers, kKept);
    std::atomic<bool> cancel{false};
    std::vector<Event> afterStop;
    std::optional<Event> stoppedAt;
    const DetectResult r = Detect(
        members.Request(),
        [&](DetectStage stage, std::uint64_t done, std::uint64_t total) {
            if (stoppedAt) {
                afterStop.push_back({stage, done, total});
            } else if (stage == c.stage && done >= c.atLeast) {
                stoppedAt = Event{stage, done, total};
                cancel = true;
            }
        },
        &cancel);
    ASSERT_TRUE(stoppedAt.has_value()) << "the stage was never told";
    EXPECT_LT(stoppedAt->done, stoppedAt->total) << "nothing was left to stop";
    EXPECT_EQ(r.verdict, DetectVerdict::Cancelled);
    EXPECT_TRUE(r.shown.empty());
    EXPECT_FALSE(r.noneReason.has_value());
    // Nothing more was done once asked: no progress told after it.
    EXPECT_TRUE(afterStop.empty())
        << afterStop.size() << " events after the stop, the first " << Show(afterStop.front());
    // It stopped early: less asked of the members than a whole run asks, and no more read
    // from them (what a whole run reads again comes from what was kept).
    EXPECT_LT(BytesCounted(r), whole.bytesCounted);
    EXPECT_LE(members.BytesRead(), whole.bytesRead);
    ASSERT_EQ(r.members.size(), kGiven.size());
    for (std::size_t m = 0; m < kGiven.size(); ++m) {
        EXPECT_EQ(r.members[m].size, a.members[kGiven[m]].size());
    }
}

INSTANTIATE_TEST_SUITE_P(Detector, DetectorStops,
                         ::testing::Values(
                             // The members are read on a thread each: the stop reaches them through
                             // their reads, and the survey between its windows.
                             StopCase{"while_the_members_are_read", DetectStage::Survey, 1},
                             StopCase{"between_candidates", DetectStage::Reading, 1}),
                         [](const ::testing::TestParamInfo<StopCase>& row) {
                             return row.param.row;
                         });

TEST(DetectorStops, AStopAskedBeforeItBeginsReadsNothing) {
    const table::Array a = TheArray();
    const ArrayMembers members(a, kGiven, kWholeMembers, kKept);
    const std::atomic<bool> cancel{true};
    std::size_t told = 0;
    const DetectResult r = Detect(
        members.Request(), [&](DetectStage, std::uint64_t, std::uint64_t) { ++told; }, &cancel);
    EXPECT_EQ(r.verdict, DetectVerdict::Cancelled);
    EXPECT_EQ(members.BytesRead(), 0u);
    EXPECT_EQ(told, 0u);
}

} // namespace
