// detect: the layout from the member images themselves, found by the detector (engine/detect)
// and shown as text or JSON. The answer is unique only when exactly one candidate holds and
// every other fails; otherwise the candidates that remain are listed with what would decide
// between them.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "calc/ArrayLayout.h"
#include "calc/LayoutNames.h"
#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/MemberFiles.h"
#include "cli/Progress.h"
#include "cli/Text.h"
#include "engine/detect/Detector.h"
#include "engine/media/CountedImage.h"

namespace {

// Turns a layout's block size into bytes for Describe, and the bytes compared for parity into
// sectors for the JSON.
constexpr std::uint64_t kSectorBytes = 512;
// 1 GiB of each member, used when --max-read is absent. The help text states the same figure, so
// the two change together.
constexpr std::uint64_t kDefaultMaxRead = std::uint64_t{1} << 30;
// The answer when no member holds anything of a filesystem that detect knows.
constexpr const char* kNoFilesystem =
    "no evidence for the filesystem on these members (not ext4, NTFS, FAT32, XFS, Btrfs or "
    "exFAT) within the part read: another filesystem, an encrypted one, or none";
// What is kept of the bytes read, over all members, so that the passes over the same bytes
// read them from the member once where they fit; at least kKeptPerMember of each.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
constexpr std::size_t kKeptPerMember = std::size_t{4} << 20;

// Reads a size such as 64M into bytes. Setting bit 0x20 lowers an ASCII capital, so K and k find
// the same letter, and the letter's position in "kmgt" picks the unit: M is at 1, which gives
// 2^20, and 64M becomes 67108864. Without a suffix the number counts bytes.
std::uint64_t ReadSize(const std::string& text) {
    std::uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty()) {
        const char last = static_cast<char>(digits.back() | 0x20);
        const std::uint64_t units[] = {std::uint64_t{1} << 10, std::uint64_t{1} << 20,
                                       std::uint64_t{1} << 30, std::uint64_t{1} << 40};
        const std::string_view letters = "kmgt";
        if (const auto at = letters.find(last); at != std::string_view::npos) {
            unit = units[at];
            // The suffix goes before the number is read; a lone "G" therefore hands ReadWide an
            // empty string.
            digits.pop_back();
        }
    }
    const std::int64_t number = ReadWide(digits, 1, "--max-read");
    // Dividing the limit instead of multiplying the number keeps the test itself from overflowing.
    // With G the largest number is 2^62 / 2^30 = 2^32, so 4294967296G passes as exactly 2^62 bytes
    // and 4294967297G is refused.
    if (static_cast<std::uint64_t>(number) > (std::uint64_t{1} << 62) / unit) {
        throw InputError{"--max-read " + Quote(text) + " is beyond any disk"};
    }
    return static_cast<std::uint64_t>(number) * unit;
}

/// The layout's name within its level: RAID 5's and 6's placement, RAID 10's copies.
std::string LayoutWord(const ArrayLayout& layout) {
    switch (layout.level) {
    case RaidLevel::Raid5:
        return NameOfLayout(layout);
    case RaidLevel::Raid6:
        return NameOfRaid6Layout(layout);
    case RaidLevel::Raid10:
        return ArrangementName(layout.arrangement) + std::string(", ") +
               std::to_string(layout.copies) + " copies";
    case RaidLevel::Raid0:
    case RaidLevel::Raid1:
    case RaidLevel::Span:
        // These levels have no variants to tell apart. Describe relies on the empty string to
        // leave out the separating space.
        break;
    }
    return {};
}

// Joins the sizes with commas and no spaces, as in 2048,4096, so that the text is a single
// argument after --sizes and reads as a list in Describe.
std::string SizesText(const ArrayLayout& layout) {
    std::string text;
    for (const std::int64_t size : layout.sizes) {
        text += (text.empty() ? "" : ",") + std::to_string(size);
    }
    return text;
}

// Builds the words of the assemble command for this layout, without the program's name. They stay
// unquoted, because the JSON gives them as an array; CommandLine quotes them for the text answer.
// The members come in disk order, not in the order they were given to detect.
std::vector<std::string> AssembleArgs(const NamedLayout& c) {
    const ArrayLayout& layout = c.candidate.layout;
    std::vector<std::string> args = {"assemble"};
    switch (layout.level) {
    case RaidLevel::Raid5:
        // RAID 5 goes by its layout's name alone; each other level is passed with --level.
        args.insert(args.end(), {"--layout", NameOfLayout(layout)});
        break;
    case RaidLevel::Raid6:
        args.insert(args.end(), {"--level", "6", "--layout", NameOfRaid6Layout(layout)});
        break;
    case RaidLevel::Raid0:
        args.insert(args.end(), {"--level", "0"});
        break;
    case RaidLevel::Raid1:
        args.insert(args.end(), {"--level", "1"});
        break;
    case RaidLevel::Raid10:
        args.insert(args.end(), {"--level", "10", "--copies", std::to_string(layout.copies),
                                 "--arrangement", ArrangementName(layout.arrangement)});
        // Of RAID 10's arrangements only the far one is passed with its sizes.
        if (layout.arrangement == CopyArrangement::Far) {
            args.insert(args.end(), {"--sizes", SizesText(layout)});
        }
        break;
    case RaidLevel::Span:
        args.insert(args.end(), {"--level", "linear", "--sizes", SizesText(layout)});
        break;
    }
    // One start stands for the whole array here. starts must not be empty, since front() on an
    // empty container is undefined; Describe and LayoutJson depend on the same.
    args.insert(args.end(), {"--block", std::to_string(layout.block), "--start",
                             std::to_string(layout.starts.front())});
    // A delay of 1 goes unsaid here and in Describe, while LayoutJson gives the delay every time.
    if (layout.delay != 1) {
        args.insert(args.end(), {"--delay", std::to_string(layout.delay)});
    }
    // Becomes true when a disk is absent at a level that keeps a single copy, RAID 0 or a span. No
    // other disk can supply its share there, unlike at the levels with parity or copies.
    bool oneCopyMissing = false;
    for (const auto& disk : c.disks) {
        args.push_back(disk ? *disk : "missing");
        oneCopyMissing =
            oneCopyMissing ||
            (!disk && (layout.level == RaidLevel::Raid0 || layout.level == RaidLevel::Span));
    }
    // OUTPUT is written as this literal word, in the JSON's assemble_args as well; whoever runs
    // the command puts a path in its place.
    args.insert(args.end(), {"-o", "OUTPUT"});
    if (oneCopyMissing) {
        args.emplace_back("--short-as-zeros"); // the missing share is lost: zeros stand there
    }
    return args;
}

