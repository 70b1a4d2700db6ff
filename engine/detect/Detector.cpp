#include "engine/detect/Detector.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/detect/ArrayKind.h"
#include "engine/detect/Candidates.h"
#include "engine/detect/LevelSearch.h"
#include "engine/detect/Prove.h"
#include "engine/detect/Repairs.h"
#include "engine/detect/Survey.h"
#include "engine/detect/Verdict.h"
#include "engine/formats/Format.h"
#include "engine/media/CountedImage.h"

using namespace detector;

namespace {

constexpr std::uint64_t kSectorBytes = 512;

/// Thrown by a read once the caller has asked to stop; caught in Detect, never beyond it.
struct Cancelled {};

/// Where a detection is, told to the caller: the stage and how far it is. Byte stages advance
/// with the bytes read on the detecting thread; the others by what is counted.
class Meter {
public:
    Meter(const DetectProgress& progress, const std::atomic<bool>* cancel)
        : progress_(progress), cancel_(cancel) {}

    bool CancelAsked() const { return cancel_ != nullptr && cancel_->load(); }
    void ThrowIfCancelled() const {
        if (CancelAsked()) {
            throw Cancelled{};
        }
    }
    const std::atomic<bool>* CancelFlag() const { return cancel_; }
    void Begin(DetectStage stage, std::uint64_t total) {
        stage_ = stage;
        done_ = 0;
        total_ = total;
        Tell();
    }
    /// The units of `stage` done so far, of `total`.
    void At(DetectStage stage, std::uint64_t done, std::uint64_t total) {
        stage_ = stage;
        done_ = done;
        total_ = total;
        Tell();
    }
    /// One more of the stage's units done.
    void Step() {
        ++done_;
        Tell();
    }

private:
    void Tell() {
        total_ = std::max(total_, done_);
        if (progress_) {
            progress_(stage_, done_, total_);
        }
    }
    const DetectProgress& progress_;
    const std::atomic<bool>* cancel_;
    DetectStage stage_ = DetectStage::Survey;
    std::uint64_t done_ = 0;
    std::uint64_t total_ = 0;
};

/// A member as the detector reads it: every read first asks whether to stop (from any thread:
/// the survey's readers turn the stop into an ImageError, which Detect takes for the stop).
class MeteredMember final : public MemberImage {
public:
    MeteredMember(const MemberImage& member, Meter& meter) : member_(member), meter_(meter) {}
    const std::string& Name() const override { return member_.Name(); }
    std::uint64_t Size() const override { return member_.Size(); }
    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        meter_.ThrowIfCancelled();
        member_.ReadAt(offset, buffer, size);
    }
    void WillRead(std::uint64_t offset, std::uint64_t size) const override {
        member_.WillRead(offset, size);
    }

private:
    const MemberImage& member_;
    Meter& meter_;
};

/// True when `later` reads `first`'s volume from its copies: RAID 10 with offset copies, the
/// same block and copies, its start k blocks on (k less than the copies) and every member k
/// disks back. Each row of data is followed by its copies one disk on, so a layout begun at a
/// copy row reads the same volume; the array's area begins with a row of data, the earlier.
bool ReadsOffsetCopies(const LayoutCandidate& first, const LayoutCandidate& later) {
    const ArrayLayout& a = first.layout;
    const ArrayLayout& b = later.layout;
    if (a.level != RaidLevel::Raid10 || b.level != RaidLevel::Raid10 ||
        a.arrangement != CopyArrangement::Offset || b.arrangement != CopyArrangement::Offset ||
        a.block != b.block || a.copies != b.copies || a.disks != b.disks || a.starts.size() != 1 ||
        b.starts.size() != 1 || first.diskOf.size() != later.diskOf.size()) {
        return false;
    }
    const std::int64_t apart = b.starts.front() - a.starts.front();
    if (apart <= 0 || apart % a.block != 0 || apart / a.block >= a.copies) {
        return false;
    }
    const std::int64_t k = apart / a.block;
    for (std::size_t m = 0; m < first.diskOf.size(); ++m) {
        if (later.diskOf[m] != ((first.diskOf[m] - k) % a.disks + a.disks) % a.disks) {
            return false;
        }
    }
    return true;
}

