// assemble: the array's volume from its member images, to a file, to standard output, or
// mounted read-only, at every level: a missing member rebuilt from parity (RAID 5), up to two
// from P and Q (RAID 6), read from the other copies (RAID 1 and 10). Members are only read.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Command.h"
#include "cli/Errors.h"
#include "cli/LayoutOptions.h"
#include "cli/MdLayout.h"
#include "cli/MemberFiles.h"
#include "cli/Progress.h"
#include "cli/Text.h"
#include "engine/array/Volume.h"
#include "engine/output/Assemble.h"
#include "engine/output/Mount.h"
#include "engine/output/Output.h"
#include "engine/output/VolumePart.h"
#include "engine/volumesystems/Lvm2.h"
#include "engine/volumesystems/MdArea.h"
#include "engine/volumesystems/PartitionTable.h"

namespace {

// The one file in a mounted folder.
const char* const kMountedName = "volume";

// Takes "-o VALUE" out of the positional words (Arguments reads only "--" options).
std::optional<std::string> TakeShortOutput(std::vector<std::string>& words) {
    // Works on the words Arguments left as positional: `-o` has a single dash and so is never an
    // option there.
    const auto at = std::find(words.begin(), words.end(), "-o");
    if (at == words.end()) {
        return std::nullopt;
    }
    if (at + 1 == words.end()) {
        throw UsageError{"-o needs a value: a file, or - for standard output"};
    }
    // Copied out before the erase, which destroys the word and invalidates the iterator.
    std::string value = *(at + 1);
    // Both words go, so that only members remain: `a.img -o out.img b.img` becomes `a.img b.img`.
    words.erase(at, at + 2);
    // Searched again only after the erase, so a value that is itself "-o" does not count as a
    // second option.
    if (std::find(words.begin(), words.end(), "-o") != words.end()) {
        throw UsageError{"-o is given twice"};
    }
    return value;
}

// What of the volume is given: all of it, one partition, or one logical volume.
struct Chosen {
    // The byte stretches of the volume that are written or served; for the whole volume it is
    // built from the volume itself.
    VolumePart part;
    std::string name; ///< "partition 2", "logical volume 'vg/data'"; empty for the volume
};

// The volume read as a disk, for its partition table and physical volumes.
ByteReader ReaderOf(Volume& volume) {
    // The reader keeps a reference to the volume, not a copy, so the volume must outlive each
    // reader made here.
    return [&volume](std::uint64_t offset, std::span<std::uint8_t> into) {
        // At or past the end nothing is read. This test must come first, as it keeps the unsigned
        // subtraction below from wrapping.
        if (offset >= volume.Size()) {
            return std::size_t{0};
        }
        // Cuts a read at the volume's end: with 1000 bytes in the volume, 512 asked for at offset
        // 900 give 100.
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), volume.Size() - offset));
        volume.Read(offset, reinterpret_cast<std::byte*>(into.data()), length);
        return length;
    };
}

// The second number is the first byte after the range: from 512 with size 1024 reads "bytes 512 to
// 1536".
std::string Bytes(std::uint64_t from, std::uint64_t size) {
    return "bytes " + std::to_string(from) + " to " + std::to_string(from + size);
}

// Turns a partition number into one stretch of the volume. The table is read through the volume,
// so it is found even where its sectors had to be rebuilt from other members.
Chosen ChoosePartition(Volume& volume, const std::string& text) {
    const std::int64_t number = ReadWide(text, 1, "--partition");
    const std::vector<Partition> partitions = ListPartitions(ReaderOf(volume), volume.Size());
    if (partitions.empty()) {
        throw InputError{"the volume holds no partition table (MBR or GPT) at its start, so "
                         "it has no partition " +
                         text};
    }
    // Gathers the numbers passed on the way, so that when none matches, the error at the end can
    // list every partition there is.
    std::vector<std::int64_t> numbers;
    for (const Partition& p : partitions) {
        numbers.push_back(p.number);
        if (p.number != static_cast<std::uint64_t>(number)) {
            continue;
        }
        const std::string name = "partition " + std::to_string(number);
        // Compares by subtraction because start + size, both taken from the table, could wrap. In
        // a volume of 1000 bytes, a start of 600 leaves 400, so a size of 500 is refused. The
        // first test keeps the subtraction from going below zero.
        if (p.start >= volume.Size() || p.size > volume.Size() - p.start) {
            throw InputError{name + " lies beyond the volume: its table places it at " +
                             Bytes(p.start, p.size) + ", and the volume holds " +
                             std::to_string(volume.Size()) + " bytes"};
        }
        return {VolumePart({VolumeStretch{p.start, p.size}}), name};
    }
    throw InputError{"the volume has no partition " + text + ": its partition table names " +
                     NumberList(numbers)};
}