// Quotes a word for a POSIX shell unless it is made of plain characters only. An empty word is
// quoted too, as it would otherwise vanish from the command. Nothing can be escaped inside single
// quotes, so a quote in the word closes them, adds an escaped quote and opens them again: it's
// becomes 'it'\''s'.
std::string ShellWord(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_./=,:") ==
            std::string::npos) {
        return word;
    }
    std::string quoted = "'";
    for (const char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Each word passes through ShellWord, so a member path with spaces stays one argument when the
// line is pasted into a shell.
std::string CommandLine(const std::vector<std::string>& args) {
    std::string line = "tarnovex-cli";
    for (const std::string& arg : args) {
        line += " " + ShellWord(arg);
    }
    return line;
}

// Puts a layout into one phrase, for the candidate's heading and for its other names in the text
// answer.
std::string Describe(const ArrayLayout& layout) {
    // RAID 5's layouts go by their names alone, as they always have.
    std::string text = layout.level == RaidLevel::Raid5 ? "" : LevelWord(layout.level);
    const std::string word = LayoutWord(layout);
    // A space is added only between two parts that both hold text: RAID 5 has no level word and
    // shows its name alone, and RAID 0, RAID 1 and spans have no layout word and show the level
    // alone.
    text += word.empty() || text.empty() ? word : " " + word;
    // Copies and spans return early, because block size and parity delay say nothing about them;
    // the striped levels go on to the phrases below.
    if (layout.level == RaidLevel::Raid1) {
        return text + ", every member a copy of the volume from sector " +
               std::to_string(layout.starts.front());
    }
    if (layout.level == RaidLevel::Span) {
        return text + " of data areas of " + SizesText(layout) + " sectors from sector " +
               std::to_string(layout.starts.front());
    }
    // The size is given in both units: a block of 128 sectors is 128 * 512 = 65536 bytes.
    text += ", blocks of " + std::to_string(layout.block) + " sectors (" +
            ByteCount(static_cast<std::uint64_t>(layout.block) * kSectorBytes) + ")";
    if (layout.delay != 1) {
        text += ", parity delay " + std::to_string(layout.delay);
    }
    return text + ", striped area from sector " + std::to_string(layout.starts.front());
}

// Not the opposite of Failed: a proof can be neither, which the JSON reports as "unproved".
bool Proved(const DetectedCandidate& c) {
    return c.proof.result == ProofResult::Proved;
}
bool Failed(const DetectedCandidate& c) {
    return c.proof.result == ProofResult::Failed;
}

// These words also steer the code: PrintJson, PrintText and Print compare them to choose fields,
// wording and the exit status. Changing one here means changing those comparisons too. A value
// without a case of its own reads as "none".
const char* VerdictWord(DetectVerdict verdict) {
    switch (verdict) {
    case DetectVerdict::Unique:
        return "unique";
    case DetectVerdict::Ambiguous:
        return "ambiguous";
    case DetectVerdict::Cancelled:
        return "cancelled";
    case DetectVerdict::None:
        break;
    }
    return "none";
}

// The words follow "detect: " on the progress line. FileTails leaves the switch and gets the text
// after it, so that some text is returned for any value.
const char* StageWords(DetectStage stage) {
    switch (stage) {
    case DetectStage::Survey:
        return "reading the members";
    case DetectStage::Search:
        return "searching layouts";
    case DetectStage::Reading:
        return "reading candidates";
    case DetectStage::Repairs:
        return "reading repaired candidates";
    case DetectStage::Placing:
        return "placing members by reading";
    case DetectStage::FileTails:
        break;
    }
    return "reading candidates' file tails";
}

/// The detector's progress on a terminal: a ProgressLine for the stages that count bytes, a
/// count for the others, at most twice a second, cleared when done.
class DetectProgressLine {
public:
    // Only a reference to io is kept, so io has to outlive this object; in Run it does, as the
    // caller owns it.
    explicit DetectProgressLine(const CommandIo& io) : io_(io) {}
    DetectProgressLine(const DetectProgressLine&) = delete;
    DetectProgressLine& operator=(const DetectProgressLine&) = delete;
    // Also runs when the detector throws, so the terminal line is cleared before an error message
    // is written.
    ~DetectProgressLine() { Clear(); }

    // Receives each report from the detector. A change of stage clears the old line first; then
    // the survey is passed to a ProgressLine, and the other stages are drawn here as a line that
    // overwrites itself.
    void Update(DetectStage stage, std::uint64_t done, std::uint64_t total) {
        if (!io_.errIsTerminal) {
            return;
        }
        const bool bytes = stage == DetectStage::Survey;
        // stage_ is empty before the first report, so that one always counts as a change.
        if (!stage_ || *stage_ != stage) {
            Clear();
            stage_ = stage;
            if (bytes) {
                bytes_ = std::make_unique<ProgressLine>(
                    io_.err, true, std::string("detect: ") + StageWords(stage));
            }
            // Puts the last drawing back at the clock's epoch, so that a new stage is shown
            // without waiting out the half second left from the stage before.
            last_ = {};
        }
        // bytes_ is set during the survey only, since Clear drops it at the change to the next
        // stage.
        if (bytes_) {
            bytes_->Update(done, total);
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(500)) {
            return;
        }
        last_ = now;
        std::string line = std::string("detect: ") + StageWords(stage);
        // Depends on the order in which the enumerators are declared: stages from Reading on show
        // "done of total", earlier ones only their words. A stage added to the enumeration has to
        // be placed with this in mind.
        if (stage >= DetectStage::Reading) { // candidates and reads, counted
            line += ": " + std::to_string(done) + " of " + std::to_string(total);
        }
        // The width is taken before padding. After a line of 40 characters one of 34 gets 6 spaces
        // to cover the old tail, and width_ becomes 34, because those columns are now blank.
        const std::size_t width = line.size();
        if (width < width_) {
            line += std::string(width_ - width, ' ');
        }
        width_ = width;
        io_.err << '\r' << line << std::flush;
    }

private:
    // Ends the survey's ProgressLine first, then blanks the line drawn by this class. A width of 0
    // means that nothing of its own is on the terminal, so calling this twice, or without a
    // terminal, writes nothing.
    void Clear() {
        bytes_.reset();
        if (width_ > 0) {
            io_.err << '\r' << std::string(width_, ' ') << '\r' << std::flush;
            width_ = 0;
        }
    }
    const CommandIo& io_;
    // The stage of the last report, empty until one arrives; a difference from it triggers the
    // clearing in Update.
    std::optional<DetectStage> stage_;
    std::unique_ptr<ProgressLine> bytes_;
    std::chrono::steady_clock::time_point last_;
    // Length of the line now on the terminal, without its padding; 0 when there is none.
    std::size_t width_ = 0;
};

// Describes a layout together with the member on each disk. A candidate and its other names both
// go through here, so a reader of the JSON finds the same fields in each.
Json LayoutJson(const NamedLayout& c) {
    Json members = Json::array();
    for (const auto& disk : c.disks) {
        // The position in the array is the disk's number, so a missing disk has to stay in it as
        // null; leaving it out would shift the disks after it. Both branches are made Json because
        // the conditional operator needs one common type.
        members.push_back(disk ? Json(*disk) : Json(nullptr));
    }
    const ArrayLayout& l = c.candidate.layout;
    // As the layout files are written: RAID 10's copies, RAID 6's Q and a span's sizes only
    // where the level has them.
    Json json = {{"level", NameOfLevel(l.level)},
                 {"block", l.block},
                 {"disks", l.disks},
                 {"rotation", PlacementName(l.parity)},
                 {"data", l.data ? Json(DataOrderName(*l.data)) : Json(nullptr)},
                 {"delay", l.delay},
                 {"start", l.starts.front()},
                 {"members", std::move(members)}};
    if (l.level == RaidLevel::Raid10) {
        json["copies"] = l.copies;
        json["arrangement"] = ArrangementName(l.arrangement);
    }
    if (l.level == RaidLevel::Raid6) {
        json["q_on_last_disk"] = l.qOnLastDisk;
    }
    if (!l.sizes.empty()) {
        json["sizes"] = l.sizes;
    }
    return json;
}

// The short words of the JSON's "kind" field; the text answer takes its wording from KindWords
// instead.
const char* KindWord(ArrayKind kind) {
    switch (kind) {
    case ArrayKind::Copies:
        return "copies";
    case ArrayKind::NearCopies:
        return "near copies";
    case ArrayKind::Parity:
        return "parity";
    case ArrayKind::ParityAndQ:
        return "parity and Q";
    case ArrayKind::NoRedundancy:
        return "no redundancy";
    case ArrayKind::Undecided:
        break;
    }
    return "undecided";
}

// Written whether or not any rows were compared, with sectors_compared at 0 if none were, while
// PrintText then leaves the whole passage out.
Json KindJson(const KindCounts& k) {
    Json qOn = Json::array();
    for (const std::int64_t q : k.qOn) {
        qOn.push_back(q);
    }
    return Json{{"kind", KindWord(k.kind)},
                {"sectors_compared", k.sectorsCompared},
                {"rows_with_data", k.rows},
                {"one_member_holds", k.oneHolds},
                {"all_equal", k.allEqual},
                {"equal_in_groups", k.inGroups},
                {"xor_zero", k.xorZero},
                {"q_rows", k.qRows},
                {"no_redundancy", k.noRedundancy},
                {"q_on", std::move(qOn)},
                {"fitting", k.fitting}};
}

/// What the answer says, as the command prints it: the result and what was asked.
struct Answer {
    // Borrowed, like the names below: both belong to DetectCommand::Run, which keeps them until
    // printing is done.
    const DetectResult& r;
    const std::vector<std::string>& names;
    // Disks in the array: the number of members given, or one more when a member is missing.
    std::int64_t disks;
    // The limit for each member in bytes; only the text answer shows it.
    std::uint64_t maxRead;
};

// Builds the whole answer as one object and writes it in the last statement, so an exception on
// the way leaves no half-written JSON on the output.
void PrintJson(std::ostream& out, const Answer& a) {
    const DetectResult& r = a.r;
    const std::vector<std::string>& names = a.names;
    const std::string verdict = VerdictWord(r.verdict);
    const std::vector<DetectedCandidate>& shown = r.shown;
    const ParityAgreement& agreement = r.agreement;
    const std::optional<StartRange>& range = agreement.start;
    const bool complete = r.complete;
    const std::string& decides = r.decides.text;
    const bool noFilesystem = r.noneReason == NoneReason::NoFilesystemEvidence;
    const bool byTails = r.decidedBy == DecidedBy::FileTails;
    const std::vector<MemberFacts>& facts = r.members;
    const std::int64_t areaEnd = r.stripedAreaEnd;
    const bool belongTogether = r.belongTogether;
    const std::int64_t disks = a.disks;
    const std::uint64_t mostRead = r.mostRead;
    const std::int64_t failed = r.candidatesFailed;
    const std::int64_t ruledOutFailed = r.ruledOutFailed;
    Json candidates = Json::array();
    for (const DetectedCandidate& c : shown) {
        Json others = Json::array();
        // Other ways to name the same volume. Each carries its own missing disk, because the
        // number belongs to that naming's order of disks.
        for (const NamedLayout& other : c.alsoNamed) {
            others.push_back(Json{{"layout", LayoutJson(other)},
                                  {"missing_disk", other.candidate.missingDisk
                                                       ? Json(*other.candidate.missingDisk)
                                                       : Json(nullptr)}});
        }
        const Shortfall& shortfall = c.shortfall;
        candidates.push_back(Json{
            {"layout", LayoutJson(c)},
            {"also_named", std::move(others)},
            {"missing_disk",
             c.candidate.missingDisk ? Json(*c.candidate.missingDisk) : Json(nullptr)},
            {"placed", c.candidate.placed},
            {"misplaced", c.candidate.misplaced},
            {"proof", Json{{"filesystem",
                            !c.proof.filesystem.empty() ? Json(c.proof.filesystem) : Json(nullptr)},
                           {"checked", c.proof.checked},
                           {"failed", c.proof.failed},
                           {"unwitnessed_disks", c.proof.unwitnessed},
                           {"file_tails",
                            Json{{"zero", c.proof.tailsZero}, {"not_zero", c.proof.tailsNotZero}}},
                           {"result", Proved(c)   ? "proved"
                                      : Failed(c) ? "failed"
                                                  : "unproved"}}},
            {"assemble_args", AssembleArgs(c)},
            {"rebuilt_past_their_end", shortfall.rebuilt},
            {"lost_bytes", shortfall.lostBytes},
            {"lost_on_missing_disk", shortfall.missingLostBytes}});
    }
    Json members = Json::array();
    // Names and facts are matched by index, so the detector's members must come in the order in
    // which the paths were given.
    for (std::size_t m = 0; m < names.size(); ++m) {
        members.push_back(Json{{"member", names[m]},
                               {"size", facts[m].size},
                               {"examined", facts[m].examined},
                               {"bytes_read", facts[m].read},
                               {"short_by", facts[m].shortBy},
                               {"zeros_only", facts[m].zerosOnly}});
    }
    // Stays null when a member is missing, as parity cannot be checked then. That differs from an
    // object whose "from" and "to" are null, which means that parity was read and no start was
    // found.
    Json parity = nullptr;
    if (complete) {
        // The compared bytes become sectors here, the unit of "from" and "to": 1073741824 bytes
        // give 2097152 sectors.
        parity =
            Json{{"from", range ? Json(range->low) : Json(nullptr)},
                 {"to", range ? Json(range->high) : Json(nullptr)},
                 {"sectors_read", agreement.bytes / kSectorBytes},
                 {"agree", agreement.agree},
                 {"zero", agreement.zero},
                 {"disagree", agreement.disagree},
                 {"first_disagreeing",
                  agreement.firstDisagreeing ? Json(*agreement.firstDisagreeing) : Json(nullptr)},
                 {"striped_area_end", areaEnd},
                 {"belong_together", belongTogether}};
    }
    Json counts = Json::object();
    for (const auto& [kind, count] : r.evidence) {
        counts[kind] = count;
    }
    // Added in every case, with a member missing too, whereas the text answer shows the pairs only
    // with all members given and RAID 5 still in question.
    counts["parity pairs"] = r.parityPairs;
    // "decided_by" and "decides" are different things: the first tells what settled a unique
    // answer and is null for any other verdict, the second is advice on what would settle it and
    // is null when there is none.
    WriteJson(out, Json{{"command", "detect"},
                        {"verdict", verdict},
                        {"decided_by", verdict != "unique" ? Json(nullptr)
                                       : byTails           ? Json("file tails")
                                                           : Json("structure")},
                        {"disks", disks},
                        {"bytes_read_per_member", mostRead},
                        {"members", std::move(members)},
                        {"start", range ? Json(range->chosen) : Json(nullptr)},
                        {"parity", std::move(parity)},
                        {"evidence", std::move(counts)},
                        {"kind", KindJson(r.kind)},
                        {"candidates_checked", r.candidatesChecked},
                        {"candidates_failed", failed},
                        {"ruled_out_by_parity_read", r.ruledOutRead},
                        {"ruled_out_by_parity_failed", ruledOutFailed},
                        {"candidates", std::move(candidates)},
                        {"decides", decides.empty() ? Json(nullptr) : Json(decides)},
                        {"no_filesystem_evidence", noFilesystem}});
}

// Writes straight to the output as it goes, in the order of the reasoning: what was read, parity,
// the kinds of rows, the evidence, the number of candidates, and last the answer with its layouts.
void PrintText(std::ostream& out, const Answer& a) {
    const DetectResult& r = a.r;
    const std::vector<std::string>& names = a.names;
    const std::string verdict = VerdictWord(r.verdict);
    const std::vector<DetectedCandidate>& shown = r.shown;
    const ParityAgreement& agreement = r.agreement;
    const std::optional<StartRange>& range = agreement.start;
    const bool complete = r.complete;
    const std::string& decides = r.decides.text;
    const bool noFilesystem = r.noneReason == NoneReason::NoFilesystemEvidence;
    const bool tooFewPinned = r.noneReason == NoneReason::TooFewPlaced;
    const bool byTails = r.decidedBy == DecidedBy::FileTails;
    const std::vector<MemberFacts>& facts = r.members;
    const std::int64_t areaEnd = r.stripedAreaEnd;
    const bool belongTogether = r.belongTogether;
    const std::int64_t disks = a.disks;
    const std::uint64_t maxRead = a.maxRead;
    const std::uint64_t longest = r.longest;
    const std::int64_t failed = r.candidatesFailed;
    const std::size_t notChecked = r.candidatesNotChecked;
    const std::int64_t ruledOutFailed = r.ruledOutFailed;
    out << names.size() << " members of " << disks << " disks; read, counted: ";
    // Each count is compared with the first, so there must be at least one entry; Run refuses
    // fewer than two members. Equal counts shorten to one phrase, otherwise each member is listed.
    const bool sameRead = std::all_of(facts.begin(), facts.end(), [&](const MemberFacts& f) {
        return f.read == facts.front().read;
    });
    if (sameRead) {
        out << ByteCount(facts.front().read) << " from each";
    } else {
        for (std::size_t m = 0; m < names.size(); ++m) {
            out << (m ? ", " : "") << ByteCount(facts[m].read) << " from " << names[m];
        }
    }
    out << " (nothing past the first " << ByteCount(maxRead) << " of any)\n";
    for (std::size_t m = 0; m < names.size(); ++m) {
        if (facts[m].shortBy > 0) {
            out << "'" << names[m] << "' is " << ByteCount(facts[m].shortBy) << " ("
                << facts[m].shortBy
                << " bytes) shorter than the longest member: " << ByteCount(facts[m].size)
                << " against " << ByteCount(longest) << ".\n";
        }
    }
    for (std::size_t m = 0; m < names.size(); ++m) {
        if (facts[m].zerosOnly) {
            out << "'" << names[m] << "' holds only zeros in the first "
                << ByteCount(agreement.bytes)
                << " of it, where the others hold data: a blank disk, or not this "
                   "array's member.\n";
        }
    }
    // Parity's word is wanted unless every layout shown is of a level without RAID 5's parity:
    // then the rows' kind below says what the members hold.
    const bool otherLevels =
        !shown.empty() && std::none_of(shown.begin(), shown.end(), [](const DetectedCandidate& c) {
            return c.candidate.layout.level == RaidLevel::Raid5;
        });
    // Left empty to skip the parity messages of the branches below. With no layout to show,
    // otherLevels is false and parity is still reported.
    if (otherLevels) {
    } else if (range) {
        // A start known exactly prints as one number: 2048 to 2048 becomes "2048", while a range
        // from 2048 to 2055 is given with both ends.
        out << "Parity agrees from sector " << range->low
            << (range->high != range->low ? " to " + std::to_string(range->high) : "");
        if (belongTogether) {
            out << " on, over the whole striped area read: the members belong "
                   "together.\n";
            // firstDisagreeing is read without a test of its own, so the detector has to set it
            // whenever it counts a disagreement.
            if (agreement.disagree > 0) {
                out << "(" << agreement.disagree
                    << " sectors disagree past its last whole stripe, from sector "
                    << *agreement.firstDisagreeing << ": they hold no stripe.)\n";
            }
        } else if (agreement.firstDisagreeing && *agreement.firstDisagreeing < areaEnd) {
            // Only a disagreement inside the striped area counts against the members. One that
            // starts at or past the area's end goes on to the weaker statements below.
            out << ", but not over all that was read: after it " << agreement.disagree
                << " sectors disagree, the first at sector " << *agreement.firstDisagreeing << " ("
                << agreement.agree << " agree, " << agreement.zero
                << " hold zeros). These members do not hold one array's parity: one "
                   "may belong to another array, be a copy of another member, or "
                   "hold other bytes there.\n";
        } else if (agreement.agree < kAgreeingToProve) {
            // Sectors of zeros are counted apart and do not help here: zeros XOR to zero whatever
            // array the members come from, so their agreement shows nothing.
            out << " on, but only " << agreement.agree
                << " sectors there that are not zeros agree: too few to show that the "
                   "members belong together.\n";
        } else {
            // What remains is the case where enough sectors agree and none disagrees inside the
            // area, but the detector still does not report that the members belong together.
            out << " on over what was read, but a member that holds only zeros "
                   "agrees wherever the others' blocks XOR to zero: parity does not "
                   "show that it belongs.\n";
        }
    } else if (complete) {
        out << "Parity finds no striped area: the members may not belong together.\n";
    } else {
        out << "One member is missing: parity cannot check the others, and the layout "
               "rests on content alone; in RAID 5's layouts the XOR of the members given "
               "stands in for the missing one.\n";
    }
    if (r.kind.sectorsCompared > 0) {
        const KindCounts& k = r.kind;
        if (!complete) {
            out << "Rows of the members given compared (with one missing, parity and RAID 6's "
                   "P and Q cannot be seen, and their rows count as none of these: no "
                   "redundancy here leaves RAID 5, 6, 0 and spans alike; copies still show): ";
        } else {
            out << "Rows compared: ";
        }
        out << k.sectorsCompared << " sectors of each member"
            << (k.fromSector > 0 ? " from sector " + std::to_string(k.fromSector) : std::string())
            << ", " << k.rows << " with data: " << k.allEqual << " all equal, " << k.inGroups
            << " equal in pairs or groups, " << k.xorZero << " XOR to zero, " << k.qRows
            << " XOR to zero but for one member (Q), " << k.noRedundancy << " none of these, "
            << k.oneHolds << " with data on one member only. Kind: " << KindWords(k.kind);
        // An undecided kind has two explanations, told apart by the number of rows with data:
        // fewer than kLeastKindRows is too small a sample, otherwise the rows contradict each
        // kind.
        if (k.kind != ArrayKind::Undecided) {
            out << " (" << k.fitting << " of " << k.rows << " rows fit)";
        } else if (k.rows < kLeastKindRows) {
            out << ": too few rows hold data";
        } else {
            out << ": no kind fits every row";
        }
        out << ".\n";
    }
    out << "Evidence:";
    // True until something is printed. It chooses between a space and a comma before each entry
    // and, if still true at the end, brings out "none".
    bool first = true;
    for (const auto& [kind, count] : r.evidence) {
        out << (first ? " " : ", ") << count << " " << kind;
        first = false;
    }
    // Printed even when the count is 0, so "none" can appear only where this entry is left out.
    if (complete && !otherLevels) {
        out << (first ? " " : ", ") << r.parityPairs << " parity pairs";
        first = false;
    }
    out << (first ? " none" : "") << "\n";
    out << r.candidatesChecked << " candidate layouts read and checked, " << failed
        << " failed the filesystem's checks"
        << (notChecked ? ", " + std::to_string(notChecked) + " more not checked" : std::string())
        << ".\n";
    if (r.ruledOutRead > 0) {
        out << "Of the layouts that the parity pairs rule out, the " << r.ruledOutRead
            << " best placed were read too: " << ruledOutFailed
            << " failed the filesystem's checks.\n";
    }
    out << '\n';
    if (verdict == "none") {
        // Both flags test the same noneReason, so at most one is true, and the last wording serves
        // any other reason. Print makes the same choice for its line on standard error, so the two
        // should change together.
        out << (noFilesystem   ? "Answer: none: " + std::string(kNoFilesystem) + ".\n"
                : tooFewPinned ? "Answer: none: the evidence leaves most members without a disk, "
                                 "and no layout read holds.\n"
                               : "Answer: none: no layout puts the evidence in its place and "
                                 "holds.\n");
        if (!decides.empty()) {
            out << '\n' << decides << '\n';
        }
    } else {
        // Any verdict but "none" gets here, "cancelled" included; all except "unique" are worded
        // as layouts that remain.
        out << "Answer: " << verdict
            << (verdict == "unique" ? ": one layout holds, every other fails.\n"
                                    : ": " + std::to_string(shown.size()) + " layouts remain.\n");
        // Candidates are numbered from 1, and only when the answer is not unique.
        for (std::size_t i = 0; i < shown.size(); ++i) {
            const DetectedCandidate& c = shown[i];
            out << '\n'
                << (verdict == "unique" ? std::string() : std::to_string(i + 1) + ". ")
                << Describe(c.candidate.layout) << '\n';
            std::vector<std::vector<std::string>> rows = {{"disk", "member"}};
            const RaidLevel level = c.candidate.layout.level;
            // Tells where the missing disk's data would come from, which depends on the level's
            // redundancy. The last wording is left for RAID 5, so a new level needs its own arm in
            // this chain.
            const std::string missingWords =
                level == RaidLevel::Raid0 || level == RaidLevel::Span ? "missing (its share lost)"
                : level == RaidLevel::Raid1 || level == RaidLevel::Raid10
                    ? "missing (read from another copy)"
                : level == RaidLevel::Raid6 ? "missing (rebuilt from P and Q)"
                                            : "missing (rebuilt from parity)";
            // The index is the disk's number in the array, which need not match the order of the
            // members on the command line.
            for (std::size_t d = 0; d < c.disks.size(); ++d) {
                rows.push_back({std::to_string(d), c.disks[d] ? *c.disks[d] : missingWords});
            }
            PrintTable(out, rows, "  ");
            out << "  Evidence placed: weight " << c.candidate.placed << ", misplaced "
                << c.candidate.misplaced;
            // Parity pairs are evidence for RAID 5 only, and need every member to be present.
            if (complete && c.candidate.layout.level == RaidLevel::Raid5) {
                out << "; parity pairs " << c.candidate.pairsExplained << " explained, "
                    << c.candidate.pairsContradicted << " not";
            }
            out << ".\n  Proof: ";
            // A candidate that names a filesystem is reported with its counts even if it failed.
            // Without a name the first failure is given, and if nothing failed either, no
            // filesystem was recognised.
            if (!c.proof.filesystem.empty()) {
                out << c.proof.filesystem << ", " << c.proof.checked << " structures hold, "
                    << c.proof.failed << " fail";
                // Nothing is said when no tail was read. With 4 zero and none other the text is
                // "all 4 zero"; with 3 zero and 1 other it is "1 of 4 hold other bytes than
                // zeros".
                const std::int64_t tailsRead = c.proof.tailsZero + c.proof.tailsNotZero;
                if (tailsRead > 0) {
                    out << "; file tails: "
                        << (c.proof.tailsNotZero == 0
                                ? "all " + std::to_string(tailsRead) + " zero"
                                : std::to_string(c.proof.tailsNotZero) + " of " +
                                      std::to_string(tailsRead) + " hold other bytes than zeros");
                }
                // This belongs to the answer as a whole, not to one candidate, so it would follow
                // each layout shown.
                if (byTails) {
                    out << "; checked with the files' tails, which every other "
                           "layout read fails";
                }
                // A proof can hold while some disks contributed nothing to it, and swapping their
                // members would then go unnoticed. A single such disk is different: once all the
                // others are fixed, only one member is left for it, so the branch below states its
                // place by elimination.
                if (Proved(c) && !c.proof.witnessed) {
                    out << "; " << c.proof.unpinned
                        << " disks hold nothing a check read, so their members' "
                           "places are not proved";
                } else if (Proved(c) && c.proof.unpinned == 1) {
                    out << "; one disk holds nothing a check read: its member is "
                           "the one left over";
                }
            } else if (Failed(c)) {
                out << c.proof.firstFailure;
            } else {
                out << "no filesystem recognised in the volume read";
            }
            out << ".\n  Rebuild: " << CommandLine(AssembleArgs(c)) << '\n';
            const Shortfall& shortfall = c.shortfall;
            for (const std::string& member : shortfall.rebuilt) {
                out << "  '" << member
                    << "' ends before the others: assemble rebuilds what it lacks "
                       "from parity.\n";
            }
            // XOR parity restores one absent disk in a stripe. Past the end of a short member a
            // second disk may be absent as well, and then one parity block cannot give back two;
            // the stripes before that point are unaffected.
            if (shortfall.lostBytes > 0) {
                out << "  From stripe " << shortfall.lostFromStripe
                    << " on, two disks are absent (";
                for (std::size_t k = 0; k < shortfall.absent.size(); ++k) {
                    out << (k ? ", " : "") << shortfall.absent[k];
                }
                out << "): the volume's last " << ByteCount(shortfall.lostBytes) << " ("
                    << shortfall.lostBytes << " bytes, from byte " << shortfall.lostFrom
                    << " on) cannot be rebuilt; what lies before can.\n";
            }
            // A separate loss from the one above: there the end of the volume is gone, here a
            // block in each row, all through it. In an array of 4 disks the text says 1/4 of the
            // volume.
            if (shortfall.missingLostBytes > 0) {
                out << "  The volume cannot be assembled whole: RAID 0 keeps one copy, and "
                       "the missing disk's share, one block in each row (1/"
                    << c.candidate.layout.disks << " of the volume, "
                    << ByteCount(shortfall.missingLostBytes) << ", " << shortfall.missingLostBytes
                    << " bytes, over the rows the members given hold), is lost; assemble "
                       "--short-as-zeros reads zeros there.\n";
            }
            // These are listed under their candidate and not counted among the "layouts remain",
            // since they describe the same data.
            for (const NamedLayout& other : c.alsoNamed) {
                out << "  The same volume, sector for sector: " << Describe(other.candidate.layout)
                    << ", disks";
                for (const auto& disk : other.disks) {
                    out << ' ' << (disk ? *disk : std::string("missing"));
                }
                out << ".\n";
            }
        }
        if (!decides.empty()) {
            out << '\n' << decides << '\n';
        }
    }
}

// Checks the arguments, opens the members, runs the detector and prints what it found. It has no
// fields, so one constant object can serve each run.
class DetectCommand final : public Command {
public:
    std::string_view Name() const override { return "detect"; }
    std::string_view Summary() const override {
        return "the layout from the member images, proved by the filesystem it holds";
    }
    // The default of 1G and the 16 MiB in this text are typed by hand; they have to follow
    // kDefaultMaxRead and kKeptBytes when those change.
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli detect MEMBER... [--disks N] [--max-read SIZE] [--json]

Finds the array's layout from its members alone: its level, where the striped area starts,
the block size, the rotation, the data order, the parity delay, which member is which disk,
and which is missing. With every member given, the same sectors of all of them are compared
first, row by row, and counted: members that are copies (RAID 1), copies in pairs (RAID 10
near), XOR parity (RAID 5, 4), XOR parity with one member holding Q (RAID 6), or none of
these (RAID 0, a span, or RAID 10 with offset copies, whose copies lie a row apart); the
layouts of that level are searched (RAID 5's too where none of them holds). With one member
missing (--disks), the members given are compared: copies still show (RAID 1, RAID 10 near
with the missing member's copy alone), parity cannot; where no RAID 5 layout holds, RAID 1,
10 near or RAID 0 is searched with the missing disk placed, and a RAID 0 answer says that
the missing disk's share of the volume is lost (assemble --short-as-zeros reads zeros there). Structures whose place in the volume is known (ext4 superblocks and group
descriptors, NTFS boot sectors and MFT records, FAT32 boot sectors and FATs, XFS superblocks,
AG headers and v5 metadata blocks, Btrfs superblocks and tree nodes, exFAT boot regions and
FATs, partition tables, LVM2 labels) are found on the members and the layouts that put them
in place are searched; the best are read as a volume and checked against the filesystem's own
structure, in a partition or a linear LVM2 logical volume too. Where that leaves members free
to change places (disks that hold file data only), the ends of the files decide: past a file's last byte its sector holds zeros, and a layout that puts
other bytes there fails, but only when the disks the structure places show those zeros too.
The answer is 'unique' only when exactly one layout holds and every other fails; else
'ambiguous', with the layouts that remain and what would decide. Members are only read.
  MEMBER            an image file, a block device or an EWF image (.E01)
  --disks N         the array's disks, when one member is absent (N = members + 1)
  --max-read SIZE   how far into each member to read (K, M, G suffixes; default 1G):
                    nothing past its first SIZE bytes is read (the search for the start
                    included). They are read once, side by side, for parity, the
                    structures and the parity pairs; the proofs then read what they
                    check, 4 KiB at a time, through 16 MiB kept of what was read
  --json            the answer as JSON (see the README); bytes_read_per_member is the
                    most read from any one member, counted as it was read, repeats
                    included, and 'members' gives each member's count and size
A member shorter than the others is named; parity rebuilds what it lacks where it is the
only one absent from a stripe, and the answer says what is lost where two are.
Exit status: 0 for a unique answer, 1 for an ambiguous one, none, or a member that cannot be
read, 2 for a malformed command. The answer ends with the assemble command that rebuilds the
volume.
)";
    }
    // The first group takes a value after the option, the second is plain switches.
    CommandOptions Options() const override { return {{"--disks", "--max-read"}, {"--json"}}; }

    int Run(const Arguments& arguments, CommandIo& io) const override {
        const std::vector<std::string>& paths = arguments.Positional();
        if (paths.size() < 2) {
            throw UsageError{"detect needs the members: MEMBER... (two at least)"};
        }
        const auto given = static_cast<std::int64_t>(paths.size());
        // Without --disks the array is taken to be complete, with as many disks as members.
        const std::int64_t disks =
            ReadWideOption(arguments, "--disks", 3, "the number of disks").value_or(given);
        // At most one member may be absent: with 4 members, 4 and 5 disks are accepted, 3 and 6
        // are refused.
        if (disks != given && disks != given + 1) {
            throw InputError{"--disks " + std::to_string(disks) + " with " + std::to_string(given) +
                             " members: detect takes every member, or all but one"};
        }
        const std::uint64_t maxRead = arguments.Value("--max-read")
                                          ? ReadSize(*arguments.Value("--max-read"))
                                          : kDefaultMaxRead;

        std::vector<MemberWord> words;
        for (const std::string& path : paths) {
            words.push_back(MemberWord{std::nullopt, path});
        }
        // Declared before the wrappers built on its images, and so destroyed after them.
        const OpenedMembers opened = OpenMembers(words);
        // Every member is read through a count and the limit: what is reported is what was
        // read, and nothing past --max-read is.
        const std::size_t perMember = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(kKeptBytes / opened.images.size(), kKeptPerMember),
                                    (maxRead + CountedImage::kPieceBytes - 1) /
                                        CountedImage::kPieceBytes * CountedImage::kPieceBytes));
        // This vector owns the wrappers, and images lists their addresses for the detector. The
        // addresses stay valid while the vector grows, because it moves the pointers and not the
        // objects.
        std::vector<std::unique_ptr<CountedImage>> counted;
        std::vector<const CountedImage*> images;
        for (const auto& image : opened.images) {
            counted.push_back(std::make_unique<CountedImage>(*image, maxRead, perMember));
            images.push_back(counted.back().get());
        }
        try {
            // Declared outside the inner block so that it survives the progress line, which has to
            // be gone before anything is printed.
            DetectResult result;
            {
                // Cleared before the answer is printed. Ctrl-C ends the run as it always has:
                // nothing is written, so there is nothing to finish.
                DetectProgressLine line(io);
                // Images and paths go in with the same order and length, which lets the answer
                // match names to members by index. The callback captures the progress line by
                // reference, so it must not be called once Detect has returned.
                result = Detect(DetectRequest{images, paths, disks, maxRead},
                                [&](DetectStage stage, std::uint64_t done, std::uint64_t total) {
                                    line.Update(stage, done, total);
                                });
            }
            return Print(arguments, io, Answer{result, paths, disks, maxRead});
        } catch (const ImageError& e) {
            // Has to leave by an exception: no return follows it, and the function owes a status.
            ReportImageError(e);
        }
    }