/// Layouts that read another's volume from its offset copies are named with it, not apart.
std::vector<Checked> FoldOffsetCopies(std::vector<Checked> proved) {
    std::vector<Checked> out;
    for (Checked& c : proved) {
        const auto first = std::find_if(out.begin(), out.end(), [&](const Checked& o) {
            return ReadsOffsetCopies(o.candidate, c.candidate);
        });
        if (first != out.end()) {
            first->alsoNamed.push_back(std::move(c));
            continue;
        }
        // An earlier start may come later in the list: this one takes its place.
        const auto later = std::find_if(out.begin(), out.end(), [&](const Checked& o) {
            return ReadsOffsetCopies(c.candidate, o.candidate);
        });
        if (later != out.end()) {
            Checked folded = std::move(*later);
            *later = std::move(c);
            later->alsoNamed.push_back(std::move(folded));
            continue;
        }
        out.push_back(std::move(c));
    }
    return out;
}

/// One detection, from the members to the result.
class Detection {
public:
    Detection(const DetectRequest& request, Meter& meter) : request_(request), meter_(meter) {
        for (const CountedImage* member : request.members) {
            metered_.push_back(std::make_unique<MeteredMember>(*member, meter));
            images_.push_back(metered_.back().get());
        }
        complete_ = static_cast<std::int64_t>(images_.size()) == request.disks;
    }

    DetectResult Run();

private:
    void Search();
    /// RAID 5's layouts that place the evidence, to be read.
    void SearchParityLayouts();
    /// The layouts of the level the rows' kind leads to, to be read.
    void SearchLevelLayouts();
    /// True when, under `c`, each pair's blocks (disk, member sector) hold the same bytes, past
    /// the members' ends aside, and some of them hold data.
    bool SameBlocks(const LayoutCandidate& c,
                    const std::vector<std::pair<std::pair<std::int64_t, std::int64_t>,
                                                std::pair<std::int64_t, std::int64_t>>>& pairs);
    /// RAID 10 with offset copies: each row of data's copy, a row on and one disk on, is there.
    bool OffsetCopiesHold(const LayoutCandidate& c);
    /// RAID 10 with far copies among the proved: see TakeFarCopies.
    bool FarCopiesHold(const LayoutCandidate& first, const LayoutCandidate& second);
    void TakeFarCopies(Reading& reading);
    void ProveAs(Checked& c, FileTails tails);
    void Score(LayoutCandidate& c) const;
    Reading ReadAll(std::vector<Checked> checked, std::vector<Checked> ruledOut, FileTails tails);
    bool PlaceRest(std::vector<Checked>& checked, std::set<CandidateKey>& seen, FileTails tails);
    bool OtherOrdersFail(const Checked& one);
    DetectResult Result(Reading reading, bool byTails, bool tailsTrusted) const;

    ProofMembers Members() const {
        return {images_, request_.names, survey_.standIn.get(), formatsSeen_};
    }

    const DetectRequest& request_;
    Meter& meter_;
    std::vector<std::unique_ptr<MeteredMember>> metered_;
    std::vector<const MemberImage*> images_;
    bool complete_ = false;
    SurveyResult survey_;
    LayoutSearchInput input_;
    UnderPinned underPinned_;
    ToRead toRead_;
    bool filesystemSeen_ = false;
    /// The formats with a structure on some member: the proofs try those alone.
    std::vector<std::string_view> formatsSeen_;
    DetectStage readingStage_ = DetectStage::Reading;
    KindCounts kind_;
    /// The members show a kind other than parity: the layouts of its levels are read.
    bool levelPath_ = false;
};

void Detection::Search() {
    survey_ = Survey(
        images_, complete_, request_.maxRead,
        [&](std::uint64_t done, std::uint64_t total) {
            meter_.At(DetectStage::Survey, done, total);
        },
        meter_.CancelFlag());
    if (survey_.cancelled) {
        throw Cancelled{};
    }
    meter_.Begin(DetectStage::Search, 1);
    input_.disks = request_.disks;
    input_.members = images_.size() + (survey_.standIn ? 1 : 0);
    input_.blocks = DefaultBlockSizes();
    input_.delays = {1, 16};
    if (const std::optional<StartRange>& range = survey_.agreement.start) {
        input_.startLow = range->low;
        input_.startHigh = range->high;
    }
    std::vector<const MemberImage*> searched = images_;
    if (survey_.standIn) {
        searched.push_back(survey_.standIn.get());
    }
    input_.pairs = survey_.pairs;
    input_.placements = Placements(survey_.items, searched, input_.pairs);
    // With a member missing the rows of those given are counted all the same: copies still
    // show among them, but parity (and P and Q) cannot be judged, and reads as no redundancy.
    kind_ = JudgeKind(images_, request_.maxRead, meter_.CancelFlag(), !complete_);
    meter_.ThrowIfCancelled();
    if (complete_) {
        levelPath_ = kind_.kind != ArrayKind::Parity && kind_.kind != ArrayKind::Undecided;
    }
    if (levelPath_) {
        SearchLevelLayouts();
    } else {
        SearchParityLayouts();
    }
    // The members hold a filesystem's structures: a layout whose volume shows no filesystem
    // at all has put them out of place, and fails.
    filesystemSeen_ = survey_.hints.ext4 || survey_.hints.ntfs || survey_.hints.fat32 ||
                      survey_.hints.xfs || survey_.hints.btrfs || survey_.hints.exfat;
    // A layout is proved by the filesystems the members show structures of: another's
    // recognition would read where nothing else does (a Btrfs superblock 64 KiB in) and,
    // on a disk whose member is not placed yet, stop the reading there for nothing.
    for (const Format& format : Formats()) {
        const bool seen = std::any_of(
            survey_.items.begin(), survey_.items.end(),
            [&](const std::vector<EvidenceItem>& items) {
                return std::any_of(items.begin(), items.end(), [&](const EvidenceItem& item) {
                    return std::any_of(format.kinds.begin(), format.kinds.end(),
                                       [&](const FormatKind& k) { return k.kind == item.kind; });
                });
            });
        if (seen) {
            formatsSeen_.push_back(format.name);
        }
    }
    meter_.Step();
}