// Looks for the wanted name in each place that may hold a physical volume and returns the first
// match as stretches of the volume. Problems that another place could still make good are kept for
// the end; problems with the matching volume itself are thrown at once.
Chosen ChooseLogicalVolume(Volume& volume, const std::string& wanted) {
    const ByteReader disk = ReaderOf(volume);
    // A physical volume at the volume's start, or in one of its partitions.
    std::vector<std::uint64_t> places = {0};
    // Byte 0 is tried first, then the partitions in the order the table gives them.
    for (const Partition& p : ReadPartitions(disk, volume.Size())) {
        places.push_back(p.start);
    }
    std::vector<std::string> seen;
    std::string unreadable;
    for (const std::uint64_t pvStart : places) {
        // Shifts offsets so that the physical volume seems to start at 0: with pvStart 1048576,
        // offset 512 reads byte 1049088 of the volume. A sum that does not fit in 64 bits reads as
        // nothing, like a read past the end.
        const ByteReader pv = [&disk, pvStart](std::uint64_t offset, std::span<std::uint8_t> into) {
            const auto at = CheckedAdd(pvStart, offset);
            return at ? disk(*at, into) : std::size_t{0};
        };
        const auto lvm = ReadLvm2(pv, volume.Size() - pvStart);
        // Nothing of LVM2 here, which is ordinary for most places; go on to the next.
        if (!lvm) {
            continue;
        }
        // A physical volume without usable metadata is remembered, not thrown, since a later place
        // may still hold the wanted name. If several are like this, the last one's message stays.
        if (!lvm->group) {
            unreadable = "the LVM2 physical volume at byte " + std::to_string(pvStart) +
                         " of the volume has no readable metadata: " + lvm->why;
            continue;
        }
        const Lvm2Group& group = *lvm->group;
        // All names of the group are noted before the lookup, so the final error can show what
        // could have been asked for.
        for (const Lvm2LogicalVolume& lv : group.volumes) {
            seen.push_back(group.name + "/" + lv.name);
        }
        const Lvm2LogicalVolume* lv = FindLogicalVolume(group, wanted);
        if (lv == nullptr) {
            continue;
        }
        const std::string name = "logical volume '" + group.name + "/" + lv->name + "'";
        // The name has matched, so this ends the search: no later place is tried for a volume that
        // LVM maps in a way not handled here.
        if (!lv->Mapped()) {
            throw InputError{name + " is not linear on this physical volume: " + lv->unsupported +
                             "; only linear logical volumes are given"};
        }
        std::vector<VolumeStretch> stretches;
        for (const Lvm2Extent& e : lv->extents) {
            // An extent's pvByte counts from the start of its physical volume, so the place of
            // that volume is added: pvStart 1048576 and pvByte 2097152 give byte 3145728 of the
            // volume.
            const std::uint64_t from = pvStart + e.pvByte;
            // The same check by subtraction as for a partition, made for each extent, because one
            // logical volume may have several and any of them may run past the end.
            if (from >= volume.Size() || e.size > volume.Size() - from) {
                throw InputError{name + " lies beyond the volume: its metadata places " +
                                 Bytes(e.lvByte, e.size) + " of it at " + Bytes(from, e.size) +
                                 " of the volume, which holds " + std::to_string(volume.Size()) +
                                 " bytes"};
            }
            // The order of the extents becomes the order of the part's bytes, with no sorting
            // here, so they have to come in the logical volume's own order.
            stretches.push_back({from, e.size});
        }
        return {VolumePart(std::move(stretches)), name};
    }
    // Readable names take precedence: the message about unreadable metadata is given only when no
    // logical volume was seen anywhere.
    if (!seen.empty()) {
        std::string names;
        for (const std::string& n : seen) {
            names += (names.empty() ? "" : ", ") + n;
        }
        throw InputError{"the volume has no logical volume '" + wanted + "': its LVM2 metadata " +
                         "names " + names};
    }
    throw InputError{unreadable.empty()
                         ? "the volume holds no LVM2 physical volume (at its start or in a "
                           "partition), so it has no logical volume '" +
                               wanted + "'"
                         : unreadable};
}

