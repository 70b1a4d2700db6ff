// What detect reads of its members before the layout search, two ways over the same members:
// the survey (one pass in lockstep), and the passes it stands for (parity over every member,
// then the evidence three times over each member, then the parity pairs). Prints each way's
// seconds and the bytes it read of each member, as the members count them, and whether the
// two found the same.
//
//   survey_bench [--missing] [--max-read BYTES] [--passes] MEMBER...
//
// --missing: the members are all but one of the array (the XOR of them stands in for it).
// --passes: the passes run too, after the survey, and their findings are compared.
// Exits 1 when the two differ, 2 on bad arguments.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/array/ParityAgreement.h"
#include "engine/media/CountedImage.h"
#include "engine/media/XorImage.h"
#include "engine/search/Survey.h"

namespace {

// 4 MiB, handed to each CountedImage of both ways, so that the two are measured under the same
// setting.
constexpr std::size_t kKept = std::size_t{4} << 20;

// Uses the steady clock, so a change of the system time during a run does not bend the figure.
double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Adapts a member to the callback that ScanMember reads through. The callback holds the member by
// reference, so the member must outlive it. The count returned falls short near the end: with 1000
// bytes in the member, a request for 512 at offset 900 gives 100.
ByteReader ReaderOf(const MemberImage& member) {
    return [&member](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        // Must come before the subtraction below: the sizes are unsigned, so an offset past the
        // end would wrap to a huge remainder.
        if (offset >= member.Size()) {
            return 0;
        }
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), member.Size() - offset));
        member.ReadAt(offset, reinterpret_cast<std::byte*>(into.data()), size);
        return size;
    };
}

// The passes the survey stands for.
MemberSurvey InPasses(const std::vector<const MemberImage*>& members, bool complete,
                      std::uint64_t maxRead) {
    MemberSurvey passes;
    // Takes the given members alone. With the rebuilt member added, the XOR would be zero at every
    // offset and the agreement would tell nothing.
    passes.agreement = ScanAgreement(members, complete);
    std::vector<const MemberImage*> searched = members;
    std::unique_ptr<MemberImage> rebuilt;
    if (!complete) {
        // `rebuilt` owns the image while `searched` holds a bare pointer to it, so it has to live
        // until the last read below. It goes last, which makes members.size() its index in both
        // the items and the pairs.
        rebuilt = XorOfMembers(members, "the missing member, rebuilt");
        searched.push_back(rebuilt.get());
    }
    passes.items.resize(searched.size());
    const FilesystemHints* hints = nullptr;
    // The first pass has no hints; a later one scans with those the pass before it drew from all
    // members together. The loop ends early when a pass yields no ext4, NTFS or FAT32 hint to
    // guide another.
    for (int pass = 1; pass <= 3; ++pass) {
        std::vector<EvidenceItem> all;
        for (std::size_t m = 0; m < searched.size(); ++m) {
            const std::uint64_t length = std::min(maxRead, searched[m]->Size());
            // Replaces what the pass before found in this member, so the items of the last pass
            // are the ones that remain.
            passes.items[m] = ScanMember(ReaderOf(*searched[m]), 0, length, hints);
            all.insert(all.end(), passes.items[m].begin(), passes.items[m].end());
        }
        // From the second pass on, `hints` points at this same object, so it may be overwritten
        // only after the last member of the pass has been scanned.
        passes.hints = HintsFromEvidence(all);
        if (!passes.hints.ext4 && !passes.hints.ntfs && !passes.hints.fat32) {
            break;
        }
        hints = &passes.hints;
    }
    // Counting waits for the final items; inside the loop above, one item could be counted three
    // times.
    for (const auto& items : passes.items) {
        for (const EvidenceItem& item : items) {
            ++passes.counts[std::string(EvidenceKindName(item.kind))];
        }
    }
    std::uint64_t length = std::min<std::uint64_t>(maxRead, std::uint64_t{256} << 20);
    for (const MemberImage* member : searched) {
        // The shortest member sets the length, cut to whole sectors: 1000 bytes count as 512. No
        // read below goes past the end of a member.
        length = std::min(length, member->Size() / 512 * 512);
    }
    constexpr std::size_t kWindow = std::size_t{1} << 20;
    std::vector<std::vector<std::byte>> buffers(searched.size(), std::vector<std::byte>(kWindow));
    for (std::uint64_t offset = 0; offset < length && passes.pairs.size() < 4096;
         offset += kWindow) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, length - offset));
        for (std::size_t m = 0; m < searched.size(); ++m) {
            searched[m]->ReadAt(offset, buffers[m].data(), size);
        }
        // The limit is tested here as well as per window, so the list stops at exactly 4096. A
        // tail under 512 bytes, which --max-read can leave, is skipped: with a size of 1000 only
        // the sector at 0 is compared.
        for (std::size_t at = 0; at + 512 <= size && passes.pairs.size() < 4096; at += 512) {
            std::vector<std::size_t> nonZero;
            // Stops at the third non-zero sector, which is enough to rule the row out.
            for (std::size_t m = 0; m < searched.size() && nonZero.size() <= 2; ++m) {
                const std::byte* sector = buffers[m].data() + at;
                if (std::any_of(sector, sector + 512,
                                [](std::byte b) { return b != std::byte{0}; })) {
                    nonZero.push_back(m);
                }
            }
            // The sectors of a parity row XOR to zero, so where all but two are zero, those two
            // must be equal. The count is tested first because nonZero[1] exists only then.
            if (nonZero.size() == 2 && std::memcmp(buffers[nonZero[0]].data() + at,
                                                   buffers[nonZero[1]].data() + at, 512) == 0) {
                // The position is in sectors from the start of the member: offset 1048576 with
                // `at` 1024 gives 2050.
                passes.pairs.push_back(
                    {nonZero[0], nonZero[1], static_cast<std::int64_t>((offset + at) / 512)});
            }
        }
    }
    return passes;
}