void Detection::SearchParityLayouts() {
    levelPath_ = false;
    toRead_ = {};
    underPinned_ = {};
    if (request_.disks < 3) {
        return; // two members: parity would be a copy, and the rows would have shown it
    }
    std::vector<LayoutCandidate> found = SearchLayouts(input_, &underPinned_);
    if (survey_.standIn) {
        for (LayoutCandidate& c : found) {
            c.missingDisk = c.diskOf.back();
            c.diskOf.pop_back();
        }
    }
    toRead_ =
        ChooseToRead(found, input_.pairs.size(),
                     LayoutFromMd(survey_.items, images_.size(), request_.disks), request_.names);
}

void Detection::SearchLevelLayouts() {
    levelPath_ = true;
    toRead_ = {};
    underPinned_ = {};
    LevelSearchInput level;
    level.kind = kind_.kind;
    level.disks = request_.disks;
    level.oneMissing = !complete_;
    level.placements = input_.placements;
    level.groups = kind_.groups;
    level.qAt = kind_.qAt;
    level.blocks = input_.blocks;
    for (const CountedImage* m : request_.members) {
        level.memberSectors.push_back(static_cast<std::int64_t>(m->FullSize() / kSectorBytes));
    }
    LevelSearchResult found = SearchLevels(level);
    underPinned_.layouts = found.underPinned;
    for (LayoutCandidate& c : found.found) {
        if (complete_ && !OffsetCopiesHold(c)) {
            continue; // the rows a copy's should be do not hold it
        }
        if (toRead_.read.size() == kMostProved) {
            ++toRead_.notChecked;
            continue;
        }
        Checked checked{c, DisksOf(c, request_.names), std::nullopt, {}, {}};
        toRead_.read.push_back(std::move(checked));
    }
}

bool Detection::SameBlocks(
    const LayoutCandidate& c,
    const std::vector<std::pair<std::pair<std::int64_t, std::int64_t>,
                                std::pair<std::int64_t, std::int64_t>>>& pairs) {
    std::vector<const MemberImage*> onDisk(static_cast<std::size_t>(c.layout.disks), nullptr);
    for (std::size_t m = 0; m < c.diskOf.size() && m < images_.size(); ++m) {
        if (c.diskOf[m] >= 0 && c.diskOf[m] < c.layout.disks) {
            onDisk[static_cast<std::size_t>(c.diskOf[m])] = images_[m];
        }
    }
    const std::uint64_t blockBytes = static_cast<std::uint64_t>(c.layout.block) * kSectorBytes;
    std::vector<std::byte> here(blockBytes), there(blockBytes);
    std::int64_t holding = 0;
    for (const auto& [a, b] : pairs) {
        const MemberImage* one = onDisk[static_cast<std::size_t>(a.first)];
        const MemberImage* other = onDisk[static_cast<std::size_t>(b.first)];
        if (one == nullptr || other == nullptr) {
            return false;
        }
        const auto at = static_cast<std::uint64_t>(a.second) * kSectorBytes;
        const auto otherAt = static_cast<std::uint64_t>(b.second) * kSectorBytes;
        if (at + blockBytes > one->Size() || otherAt + blockBytes > other->Size()) {
            continue;
        }
        one->ReadAt(at, here.data(), here.size());
        other->ReadAt(otherAt, there.data(), there.size());
        if (here != there) {
            return false;
        }
        holding +=
            std::any_of(here.begin(), here.end(), [](std::byte x) { return x != std::byte{0}; })
                ? 1
                : 0;
    }
    return holding > 0;
}