// Run does the work in a fixed order: check the words, open the members, settle the layout with
// md's help, build the Volume, report what members lack, choose the part, then serve or write it.
// The object has no fields, so one constant instance can serve every call; the static helpers
// below Run only check the layout or build sentences.
class AssembleCommand final : public Command {
public:
    std::string_view Name() const override { return "assemble"; }
    std::string_view Summary() const override {
        return "the volume from the member images: to a file, to stdout, or mounted";
    }
    // Written by hand and not derived from Options() or Run, so a change to an option, a default
    // or an exit status there has to be made here too.
    std::string_view Help() const override {
        return R"(Usage: tarnovex-cli assemble [--level L] LAYOUT --block B [--start S] MEMBER... (-o FILE | -o - | --mount DIR) [--partition N | --lv NAME] [--short-as-zeros] [--json]

Puts the array's volume together from its members, reading each only once and never writing
to one. What 'missing' members lack comes from the rest: RAID 5 rebuilds one from parity,
RAID 6 up to two from P and Q (reading each member once too), RAID 1 and 10 read each block
from its first copy that a present member holds; RAID 0 and spans keep one copy, and a
missing member's blocks are lost. --partition and --lv give a part of the volume in place of
all of it, to -o FILE, -o - or --mount DIR (as DIR/volume) alike.
  MEMBER            an image file, a block device or an EWF image (.E01), in disk order
                    (disk 0 first); LABEL=PATH names it, 'missing' stands for an absent one
  LAYOUT            --layout NAME: left-symmetric (ls), left-asymmetric (la),
                    right-symmetric (rs), right-asymmetric (ra), parity-first, parity-last;
                    or --rotation left|right|parity-first|parity-last with
                    --data symmetric|asymmetric; or --layout FILE, the JSON that solve and
                    check write (with solve's candidates, the options given pick one; a
                    file that names its members places LABEL=PATH members by label);
                    RAID 6's names end in -6 for Q on the last disk (left-symmetric-6)
  --level L         0, 1, 10, 5 (the default), 6 or linear (a span: the members one after
                    the other); RAID 6 takes the layout as RAID 5 does
  --copies C        RAID 10's copies of each block (default 2); --layout n2, f2, o3, ...
                    gives copies and arrangement at once
  --arrangement A   RAID 10's copies near (default), far or offset
  --sizes S0,...    each member's data area in sectors (one value: every member's); without
                    it a span takes each member's whole blocks from its start, and far
                    copies cut each member into sections by the rows the members share
  --block B         the block size in sectors of 512 bytes
  --delay D         stripes in a row whose parity stays on one disk (default 1; --hp: 16)
  --start S         where the striped area begins on each member (sectors, default 0); a
                    list S0,S1,... gives each disk its own
  --disks N         the number of disks (default: the members given)
  -o FILE           the volume to FILE, sparse where it is zeros; written as FILE.part and
                    renamed only when complete (a device is written in place)
  -o -              the volume to standard output
  --mount DIR       (Linux) the volume as the read-only file DIR/volume, read on demand,
                    until DIR is unmounted (fusermount3 -u DIR) or Ctrl-C; while the file
                    is open (a program reads it, a filesystem is mounted from it), Ctrl-C
                    says so and serving goes on until it is closed; Ctrl-C again forces
                    the unmount (exit status 1)
  --partition N     only partition N of the partition table at the volume's start, numbered
                    as Linux numbers them: a GPT entry's place from 1; an MBR's primary
                    entries 1 to 4, its logical partitions from 5
  --lv NAME         only the LVM2 logical volume NAME (LV or VG/LV) of a physical volume at
                    the volume's start or in one of its partitions; a linear one (of one
                    segment or several, on that physical volume), byte for byte as LVM maps
                    it; others are refused, naming their segment type
  --short-as-zeros  where nothing rebuilds what members lack (RAID 5: two members lack a
                    stripe's bytes; RAID 6: three; RAID 1 and 10: every copy of a block; RAID 0
                    and spans: any member), read zeros there instead of failing, and say how
                    many bytes
  --json            {"command": "assemble", "layout": ..., "bytes": ..., ...} (not with -o -)
