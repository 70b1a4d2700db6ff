#include "cli/MdLayout.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/LayoutNames.h"
#include "cli/Errors.h"
#include "cli/MemberFiles.h"

namespace {

// md's layout name at its level: "left-symmetric", "left-symmetric-6", "f2"; nothing for
// the levels without one.
Json MdLayoutJson(const ArrayLayout& layout) {
    switch (layout.level) {
    case RaidLevel::Raid5:
        return NameOfLayout(layout);
    case RaidLevel::Raid6:
        return NameOfRaid6Layout(layout);
    case RaidLevel::Raid10:
        return Raid10Name({layout.copies, layout.arrangement});
    default:
        break;
    }
    return nullptr;
}

bool StartsDiffer(const MdArea& area, const ArrayLayout& layout) {
    bool differs = false;
    for (std::size_t d = 0; d < area.starts.size(); ++d) {
        differs = differs || layout.Start(static_cast<std::int64_t>(d)) != area.starts[d];
    }
    return differs;
}

std::string LayoutWords(const ArrayLayout& layout) {
    const Json name = MdLayoutJson(layout);
    return LevelWord(layout.level) + (name.is_string() ? " " + name.get<std::string>() : "");
}

} // namespace

// Whether the options name the level: --level, a layout name only one level has (RAID 10's
// copies, RAID 6's "-6" layouts) or a layout file, which may say it.
bool LevelNamed(const Arguments& arguments) {
    const std::string* layout = arguments.Value("--layout");
    return arguments.Value("--level") != nullptr ||
           (layout != nullptr && FindLayoutName(*layout) == nullptr);
}

// Whether the options name RAID 10's copies: --copies, --arrangement, a name such as f2, or
// a layout file.
bool CopiesNamed(const Arguments& arguments) {
    const std::string* layout = arguments.Value("--layout");
    return arguments.Value("--copies") != nullptr || arguments.Value("--arrangement") != nullptr ||
           (layout != nullptr && FindLayoutName(*layout) == nullptr &&
            FindRaid6LayoutName(*layout) == nullptr);
}

LayoutRequest ReadLevelOrMds(const Arguments& arguments, const CommandOptions& accepted,
                             const std::vector<std::string>& memberWords,
                             const LayoutNeeds& needs) {
    try {
        return ReadLayout(arguments, memberWords, needs);
    } catch (const InputError&) {
        if (LevelNamed(arguments)) {
            throw;
        }
        std::vector<MemberWord> words;
        // A missing member says nothing, and the others' superblocks still name the level.
        for (const std::string& word : memberWords) {
            words.push_back(ReadMemberWord(word));
        }
        if (std::all_of(words.begin(), words.end(),
                        [](const MemberWord& w) { return w.Missing(); })) {
            throw;
        }
        std::optional<RaidLevel> level;
        try {
            const OpenedMembers members = OpenMembers(words);
            const MdReading md = ReadMdArea(members.Set());
            if (md.area) {
                level = md.area->layout.level;
            }
        } catch (const ImageError&) {
            // The options' own problem is the one to say.
        } catch (const InputError&) {
            // The same: a member that cannot be opened says nothing of the level.
        }
        if (!level || *level == RaidLevel::Raid5) {
            throw;
        }
        std::vector<std::string> again;
        for (const std::string& name : accepted.values) {
            if (const std::string* value = arguments.Value(name)) {
                again.insert(again.end(), {name, *value});
            }
        }
        for (const std::string& flag : accepted.flags) {
            if (arguments.Has(flag)) {
                again.push_back(flag);
            }
        }
        again.insert(again.end(), {"--level", NameOfLevel(*level), "--"});
        again.insert(again.end(), memberWords.begin(), memberWords.end());
        return ReadLayout(Arguments(again, accepted), memberWords, needs);
    }
}