bool Detection::OffsetCopiesHold(const LayoutCandidate& c) {
    const ArrayLayout& l = c.layout;
    if (l.level != RaidLevel::Raid10 || l.arrangement != CopyArrangement::Offset) {
        return true;
    }
    // Data rows spread over what every member holds within the limit.
    std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
    for (const MemberImage* m : images_) {
        shortest = std::min(shortest, m->Size());
    }
    const std::int64_t rows =
        StripesOnMember(shortest, l.starts.front(), l.block) / std::max<std::int64_t>(l.copies, 1);
    constexpr std::int64_t kRowsCompared = 32;
    std::vector<
        std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>>
        pairs;
    for (std::int64_t i = 0; i < std::min(rows, kRowsCompared); ++i) {
        const std::int64_t k = i * rows / std::min(rows, kRowsCompared);
        const std::int64_t data = l.starts.front() + k * l.copies * l.block;
        for (std::int64_t r = 1; r < l.copies; ++r) {
            for (std::int64_t d = 0; d < l.disks; ++d) {
                pairs.push_back({{d, data}, {(d + r) % l.disks, data + r * l.block}});
            }
        }
    }
    return SameBlocks(c, pairs);
}

// Far copies (md's f2): each member cut in two sections, the second holding the first's rows
// one disk on. Their rows show no redundancy, and RAID 0 holds twice: from the first section's
// start, and from the second's with every member one disk back. Where both hold, and the
// members' bytes show the second section a copy of the first one disk on, the array is RAID 10
// far, read as such and taken in their place when it holds.
bool Detection::FarCopiesHold(const LayoutCandidate& first, const LayoutCandidate& second) {
    const ArrayLayout& a = first.layout;
    const ArrayLayout& b = second.layout;
    if (a.level != RaidLevel::Raid0 || b.level != RaidLevel::Raid0 || a.block != b.block ||
        a.disks != b.disks || a.starts.size() != 1 || b.starts.size() != 1 ||
        first.diskOf.size() != static_cast<std::size_t>(a.disks) ||
        second.diskOf.size() != first.diskOf.size()) {
        return false;
    }
    const std::int64_t section = b.starts.front() - a.starts.front();
    if (section <= 0 || section % a.block != 0) {
        return false;
    }
    const std::int64_t n = a.disks;
    for (std::size_t m = 0; m < first.diskOf.size(); ++m) {
        if (second.diskOf[m] != (first.diskOf[m] + n - 1) % n) {
            return false;
        }
    }
    // Rows spread over the first section: disk d's row r equals disk d + 1's row r of the second.
    const std::int64_t rows = section / a.block;
    constexpr std::int64_t kRowsCompared = 32;
    std::vector<
        std::pair<std::pair<std::int64_t, std::int64_t>, std::pair<std::int64_t, std::int64_t>>>
        pairs;
    for (std::int64_t i = 0; i < std::min(rows, kRowsCompared); ++i) {
        const std::int64_t at =
            a.starts.front() + i * rows / std::min(rows, kRowsCompared) * a.block;
        for (std::int64_t d = 0; d < n; ++d) {
            pairs.push_back({{d, at}, {(d + 1) % n, at + section}});
        }
    }
    return SameBlocks(first, pairs);
}

void Detection::TakeFarCopies(Reading& reading) {
    for (std::size_t i = 0; i < reading.proved.size(); ++i) {
        for (std::size_t j = 0; j < reading.proved.size(); ++j) {
            const LayoutCandidate& first = reading.proved[i].candidate;
            const LayoutCandidate& second = reading.proved[j].candidate;
            if (i == j || !FarCopiesHold(first, second)) {
                continue;
            }
            LayoutCandidate far = first;
            far.layout.level = RaidLevel::Raid10;
            far.layout.arrangement = CopyArrangement::Far;
            far.layout.copies = 2;
            far.layout.sizes.assign(
                static_cast<std::size_t>(far.layout.disks),
                2 * (second.layout.starts.front() - first.layout.starts.front()));
            if (LayoutProblem(far.layout, true)) {
                continue;
            }
            ScoreLevelCandidate(input_.placements, far);
            Checked read{far, DisksOf(far, request_.names), std::nullopt, {}, {}};
            ProveAs(read, FileTails::Note);
            if (!read.Proved()) {
                continue;
            }
            // The two RAID 0 readings were the far array's sections.
            std::vector<Checked> proved;
            proved.push_back(read);
            for (std::size_t k = 0; k < reading.proved.size(); ++k) {
                if (k != i && k != j) {
                    proved.push_back(std::move(reading.proved[k]));
                }
            }
            reading.proved = std::move(proved);
            reading.checked.push_back(std::move(read));
            return;
        }
    }
}