Where every member carries a Linux md superblock and they describe one set, the volume is
md's data area, and md's level, layout, copies and sizes are used where the options give none
(then RAID 5 and 6 need no LAYOUT, and --block alone will do); a level other than md's is
refused, and any other difference from md is said on stderr and in --json's "md", the
options' being used.
A member shorter than the longest is read as far as it goes; its blocks past its end are
rebuilt from parity (or read from another copy) where the rest can give them, and stderr says
so, also for a missing member at the levels other than RAID 5. The volume holds every whole
stripe of the longest member. --json adds "level", "missing" (the missing disks) and
"lacking": each member that lacks data, with the bytes rebuilt (and from what) and lost.
Exit status: 0 when the whole volume (or the part asked for) was written or served, 1 for a
member that cannot be read, data that nothing rebuilds (without --short-as-zeros), an
output that cannot be written, a layout that does not fit, a partition or logical volume that
is not there, lies beyond the volume or is not linear, or a mount unmounted by force while in
use (Ctrl-C twice), 2 for a malformed command. Nothing that looks complete is left behind by a
failure or by Ctrl-C.
)";
    }
    CommandOptions Options() const override {
        // `-o` is absent because Arguments cannot read it; TakeShortOutput does. `--output` is its
        // long form, and Run joins the two.
        CommandOptions accepted{{"--output", "--mount", "--partition", "--lv"},
                                {"--json", "--short-as-zeros"}};
        // Adds to the same two lists, so the layout options are parsed together with this
        // command's own.
        AddLayoutOptions(accepted);
        return accepted;
    }

    // Mistakes that show in the words alone are refused before a member is opened. The later
    // checks need the members or their md superblocks.
    int Run(const Arguments& arguments, CommandIo& io) const override {
        // A copy, because Positional() is read-only and taking out `-o` changes the list.
        std::vector<std::string> words = arguments.Positional();
        // Has to come before the words are counted or read as members; otherwise `-o` and its
        // value would pass for two of them.
        std::optional<std::string> output = TakeShortOutput(words);
        if (const std::string* longOutput = arguments.Value("--output")) {
            if (output) {
                throw UsageError{"-o and --output are the same option, given twice"};
            }
            output = *longOutput;
        }
        const std::string* mount = arguments.Value("--mount");
        // True when both places are given and also when neither is. Past this point `output` has a
        // value exactly when `mount` is null, which the writing branch relies on when it
        // dereferences `output`.
        if (output.has_value() == (mount != nullptr)) {
            throw UsageError{"assemble needs one place for the volume: -o FILE, -o - or "
                             "--mount DIR"};
        }
        const bool json = arguments.Has("--json");
        if (json && output && *output == "-") {
            throw UsageError{"--json cannot share standard output with the volume (-o -)"};
        }
        if (words.empty()) {
            throw UsageError{"assemble needs the members: MEMBER..."};
        }
        const std::string* partitionWanted = arguments.Value("--partition");
        const std::string* lvWanted = arguments.Value("--lv");
        if (partitionWanted && lvWanted) {
            throw UsageError{"--partition and --lv each name a part of the volume: give one "
                             "(--lv finds a physical volume in a partition by itself)"};
        }
        // The result is dropped: the number is read here only so that a malformed one is refused
        // before the members are opened. ChoosePartition reads it again.
        if (partitionWanted) {
            ReadWide(*partitionWanted, 1, "--partition");
        }
        // The rotation may come from md's superblocks, and a span's or far copies' sizes
        // from the members: both are asked for once the members are read.
        LayoutNeeds needs;
        needs.placement = false;
        needs.sizesFromMembers = true;
        // Gets the words without `-o`, and Options() once more so that it knows the accepted
        // names. The request may still lack its placement, so it is not complete until UseMd and
        // RequirePlacement below have run.
        LayoutRequest request = ReadLevelOrMds(arguments, Options(), words, needs);
        // Declared outside the try and ahead of the volume, so the images stay open as long as the
        // volume reads from them. Set() has one pointer for each disk, null for a missing one.
        const OpenedMembers members = OpenMembers(request.members);
        try {
            // Where the members' md superblocks agree, the array is md's data area: from its
            // data offset (unless a start is given) to the size the array uses, so that md's
            // own superblocks at the members' end never reach the volume. md's level, layout,
            // copies and sizes are taken where the options give none; another level is
            // refused, and the other differences are said.
            MdUse md;
            md.reading = ReadMdArea(members.Set());
            // Can fill in the request, so both checks of the layout follow it. Checked earlier, a
            // command that leaves its layout to md would be refused.
            md.clashes = UseMd(arguments, md.reading, request, {true, true});
            RequirePlacement(request);
            if (const auto problem = LayoutProblem(request.layout, true, true)) {
                throw InputError{*problem};
            }
            if (!md.reading.sentence.empty()) {
                // Notes go to standard error throughout, because standard output may be carrying
                // the volume itself or the JSON.
                io.err << "tarnovex-cli: " << md.reading.sentence << '\n';
            }
            for (const std::string& clash : md.clashes) {
                io.err << "tarnovex-cli: " << clash << '\n';
            }
            const bool raid5 = request.layout.level == RaidLevel::Raid5;
            // Set only for RAID 5, where at most one member can be missing; at other levels the
            // JSON's "rebuilt" is null even if members were rebuilt. `missing` is filled at every
            // level.
            std::optional<std::int64_t> rebuilt;
            std::vector<std::int64_t> missing;
            for (std::size_t d = 0; d < request.members.size(); ++d) {
                if (!request.members[d].Missing()) {
                    continue;
                }
                missing.push_back(static_cast<std::int64_t>(d));
                // The other levels: the volume says what the missing members cost.
                if (!raid5) {
                    continue;
                }
                // With disks 1 and 3 missing this throws at d = 3 and names both. It does so with
                // --short-as-zeros as well, which at RAID 5 covers short members, not a second
                // missing one.
                if (rebuilt) {
                    throw InputError{"disks " + std::to_string(*rebuilt) + " and " +
                                     std::to_string(d) +
                                     " are missing: parity rebuilds one missing member, not two"};
                }
                rebuilt = static_cast<std::int64_t>(d);
            }
            // Points into `md`, which lives to the end of the try block; null when the superblocks
            // gave no common data area.
            const MdArea* const area = md.reading.area ? &*md.reading.area : nullptr;
            // The stripe count fixes the volume's size. With an md area it comes from that area,
            // otherwise from the members, where the longest one decides.
            const std::int64_t stripes =
                area != nullptr ? StripesInMdArea(request.layout, *area, members.Set(), true)
                                : MostStripes(request.layout, members.Set());
            // The last argument settles what happens to bytes that nothing can rebuild: fail by
            // default, zeros only when the user asked for them.
            Volume volume(request.layout, members.Set(), stripes,
                          arguments.Has("--short-as-zeros") ? Unrebuildable::Zeros
                                                            : Unrebuildable::Fail);
            Json shortMembers = Json::array();
            for (const ShortMember& lack : volume.ShortMembers()) {
                // Dereferenced without a null test: ShortMembers() must name only disks that are
                // present. Missing ones come with LackingMembers() below, where the pointer is
                // tested.
                const MemberImage& member = *members.Set()[static_cast<std::size_t>(lack.disk)];
                io.err << ShortNote(member.Name(), lack, request.layout);
                shortMembers.push_back({{"disk", lack.disk},
                                        {"member", member.Name()},
                                        {"holds_bytes", lack.holds},
                                        {"rebuilt_bytes", lack.rebuilt},
                                        {"zero_bytes", lack.zeros}});
            }
            // Every member that lacks data, the missing ones too, and where its part came from.
            Json lacking = Json::array();
            for (const ShortMember& lack : volume.LackingMembers()) {
                const MemberImage* member = members.Set()[static_cast<std::size_t>(lack.disk)];
                // Short members have had their note above, so only missing ones are told here.
                // RAID 5's is left out because the closing line names it as rebuilt from parity.
                if (member == nullptr && !raid5) {
                    io.err << MissingNote(lack, request.layout.level);
                }
                lacking.push_back(
                    {{"disk", lack.disk},
                     {"member", member != nullptr ? Json(member->Name()) : Json(nullptr)},
                     {"holds_bytes", lack.holds},
                     {"rebuilt_bytes", lack.rebuilt},
                     {"rebuilt_from",
                      lack.rebuilt > 0 ? Json(RebuiltFrom(request.layout.level)) : Json(nullptr)},
                     {"zero_bytes", lack.zeros}});
            }
            // A short member lacks everything past its end, so once two RAID 5 members have ended,
            // every later stripe lacks two as well. One starting byte therefore describes the
            // loss. At other levels lost blocks can lie between good ones, so the branch below
            // gives a share and the first byte.
            if (volume.ZeroBytes() > 0 && raid5) {
                io.err << "tarnovex-cli: " << ByteCount(volume.ZeroBytes()) << " ("
                       << volume.ZeroBytes()
                       << " bytes) of the volume read as zeros (--short-as-zeros): from byte "
                       << *volume.UnrebuildableFrom()
                       << " of the volume on, two or more members lack stripes, and parity "
                          "cannot rebuild them.\n";
            } else if (volume.ZeroBytes() > 0) {
                io.err << "tarnovex-cli: " << ByteCount(volume.ZeroBytes()) << " ("
                       << volume.ZeroBytes() << " bytes, "
                       << Percent(volume.ZeroBytes(), volume.Size())
                       << " of the volume) read as zeros (--short-as-zeros), the first at byte "
                       << volume.UnrebuildableFrom().value_or(0) << ": "
                       << LostWhy(request.layout.level) << ".\n";
            }
            // Puts the notes out before the choice of a part, which may throw, and before serving
            // or writing, which may take long.
            io.err.flush();
            // Chosen only now because the partition table and LVM2 metadata are read through the
            // finished volume. An empty name marks the whole volume, and the code below tests for
            // that.
            const Chosen chosen = partitionWanted ? ChoosePartition(volume, *partitionWanted)
                                  : lvWanted      ? ChooseLogicalVolume(volume, *lvWanted)
                                                  : Chosen{VolumePart(volume), {}};
            // Reaches the JSON only through `part`, which is null for the whole volume.
            Json stretches = Json::array();
            for (const VolumeStretch& s : chosen.part.Stretches()) {
                stretches.push_back({{"from", s.from}, {"bytes", s.size}});
            }
            const Json part = chosen.name.empty() ? Json(nullptr)
                                                  : Json{{"name", chosen.name},
                                                         {"bytes", chosen.part.Size()},
                                                         {"stretches", stretches}};
            const std::string of = chosen.name.empty() ? "" : chosen.name + " of the volume, ";
            // Built once for both the mounted and the written case. "bytes" is the size of what is
            // given and "volume_bytes" that of the whole volume, so they differ only when a part
            // was chosen.
            const Json summary{{"command", "assemble"},
                               {"layout", LayoutJson(request)},
                               {"output", output ? Json(*output) : Json(nullptr)},
                               {"mount", mount ? Json(*mount) : Json(nullptr)},
                               {"bytes", chosen.part.Size()},
                               {"volume_bytes", volume.Size()},
                               {"part", part},
                               {"stripes", stripes},
                               {"level", LevelWord(request.layout.level)},
                               {"rebuilt", rebuilt ? Json(*rebuilt) : Json(nullptr)},
                               {"missing", missing},
                               {"short_members", shortMembers},
                               {"lacking", lacking},
                               {"zero_bytes", volume.ZeroBytes()},
                               {"md", MdJson(md, request)}};
            if (mount) {
                // The call returns only when serving has ended, so the announcement is handed in
                // as a callback instead of being printed after it.
                const ServeEnd end = ServeVolume(volume, chosen.part, *mount, kMountedName, [&] {
                    if (json) {
                        WriteJson(io.out, summary);
                    } else {
                        io.out << "The " << (chosen.name.empty() ? "volume" : chosen.name) << " is "
                               << *mount << "/" << kMountedName << " (" << chosen.part.Size()
                               << " bytes, " << LayoutLine(request)
                               << Rebuilt(missing, request.layout.level, volume.ZeroBytes())
                               << "), read-only; Ctrl-C or 'fusermount3 -u " << *mount
                               << "' unmounts it.\n";
                    }
                    // Without the flush, a program reading this through a pipe might not learn of
                    // the mount until serving was over.
                    io.out.flush();
                });
                // Reported as an error although the volume was served, because programs that still
                // had the file open lost it.
                if (end == ServeEnd::Forced) {
                    throw InputError{"the volume at " + *mount + "/" + kMountedName +
                                     " was unmounted by force while in use (Ctrl-C twice): "
                                     "what still used it gets I/O errors"};
                }
                return kExitOk;
            }
            // Comes before the output is created, so that Ctrl-C during the writing is seen by the
            // callback below and the unfinished output can be removed. The mounted case has
            // returned by now.
            CatchInterrupts();
            // `output` has a value here: exactly one place was given, and the branch for a mount
            // has returned.
            const bool toStdout = *output == "-";
            const std::unique_ptr<VolumeOutput> target =
                toStdout ? StreamVolume(io.out, "standard output")
                         : CreateVolumeFile(*output, members.Paths());
            {
                // The inner block ends the progress line's life before the result is printed.
                ProgressLine line(io.err, io.errIsTerminal, "assembling");
                WriteVolume(volume, chosen.part, *target,
                            [&](std::uint64_t done, std::uint64_t total) {
                                line.Update(done, total);
                                // Polled at each progress report: false asks WriteVolume to stop,
                                // which arrives below as WriteStopped.
                                return !Interrupted();
                            });
            }
            // Reached only when WriteVolume returned without throwing, so a printed result means a
            // complete output. With `-o -` neither branch prints: --json was refused with it at
            // the start, and a sentence would end up in the volume's bytes.
            if (json) {
                WriteJson(io.out, summary);
            } else if (!toStdout) {
                io.out << "Wrote " << of << ByteCount(chosen.part.Size()) << " ("
                       << chosen.part.Size() << " bytes) to " << *output << ": "
                       << LayoutLine(request)
                       << Rebuilt(missing, request.layout.level, volume.ZeroBytes()) << ".\n";
            }
        } catch (const ImageError& e) {
            // Has to leave by throwing, because control that came back from it would reach the
            // return of kExitOk below.
            ReportImageError(e);
        } catch (const WriteStopped&) {
            // When this handler runs, unwinding has already destroyed `target`, so the output
            // object has had its chance to drop the unfinished file.
            throw InputError{"assemble interrupted: the volume is incomplete (an output file "
                             "is removed, never given its name)"};
        }
        return kExitOk;
    }