// Two items are the same when these fields match by value; of `details` only the index is
// compared, not the contents.
bool SameItem(const EvidenceItem& a, const EvidenceItem& b) {
    return a.kind == b.kind && a.strength == b.strength && a.memberOffset == b.memberOffset &&
           a.length == b.length && a.number == b.number && a.volumeOffsets == b.volumeOffsets &&
           a.details.index() == b.details.index();
}

// Prints where the two differ; returns true when they do not.
bool Compare(const MemberSurvey& survey, const MemberSurvey& passes) {
    bool same = true;
    // Notes a difference and lets the comparison go on, so that one run lists each part that
    // differs.
    const auto differ = [&](const std::string& what) {
        std::printf("differ: %s\n", what.c_str());
        same = false;
    };
    for (std::size_t m = 0; m < std::max(survey.items.size(), passes.items.size()); ++m) {
        const auto& a = m < survey.items.size() ? survey.items[m] : passes.items[m];
        const auto& b = m < passes.items.size() ? passes.items[m] : survey.items[m];
        // The sizes are compared first because this form of std::equal reads as many items from b
        // as a holds.
        if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin(), SameItem)) {
            differ("member " + std::to_string(m) + "'s items: " + std::to_string(a.size()) +
                   " against " + std::to_string(b.size()));
        }
    }
    if (survey.counts != passes.counts) {
        differ("the counts");
    }
    // When the bounds of `start` are reached, has_value() has already matched, so testing x.start
    // alone covers y.start too.
    const ParityAgreement& x = survey.agreement;
    const ParityAgreement& y = passes.agreement;
    if (x.bytes != y.bytes || x.agree != y.agree || x.zero != y.zero || x.disagree != y.disagree ||
        x.firstDisagreeing != y.firstDisagreeing || x.holdsData != y.holdsData ||
        x.start.has_value() != y.start.has_value() ||
        (x.start && (x.start->low != y.start->low || x.start->high != y.start->high))) {
        differ("the parity agreement");
    }
    if (survey.pairs.size() != passes.pairs.size() ||
        !std::equal(survey.pairs.begin(), survey.pairs.end(), passes.pairs.begin(),
                    [](const ParityPair& a, const ParityPair& b) {
                        return a.a == b.a && a.b == b.b && a.memberSector == b.memberSector;
                    })) {
        differ("the parity pairs");
    }
    // The inode tables are compared by value, the three file system hints only by whether they are
    // present.
    if (survey.hints.ext4.has_value() != passes.hints.ext4.has_value() ||
        survey.hints.ext4InodeTables != passes.hints.ext4InodeTables ||
        survey.hints.ntfs.has_value() != passes.hints.ntfs.has_value() ||
        survey.hints.fat32.has_value() != passes.hints.fat32.has_value()) {
        differ("the hints");
    }
    return same;
}