void Detection::Score(LayoutCandidate& c) const {
    LayoutCandidate searchedForm = c;
    if (survey_.standIn) {
        searchedForm.diskOf.push_back(c.missingDisk.value_or(-1));
    }
    ScoreCandidate(input_, searchedForm);
    c.placed = searchedForm.placed;
    c.misplaced = searchedForm.misplaced;
    c.pairsExplained = searchedForm.pairsExplained;
    c.pairsContradicted = searchedForm.pairsContradicted;
}

void Detection::ProveAs(Checked& c, FileTails tails) {
    meter_.ThrowIfCancelled();
    c.proof = Prove(c.candidate, Members(), tails, &c.witness);
    if (filesystemSeen_ && c.proof->filesystem.empty()) {
        c.proof->failed = 1;
        c.proof->firstFailure = "the volume does not begin with the filesystem whose "
                                "structures the members hold";
    }
    meter_.Step();
}

// With the files' tails checked too, a layout holds only when each of its files' tails holds
// zeros.
Reading Detection::ReadAll(std::vector<Checked> checked, std::vector<Checked> ruledOut,
                           FileTails tails) {
    readingStage_ = tails == FileTails::Check ? DetectStage::FileTails : DetectStage::Reading;
    meter_.Begin(readingStage_, checked.size() + ruledOut.size());
    for (Checked& c : checked) {
        ProveAs(c, tails);
    }
    for (Checked& c : ruledOut) {
        ProveAs(c, tails);
    }
    bool placingCut = false;
    // When none holds, the layouts a change of place or two from those that failed. (When
    // one holds, the witness rule already answers for the members changing places.)
    const auto holds = [](const Checked& c) { return c.Proved(); };
    if (levelPath_) {
        // The levels' search tries every order of the members it leaves unpinned: no repair
        // is wanted, but layouts left out for pinning too few leave an answer open.
        placingCut =
            underPinned_.layouts > 0 && std::none_of(checked.begin(), checked.end(), holds);
    } else if (std::none_of(checked.begin(), checked.end(), holds) &&
               std::none_of(ruledOut.begin(), ruledOut.end(), holds)) {
        std::set<CandidateKey> seen;
        std::vector<Checked> seeds;
        for (const std::vector<Checked>* list : {&checked, &ruledOut}) {
            for (const Checked& c : *list) {
                seen.insert(KeyOf(c.candidate));
                if (c.Failed()) {
                    seeds.push_back(c);
                }
            }
        }
        std::stable_sort(seeds.begin(), seeds.end(), [](const Checked& a, const Checked& b) {
            return a.candidate.placed > b.candidate.placed;
        });
        seeds.resize(std::min(seeds.size(), kRepairSeeds));
        if (tails == FileTails::Note) {
            meter_.Begin(DetectStage::Repairs, kMostRepairs);
        }
        for (Checked& c : Repairs(
                 std::move(seeds), seen, request_.names, [&](Checked& one) { ProveAs(one, tails); },
                 [&](LayoutCandidate& one) { Score(one); })) {
            checked.push_back(std::move(c));
        }
        // Still none: the layouts whose evidence pins too few members, the rest placed by
        // reading.
        if (std::none_of(checked.begin(), checked.end(), holds)) {
            placingCut = PlaceRest(checked, seen, tails);
        }
    }
    Reading r{std::move(checked), std::move(ruledOut), {}, {}, placingCut};
    for (const Checked& c : r.checked) {
        if (c.Proved()) {
            r.proved.push_back(c);
        } else if (!c.Failed()) {
            r.open.push_back(c);
        }
    }
    for (const Checked& c : r.ruledOut) {
        if (c.Proved()) {
            r.proved.push_back(c);
        }
    }
    // One answer per volume: layouts that place every sector alike are one, however they are
    // named (parity-first, and parity-last with every disk one place on).
    r.proved = FoldOffsetCopies(OneAnswerPerVolume(std::move(r.proved), toRead_.md));
    std::vector<Checked> open;
    for (Checked& c : r.open) {
        const auto same = std::find_if(r.proved.begin(), r.proved.end(),
                                       [&](const Checked& p) { return SameVolume(p, c); });
        if (same != r.proved.end()) {
            same->alsoNamed.push_back(std::move(c));
        } else {
            open.push_back(std::move(c));
        }
    }
    r.open = OneAnswerPerVolume(std::move(open), toRead_.md);
    return r;
}