private:
    // RAID 5's and 6's rotation and data order, from the options or md's superblocks: without
    // them no block has a place.
    static void RequirePlacement(const LayoutRequest& request) {
        // Runs after UseMd, so a rotation found in md's superblocks counts as given. Other levels
        // have no rotating parity to place and pass at once.
        const ArrayLayout& layout = request.layout;
        if (layout.level != RaidLevel::Raid5 && layout.level != RaidLevel::Raid6) {
            return;
        }
        if (!request.rotationGiven) {
            throw UsageError{"the layout is needed: --layout NAME (left-symmetric, ls, ...), "
                             "--rotation with --data, or --layout FILE"};
        }
        // A rotation alone says where parity sits but can leave the order of the data blocks open.
        // The message repeats the rotation so that the user sees which half was understood.
        if (!layout.PlacesData()) {
            throw UsageError{"--data symmetric or asymmetric is needed with --rotation " +
                             std::string(PlacementName(layout.parity))};
        }
    }
    static std::string ShortNote(const std::string& name, const ShortMember& lack,
                                 const ArrayLayout& layout) {
        // The layout's block is in sectors of 512 bytes: 128 sectors are 65536 bytes. It must not
        // be zero, as it divides below.
        const std::uint64_t blockBytes = static_cast<std::uint64_t>(layout.block) * 512;
        // Each member holds one block of a stripe, so dividing its bytes by the block gives the
        // stripe, counted from 0. With blocks of 65536 bytes, a member of 200000 bytes ends in
        // stripe 3, since three blocks take 196608. One that ends exactly at 196608 also gives 3,
        // the first stripe it lacks.
        std::string text = "tarnovex-cli: '" + name + "' is short: it ends in stripe " +
                           std::to_string(lack.holds / blockBytes) + ", " +
                           std::to_string(lack.holds) + " bytes into its striped area";
        // Both clauses can appear for one member: part of what it lacks may be rebuilt while the
        // rest, where too many members have ended, is zeros.
        if (lack.rebuilt > 0) {
            text += "; " + ByteCount(lack.rebuilt) + " (" + std::to_string(lack.rebuilt) +
                    " bytes) of the volume past its end " +
                    (layout.level == RaidLevel::Raid5 ? std::string("rebuilt from parity")
                                                      : RebuiltFrom(layout.level));
        }
        if (lack.zeros > 0) {
            text += "; " + ByteCount(lack.zeros) + " (" + std::to_string(lack.zeros) +
                    " bytes) of the volume past its end read as zeros";
        }
        return text + ".\n";
    }
    // How a level gives what a member lacks: "rebuilt from P and Q".
    static std::string RebuiltFrom(RaidLevel level) {
        // RAID 0 and spans have nothing to rebuild from and leave the switch for the last return.
        switch (level) {
        case RaidLevel::Raid5:
            return "rebuilt from parity";
        case RaidLevel::Raid6:
            return "rebuilt from P and Q";
        case RaidLevel::Raid1:
        case RaidLevel::Raid10:
            return "read from another copy";
        case RaidLevel::Raid0:
        case RaidLevel::Span:
            break;
        }
        return "read as zeros (no other copy)";
    }
    // Why a level loses data.
    static std::string LostWhy(RaidLevel level) {
        // Run has its own sentence for RAID 5 and calls this for the other levels only; the return
        // after the switch still gives RAID 5 an answer.
        switch (level) {
        case RaidLevel::Raid6:
            return "there three or more members lack a stripe, and P and Q rebuild two";
        case RaidLevel::Raid1:
        case RaidLevel::Raid10:
            return "there every copy of a block is missing or short";
        case RaidLevel::Raid0:
            return "RAID 0 keeps one copy of each block, and a member lacks them";
        case RaidLevel::Span:
            return "a span keeps one copy of each block, and a member lacks them";
        case RaidLevel::Raid5:
            break;
        }
        return "two or more members lack a stripe, and parity rebuilds one";
    }
    // Whole percents, worded at both ends so that rounding never hides a fact: 3 of 1000 is "less
    // than 1 %", 996 of 1000 is "more than 99 %", and 125 of 1000 is "13 %". An empty whole counts
    // as 0.
    static std::string Percent(std::uint64_t part, std::uint64_t whole) {
        const double percent =
            whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
        // A loss that is not zero must not be printed as "0 %".
        if (part > 0 && percent < 1.0) {
            return "less than 1 %";
        }
        // Likewise, a partial loss must not round up to "100 %".
        if (part < whole && percent > 99.0) {
            return "more than 99 %";
        }
        // The cast cuts off the fraction, so adding one half first rounds to the nearest whole
        // number: 12.5 becomes 13.
        return std::to_string(static_cast<int>(percent + 0.5)) + " %";
    }
    // The counterpart of ShortNote for a disk that is not there at all, so it names the disk by
    // number and has no end to report. The two amounts are separate: some of its blocks may be
    // rebuilt and others lost.
    static std::string MissingNote(const ShortMember& lack, RaidLevel level) {
        std::string text = "tarnovex-cli: disk " + std::to_string(lack.disk) + " is missing";
        if (lack.rebuilt > 0) {
            text += "; " + ByteCount(lack.rebuilt) + " (" + std::to_string(lack.rebuilt) +
                    " bytes) of the volume on it " + RebuiltFrom(level);
        }
        if (lack.zeros > 0) {
            text += "; " + ByteCount(lack.zeros) + " (" + std::to_string(lack.zeros) +
                    " bytes) of the volume on it read as zeros";
        }
        return text + ".\n";
    }
    // ", disk 1 rebuilt from parity", ", disks 1 and 3 read from the other copies", ", disk 2
    // missing: 1.0 MiB of the volume read as zeros".
    static std::string Rebuilt(const std::vector<std::int64_t>& missing, RaidLevel level,
                               std::uint64_t zeroBytes) {
        // Nothing is missing, so the caller's sentence simply ends after the layout.
        if (missing.empty()) {
            return {};
        }
        std::string disks = missing.size() == 1 ? ", disk " : ", disks ";
        for (std::size_t i = 0; i < missing.size(); ++i) {
            if (i > 0) {
                // The last number is joined with "and", the ones before it with commas: 1, 3 and 4
                // give ", disks 1, 3 and 4".
                disks += i + 1 == missing.size() ? " and " : ", ";
            }
            disks += std::to_string(missing[i]);
        }
        // Whether the level keeps anything beyond one copy of the data, and so whether "the rest"
        // can have come from somewhere else.
        const bool redundant = level != RaidLevel::Raid0 && level != RaidLevel::Span;
        const std::string from = level == RaidLevel::Raid1 || level == RaidLevel::Raid10
                                     ? "read from the other copies"
                                     : RebuiltFrom(level);
        // RAID 5 ends here even with zero bytes: its one missing member is still rebuilt from
        // parity wherever the others reach, and the zeros were reported on standard error.
        if (level == RaidLevel::Raid5 || (redundant && zeroBytes == 0)) {
            return disks + " " + from;
        }
        // RAID 0 and spans stop after the zeros. A redundant level adds how the remainder was
        // obtained, as in "..., the rest rebuilt from P and Q".
        return disks + " missing: " + ByteCount(zeroBytes) + " of the volume read as zeros" +
               (redundant ? ", the rest " + from : std::string());
    }
};

} // namespace

// The command is built on the first call and lives until the program ends, so the reference stays
// valid for callers that keep it.
const Command& TheAssembleCommand() {
    static const AssembleCommand command;
    return command;
}
