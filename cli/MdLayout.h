// What Linux md's superblocks say of an array against the layout options, for the commands
// that read members (check, assemble): md's start, level, rotation, copies and sizes taken
// where the options give none, and each difference from the options named. Also md's part of
// a command's JSON and report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/LayoutOptions.h"
#include "cli/Text.h"
#include "engine/volumesystems/MdArea.h"

/// What md's superblocks gave a command: their reading, and each place where the layout
/// given differs from theirs (the one given is used there).
struct MdUse {
    MdReading reading;
    std::vector<std::string> clashes;
};

/// How a command takes md's layout.
struct MdRules {
    /// A level given other than md's is refused (assemble: a volume of another level than
    /// the members' would be wrong throughout), not only named.
    bool refuseOtherLevel = false;
    /// The members give a span's and far copies' sizes where md and the options do not.
    bool sizesFromMembers = false;
};

/// Whether the options name the level: --level, a layout name only one level has (RAID 10's
/// copies, RAID 6's "-6" layouts) or a layout file, which may say it.
bool LevelNamed(const Arguments& arguments);

/// Whether the options name RAID 10's copies: --copies, --arrangement, a name such as f2, or
/// a layout file.
bool CopiesNamed(const Arguments& arguments);

/// Reads the layout the options give (ReadLayout). Where no level is named and the options
/// make no RAID 5 (two members, say), the members' md superblocks may name the level: the
/// layout is then read at theirs. `accepted`: the command's options, to read them again.
LayoutRequest ReadLevelOrMds(const Arguments& arguments, const CommandOptions& accepted,
                             const std::vector<std::string>& memberWords, const LayoutNeeds& needs);

/// Takes from md's superblocks what the options leave open: the start, the level, RAID 5's
/// and 6's rotation and data order, RAID 10's copies, a span's and RAID 10's sizes. Returns
/// a sentence for each thing the options give otherwise than md; what they give is used.
/// Throws InputError when md's layout with the options' is no layout, or when `rules` refuse
/// the level given.
std::vector<std::string> UseMd(const Arguments& arguments, const MdReading& md,
                               LayoutRequest& request, const MdRules& rules = {});

/// md's part of a command's JSON: null without superblocks, else {"agree", "version",
/// "starts", "sectors", "sizes", "chunk", "level", "layout", "clashes", "start_differs",
/// "says"}.
Json MdJson(const MdUse& use, const LayoutRequest& request);

/// md's lines in a report: what the superblocks say, whether their area is used, and where
/// the layout given differs from theirs.
void PrintMd(std::ostream& out, const MdUse& use, const ArrayLayout& layout);