// Shows each member's bytes read as a multiple of what --max-read allows of it: 3 GiB read under a
// limit of 1 GiB prints 3.000x. The divisor is at least 1, so an empty member or a limit of 0 does
// not divide by zero.
void PrintRead(const char* way, double seconds,
               const std::vector<std::unique_ptr<CountedImage>>& counted, std::uint64_t maxRead) {
    std::printf("%-7s %6.2f s, read per member:", way, seconds);
    for (const auto& member : counted) {
        const std::uint64_t limit = std::min(maxRead, member->FullSize());
        std::printf(" %.3fx", static_cast<double>(member->BytesRead()) /
                                  static_cast<double>(std::max<std::uint64_t>(limit, 1)));
    }
    std::printf(" of --max-read\n");
}

} // namespace

int main(int argc, char** argv) {
    bool complete = true;
    bool passes = false;
    std::uint64_t maxRead = std::uint64_t{1} << 30;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--missing") {
            complete = false;
        } else if (arg == "--passes") {
            passes = true;
        } else if (arg == "--max-read" && i + 1 < argc) {
            // Steps over the value, so that it is not taken for a member's path.
            maxRead = std::stoull(argv[++i]);
        } else if (arg.starts_with("--")) {
            // A --max-read with no value after it ends up here too.
            std::fprintf(stderr, "survey_bench: unknown option %s\n", arg.c_str());
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    if (paths.size() < 2) {
        std::fprintf(stderr, "usage: survey_bench [--missing] [--max-read BYTES] [--passes] "
                             "MEMBER...\n");
        return 2;
    }
    try {
        std::vector<std::unique_ptr<MemberImage>> opened;
        for (const std::string& path : paths) {
            opened.push_back(OpenMember(path));
        }
        // Wraps the opened images anew for each way, so that the bytes printed for one do not
        // include the other's.
        const auto counted = [&] {
            std::vector<std::unique_ptr<CountedImage>> members;
            for (const auto& image : opened) {
                members.push_back(std::make_unique<CountedImage>(*image, maxRead, kKept));
            }
            return members;
        };
        // The list only borrows: the vector passed in must stay alive for as long as the pointers
        // are used.
        const auto pointers = [](const std::vector<std::unique_ptr<CountedImage>>& members) {
            std::vector<const MemberImage*> list;
            for (const auto& member : members) {
                list.push_back(member.get());
            }
            return list;
        };

        const auto surveyed = counted();
        // Started after the wrappers are made, so their construction is not timed.
        auto started = std::chrono::steady_clock::now();
        const MemberSurvey survey =
            SurveyMembers(pointers(surveyed), complete, maxRead, {}, nullptr);
        PrintRead("survey", Seconds(started), surveyed, maxRead);
        std::int64_t items = 0;
        for (const auto& [kind, count] : survey.counts) {
            items += count;
        }
        std::printf("        %lld items, %zu parity pairs, %llu bytes read again\n",
                    static_cast<long long>(items), survey.pairs.size(),
                    static_cast<unsigned long long>(survey.rescanned));
        if (!passes) {
            return 0;
        }
        const auto passed = counted();
        started = std::chrono::steady_clock::now();
        const MemberSurvey inPasses = InPasses(pointers(passed), complete, maxRead);
        PrintRead("passes", Seconds(started), passed, maxRead);
        const bool same = Compare(survey, inPasses);
        std::printf("%s\n", same ? "the survey finds what the passes find"
                                 : "the survey differs from the passes");
        // Every exception caught below gives 2, which leaves 1 to mean that the two ways differ.
        return same ? 0 : 1;
    } catch (const ImageError& e) {
        std::fprintf(stderr, "survey_bench: %s\n", e.message.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "survey_bench: %s\n", e.what());
        return 2;
    }
}