/// Places by reading the members of the layouts the evidence pins too few of, and reads each
/// layout so placed. Returns true when layouts that fit the evidence as well were left unread:
/// the answer cannot be unique then, and says so.
bool Detection::PlaceRest(std::vector<Checked>& checked, std::set<CandidateKey>& seen,
                          FileTails tails) {
    if (tails == FileTails::Note) {
        meter_.Begin(DetectStage::Placing, kMostPlacingReads + kMostProved);
    }
    const ReadPartial readPartial = [&](const LayoutCandidate& c,
                                        std::optional<std::int64_t>& wanted) {
        meter_.ThrowIfCancelled();
        ProofReport report = ProvePartial(c, Members(), tails, wanted);
        meter_.Step();
        return report;
    };
    std::size_t budget = kMostPlacingReads;
    bool dropped = false; // a layout that leaves too many members over
    std::vector<LayoutCandidate> placed;
    for (LayoutCandidate partial : underPinned_.best) {
        if (survey_.standIn) {
            if (partial.diskOf.back() >= 0) {
                partial.missingDisk = partial.diskOf.back();
            }
            partial.diskOf.pop_back();
        }
        PlaceByReading(partial, survey_.standIn != nullptr, readPartial, budget, dropped, placed);
    }
    bool cut = false;
    std::size_t readWhole = 0;
    for (LayoutCandidate& c : placed) {
        if (readWhole == kMostProved) {
            cut = true;
            break;
        }
        if (seen.insert(KeyOf(c)).second) {
            Score(c);
            Checked read{c, DisksOf(c, request_.names), std::nullopt, {}, {}};
            ProveAs(read, tails);
            checked.push_back(std::move(read));
            ++readWhole;
        }
    }
    return cut || budget == 0 || dropped || underPinned_.layouts > underPinned_.best.size();
}

// A tail holds zeros with any member that is zero there too, so the witness rule does not
// answer for members the tails alone place: every other order of them is read, and each must
// fail.
bool Detection::OtherOrdersFail(const Checked& one) {
    Checked bare{one.candidate, one.disks, std::nullopt, {}, {}};
    ProveAs(bare, FileTails::Note);
    return bare.Proved() && EveryOtherOrderFails(bare, [&](const LayoutCandidate& c) {
               Checked other{c, DisksOf(c, request_.names), std::nullopt, {}, {}};
               ProveAs(other, FileTails::Check);
               return other.Failed();
           });
}

DetectResult Detection::Run() {
    Search();
    Reading reading = ReadAll(toRead_.read, toRead_.ruledOut, FileTails::Note);
    // The rows' kind is counted on a sample: where none of its levels' layouts holds, RAID 5's
    // are read as well (parity hides where a few rows hold data past a controller's sectors).
    if (levelPath_ && reading.proved.empty() && request_.disks >= 3) {
        ToRead levels = std::move(toRead_);
        UnderPinned levelsUnderPinned = std::move(underPinned_);
        SearchParityLayouts();
        Reading parity = ReadAll(toRead_.read, toRead_.ruledOut, FileTails::Note);
        if (!parity.proved.empty() || !parity.open.empty()) {
            reading = std::move(parity);
        } else {
            levelPath_ = true;
            toRead_ = std::move(levels);
            underPinned_ = std::move(levelsUnderPinned);
        }
    }
    // A member missing: RAID 5's layouts were read first (the rows given cannot show parity).
    // Where none holds or stays open, the rows' copies lead to RAID 1 (RAID 10 near where the
    // missing member's copy stands alone among the groups), and rows without any
    // redundancy to RAID 0 with the missing disk among the others, which loses its share.
    if (!complete_ && reading.proved.empty() && reading.open.empty() &&
        (kind_.kind == ArrayKind::Copies || kind_.kind == ArrayKind::NearCopies ||
         kind_.kind == ArrayKind::NoRedundancy)) {
        ToRead parity = std::move(toRead_);
        UnderPinned parityUnderPinned = std::move(underPinned_);
        Reading parityReading = std::move(reading);
        SearchLevelLayouts();
        Reading levels = ReadAll(toRead_.read, toRead_.ruledOut, FileTails::Note);
        if (!levels.proved.empty() || !levels.open.empty()) {
            reading = std::move(levels);
        } else {
            levelPath_ = false;
            toRead_ = std::move(parity);
            underPinned_ = std::move(parityUnderPinned);
            reading = std::move(parityReading);
        }
    }
    if (levelPath_ && complete_ && kind_.kind == ArrayKind::NoRedundancy &&
        reading.proved.size() >= 2) {
        TakeFarCopies(reading);
    }
    // Where the structure leaves the answer open, the files' tails may close it, when every
    // disk the structure places shows them zero: all is read again with the tails checked,
    // and the answer taken from that reading only when it is unique.
    bool byTails = false;
    const bool tailsTrusted = TailsTrusted(reading.proved);
    if (!reading.proved.empty() && tailsTrusted && !Unique(reading, toRead_.notChecked)) {
        Reading withTails = ReadAll(toRead_.read, toRead_.ruledOut, FileTails::Check);
        if (Unique(withTails, toRead_.notChecked) && OtherOrdersFail(withTails.proved.front())) {
            reading = std::move(withTails);
            byTails = true;
        }
    }
    meter_.ThrowIfCancelled(); // asked at the last moment: the caller wants no answer now
    return Result(std::move(reading), byTails, tailsTrusted);
}