// Takes from md's superblocks what the options leave open: the start, the level, RAID 5's and
// 6's rotation and data order, RAID 10's copies, a span's and RAID 10's sizes. Returns a
// sentence for each thing the options give otherwise than md; what they give is used.
// Throws InputError when md's layout with the options' is no layout.
std::vector<std::string> UseMd(const Arguments& arguments, const MdReading& md,
                               LayoutRequest& request, const MdRules& rules) {
    std::vector<std::string> clashes;
    if (!md.area) {
        return clashes;
    }
    const MdArea& area = *md.area;
    const ArrayLayout& said = area.layout;
    ArrayLayout& layout = request.layout;
    if (!request.startGiven) {
        layout.starts = area.starts;
        if (std::all_of(area.starts.begin(), area.starts.end(),
                        [&](std::int64_t s) { return s == area.starts.front(); })) {
            layout.starts = {area.starts.front()};
        }
    }
    if (!LevelNamed(arguments)) {
        layout.level = said.level;
    } else if (layout.level != said.level && rules.refuseOtherLevel) {
        throw InputError{std::string("the level given is ") + LevelWord(layout.level) +
                         ", and md says the members are " + LayoutWords(said) + ": " + md.sentence +
                         " A volume read at another level than md's is wrong throughout: "
                         "leave the level out to take md's"};
    } else if (layout.level != said.level) {
        clashes.push_back("md says " + LayoutWords(said) + ", not " + LevelWord(layout.level) +
                          ": the level given is used");
    }
    if (layout.level == said.level) {
        const bool parity = said.level == RaidLevel::Raid5 || said.level == RaidLevel::Raid6;
        if (parity && !request.rotationGiven) {
            layout.parity = said.parity;
            layout.data = said.data;
            layout.qOnLastDisk = said.qOnLastDisk;
            request.rotationGiven = true;
            request.placementGiven = layout.PlacesData();
        } else if (parity &&
                   (layout.parity != said.parity || layout.qOnLastDisk != said.qOnLastDisk ||
                    (layout.data && said.data && *layout.data != *said.data))) {
            clashes.push_back("md says " + LayoutWords(said) + ", not " + LayoutWords(layout) +
                              ": the layout given is used");
        }
        if (said.level == RaidLevel::Raid10 && !CopiesNamed(arguments)) {
            layout.copies = said.copies;
            layout.arrangement = said.arrangement;
        } else if (said.level == RaidLevel::Raid10 &&
                   (layout.copies != said.copies || layout.arrangement != said.arrangement)) {
            clashes.push_back("md says " + LayoutWords(said) + ", not " + LayoutWords(layout) +
                              ": the copies given are used");
        }
        if (layout.sizes.empty() &&
            (said.level == RaidLevel::Span || said.level == RaidLevel::Raid10)) {
            // md's sizes are in its slots' order; the layout's in the order given.
            layout.sizes.clear();
            // A span's member holds whole blocks: what is left of its room after them is
            // not the array's.
            const std::int64_t whole = said.level == RaidLevel::Span ? layout.block : 1;
            for (std::size_t m = 0; m < area.bytes.size(); ++m) {
                layout.sizes.push_back(static_cast<std::int64_t>(area.bytes[m] / 512) / whole *
                                       whole);
            }
            if (said.level != RaidLevel::Span) {
                layout.sizes.resize(1);
            }
        }
    }
    const auto chunk = static_cast<std::int64_t>(area.superblock.chunkBytes / 512);
    if (chunk != 0 && chunk != layout.block) {
        clashes.push_back("md says blocks of " + std::to_string(chunk) + " sectors, not " +
                          std::to_string(layout.block));
    }
    // Where the order of the members matters, md's slots against the order given.
    if (layout.level != RaidLevel::Raid5 && layout.level != RaidLevel::Raid1) {
        std::string moved;
        for (std::size_t m = 0; m < area.roles.size(); ++m) {
            if (area.roles[m] != m) {
                moved += (moved.empty() ? "" : ", ") + ("'" + request.members[m].Shown() + "'") +
                         " in slot " + std::to_string(area.roles[m]);
            }
        }
        if (!moved.empty()) {
            clashes.push_back("md puts " + moved + ", not where given: the order given is used");
        }
    }
    if (const auto problem = LayoutProblem(layout, false, rules.sizesFromMembers)) {
        throw InputError{"with what md's superblocks say (" + md.sentence + "), " + *problem};
    }
    return clashes;
}

Json MdJson(const MdUse& use, const LayoutRequest& request) {
    const MdReading& md = use.reading;
    if (md.sentence.empty()) {
        return Json(nullptr);
    }
    if (!md.area) {
        return Json{{"agree", false},         {"version", nullptr}, {"starts", nullptr},
                    {"sectors", nullptr},     {"chunk", nullptr},   {"layout", nullptr},
                    {"level", nullptr},       {"sizes", nullptr},   {"clashes", Json::array()},
                    {"start_differs", false}, {"says", md.sentence}};
    }
    const MdArea& area = *md.area;
    std::vector<std::uint64_t> sectors;
    for (const std::uint64_t bytes : area.bytes) {
        sectors.push_back(bytes / 512);
    }
    return Json{{"agree", true},
                {"version", area.version},
                {"starts", area.starts},
                {"sectors", sectors.front()},
                {"sizes", sectors},
                {"chunk", area.superblock.chunkBytes / 512},
                {"level", NameOfLevel(area.layout.level)},
                {"layout", MdLayoutJson(area.layout)},
                {"clashes", use.clashes},
                {"start_differs", StartsDiffer(area, request.layout)},
                {"says", md.sentence}};
}

// md's lines in a report: what the superblocks say, whether their area is used, and where
// the layout given differs from theirs.
void PrintMd(std::ostream& out, const MdUse& use, const ArrayLayout& layout) {
    const MdReading& md = use.reading;
    if (!md.sentence.empty()) {
        out << "  " << md.sentence << '\n';
    }
    if (!md.area) {
        return;
    }
    const MdArea& area = *md.area;
    if (StartsDiffer(area, layout)) {
        const bool one = std::all_of(area.starts.begin(), area.starts.end(),
                                     [&](std::int64_t s) { return s == area.starts[0]; });
        out << "  md says the data begins elsewhere (sector "
            << (one ? std::to_string(area.starts[0]) : NumberList(area.starts))
            << "): the start given is used, and md's end is kept\n";
    } else {
        out << "  md's data area is used: from its data offset to its end\n";
    }
    for (const std::string& clash : use.clashes) {
        out << "  " << clash << '\n';
    }
}