private:
    // The answer goes to the output, and the reason why it is not unique to the error stream, so
    // JSON that is piped onward is not mixed with that message.
    static int Print(const Arguments& arguments, CommandIo& io, const Answer& a) {
        const DetectResult& r = a.r;
        const std::string verdict = VerdictWord(r.verdict);
        const std::vector<DetectedCandidate>& shown = r.shown;
        const bool noFilesystem = r.noneReason == NoneReason::NoFilesystemEvidence;
        const bool tooFewPinned = r.noneReason == NoneReason::TooFewPlaced;
        if (arguments.Has("--json")) {
            PrintJson(io.out, a);
        } else {
            PrintText(io.out, a);
        }
        // Written for both formats, after the answer.
        if (verdict != "unique") {
            io.err << "tarnovex-cli: detect: no unique layout: "
                   << (verdict == "ambiguous"
                           ? std::to_string(shown.size()) + " remain, listed in the answer"
                       : noFilesystem ? std::string(kNoFilesystem)
                       : tooFewPinned
                           ? std::string("the evidence places too few members, and reading placed "
                                         "no layout that holds")
                           : std::string("none puts the evidence in its place and holds"))
                   << ".\n";
        }
        // Only a unique layout counts as success; a script can rely on the status without reading
        // the answer.
        return verdict == "unique" ? kExitOk : kExitCalculation;
    }
};

} // namespace

// The object is created on the first call and lasts until the program ends, so the address that
// Commands() stores in its table stays valid.
const Command& TheDetectCommand() {
    static const DetectCommand command;
    return command;
}