ProofSummary SummaryOf(const Checked& c) {
    ProofSummary s;
    s.result = c.Proved()   ? ProofResult::Proved
               : c.Failed() ? ProofResult::Failed
                            : ProofResult::Unproved;
    s.read = c.proof.has_value();
    if (c.proof) {
        s.filesystem = c.proof->filesystem;
        s.checked = c.proof->checked;
        s.failed = c.proof->failed;
        s.unwitnessed = c.proof->unwitnessed;
        s.firstFailure = c.proof->firstFailure;
    }
    s.tailsZero = c.witness.zero;
    s.tailsNotZero = c.witness.notZero;
    s.unpinned = c.Unpinned();
    s.witnessed = c.Witnessed();
    return s;
}

/// What a short member means for a candidate's volume: parity rebuilds a stripe that lacks
/// one member, not one that lacks two.
Shortfall ShortfallOf(const LayoutCandidate& c, const std::vector<MemberFacts>& facts,
                      const std::vector<std::string>& names, bool complete) {
    const ArrayLayout& l = c.layout;
    std::vector<std::pair<std::int64_t, std::size_t>> held;
    for (std::size_t m = 0; m < names.size(); ++m) {
        held.emplace_back(StripesOnMember(facts[m].size, l.Start(c.diskOf[m]), l.block), m);
    }
    std::sort(held.begin(), held.end());
    Shortfall s;
    if (!complete && c.missingDisk && l.level == RaidLevel::Raid0 && !held.empty()) {
        s.missingLostBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(held[0].first, 0)) *
                             static_cast<std::uint64_t>(l.block) * kSectorBytes;
    }
    const std::int64_t most = held.back().first;
    const std::int64_t whole =
        complete ? (held.size() > 1 ? held[1].first : held[0].first) : held[0].first;
    if (complete && held[0].first < most) {
        s.rebuilt.push_back(names[held[0].second]);
    }
    if (whole < most) {
        const std::int64_t dataBlocks = l.level == RaidLevel::Raid5 || l.level == RaidLevel::Raid6
                                            ? l.DataPerStripe()
                                        : l.level == RaidLevel::Raid0 ? l.disks
                                                                      : 1;
        const std::uint64_t stripeData = static_cast<std::uint64_t>(dataBlocks) *
                                         static_cast<std::uint64_t>(l.block) * kSectorBytes;
        s.lostFromStripe = whole;
        s.lostFrom = static_cast<std::uint64_t>(whole) * stripeData;
        s.lostBytes = static_cast<std::uint64_t>(most - whole) * stripeData;
        if (!complete) {
            s.absent.push_back("the missing member");
        }
        for (const auto& [stripes, m] : held) {
            if (stripes <= whole) {
                s.absent.push_back(names[m]);
            }
        }
    }
    return s;
}

DetectResult Detection::Result(Reading reading, bool byTails, bool tailsTrusted) const {
    const Judgement judgement =
        Judge(reading, JudgeContext{byTails, tailsTrusted, toRead_.notChecked, underPinned_,
                                    survey_.counts, request_.disks, request_.maxRead});
    const std::vector<Checked>& checked = reading.checked;
    const std::vector<Checked>& ruledOut = reading.ruledOut;
    const std::vector<Checked>& shown = judgement.shown;
    DetectResult result;
    result.verdict = judgement.verdict;
    result.noneReason = judgement.noneReason;
    result.decidedBy = judgement.decidedBy;
    result.decides = judgement.decides;
    result.complete = complete_;
    result.agreement = survey_.agreement;
    result.evidence = survey_.counts;
    result.parityPairs = input_.pairs.size();
    result.candidatesChecked = checked.size();
    result.candidatesFailed = static_cast<std::int64_t>(
        std::count_if(checked.begin(), checked.end(), [](const Checked& c) { return c.Failed(); }));
    result.candidatesNotChecked = toRead_.notChecked;
    result.ruledOutRead = ruledOut.size();
    result.kind = kind_;
    result.ruledOutFailed = static_cast<std::int64_t>(std::count_if(
        ruledOut.begin(), ruledOut.end(), [](const Checked& c) { return c.Failed(); }));

    // What each member is, and what was read of it, counted where it was read.
    const std::vector<std::string>& names = request_.names;
    const ParityAgreement& agreement = survey_.agreement;
    result.members.resize(names.size());
    const bool someHoldData = std::find(agreement.holdsData.begin(), agreement.holdsData.end(),
                                        true) != agreement.holdsData.end();
    for (std::size_t m = 0; m < names.size(); ++m) {
        result.longest = std::max(result.longest, request_.members[m]->FullSize());
    }
    for (std::size_t m = 0; m < names.size(); ++m) {
        const CountedImage& counted = *request_.members[m];
        MemberFacts& f = result.members[m];
        f.size = counted.FullSize();
        f.examined = counted.Size();
        f.read = counted.BytesRead();
        f.shortBy = result.longest - f.size;
        f.zerosOnly = someHoldData && !agreement.holdsData[m];
        result.mostRead = std::max(result.mostRead, f.read);
    }
    // The striped area of the layout shown first, on the members as they are: what lies past
    // its last whole stripe is no stripe, and parity there says nothing.
    result.stripedAreaEnd = static_cast<std::int64_t>(agreement.bytes / kSectorBytes);
    if (!shown.empty()) {
        const ArrayLayout& l = shown.front().candidate.layout;
        std::optional<std::int64_t> fewest;
        for (std::size_t m = 0; m < names.size(); ++m) {
            const std::int64_t stripes = StripesOnMember(
                result.members[m].size, l.Start(shown.front().candidate.diskOf[m]), l.block);
            fewest = std::min(fewest.value_or(stripes), stripes);
        }
        result.stripedAreaEnd =
            std::min(result.stripedAreaEnd, l.starts.front() + fewest.value_or(0) * l.block);
    }
    const bool anyZerosOnly = std::any_of(result.members.begin(), result.members.end(),
                                          [](const MemberFacts& f) { return f.zerosOnly; });
    result.belongTogether =
        complete_ && agreement.AgreesUpTo(result.stripedAreaEnd) && !anyZerosOnly;

    for (const Checked& c : shown) {
        DetectedCandidate d;
        d.candidate = c.candidate;
        d.disks = c.disks;
        d.proof = SummaryOf(c);
        d.shortfall = ShortfallOf(c.candidate, result.members, names, complete_);
        for (const Checked& other : c.alsoNamed) {
            d.alsoNamed.push_back(NamedLayout{other.candidate, other.disks});
        }
        result.shown.push_back(std::move(d));
    }
    return result;
}

} // namespace

DetectResult Detect(const DetectRequest& request, const DetectProgress& progress,
                    const std::atomic<bool>* cancel) {
    const auto given = static_cast<std::int64_t>(request.members.size());
    if (request.names.size() != request.members.size() || given < 2 ||
        (request.disks != given && (request.disks != given + 1 || request.disks < 3)) ||
        std::find(request.members.begin(), request.members.end(), nullptr) !=
            request.members.end()) {
        throw std::invalid_argument(
            "a detection needs one name per member, two members at least, and every disk's "
            "member, or all but one of 3 disks at least");
    }
    Meter meter(progress, cancel);
    try {
        Detection detection(request, meter);
        return detection.Run();
    } catch (const Cancelled&) {
    } catch (const ImageError&) {
        // A read stopped on another thread reaches here as that thread's error.
        if (!meter.CancelAsked()) {
            throw;
        }
    }
    DetectResult result;
    result.verdict = DetectVerdict::Cancelled;
    result.complete = static_cast<std::int64_t>(request.members.size()) == request.disks;
    for (const CountedImage* member : request.members) {
        result.members.push_back(
            MemberFacts{member->FullSize(), member->Size(), member->BytesRead(), 0, false});
        result.mostRead = std::max(result.mostRead, result.members.back().read);
    }
    return result;
}
