// The options that describe an array's layout, read once for every command that takes them:
// the level (--level, RAID 5 unless given), a name (left-symmetric, la, left-symmetric-6, n2,
// ...), --rotation and --data, --copies and --arrangement, --block, --delay or --hp, --start,
// --disks, --sizes, and a layout file as solve and check write it (--layout FILE). Also the
// members named on the command line, placed on their disks, and the layout as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calc/ArrayLayout.h"
#include "cli/Arguments.h"
#include "cli/Text.h"

/// Adds the layout options to a command's options.
void AddLayoutOptions(CommandOptions& accepted);

/// One member as named on the command line: PATH, LABEL=PATH, or `missing`.
struct MemberWord {
    std::optional<std::string> label;
    std::string path; ///< empty for a missing member
    bool Missing() const { return path.empty(); }
    /// Returns how the member is called in messages and JSON: its label, else its path.
    std::string Shown() const;
};

/// Reads a member word. LABEL=PATH when the word holds '=' and no path separator before it.
MemberWord ReadMemberWord(const std::string& word);

/// What a command needs of the layout.
struct LayoutNeeds {
    bool placement = false;     ///< rotation and data order: where each data block goes
    bool startOptional = false; ///< no start given is left to the command (check finds it)
    bool members = true;        ///< members are placed on the disks (map draws without them)
    /// A span's and far copies' sizes may be left out: the members give them, as md takes
    /// each member's room (assemble).
    bool sizesFromMembers = false;
};

struct LayoutRequest {
    ArrayLayout layout;
    bool startGiven = false;
    bool rotationGiven = false;      ///< the rotation is known
    bool placementGiven = false;     ///< the rotation is known, and the data order if it matters
    std::vector<MemberWord> members; ///< in disk order, one per disk
};

/// Reads the layout options and places `memberWords` on the disks: in the order given, or by
/// label when a layout file names its members. Throws UsageError or InputError.
LayoutRequest ReadLayout(const Arguments& arguments, const std::vector<std::string>& memberWords,
                         const LayoutNeeds& needs);

/// Returns the layout as JSON: {"block", "disks", "rotation", "data", "delay", "start",
/// "members"}, the members as labels (or paths), null for a missing one without a label;
/// the rotation null when it is not known. A level other than RAID 5 adds "level" (absent
/// means RAID 5) and what that level has: "copies" and "arrangement" (RAID 10),
/// "q_on_last_disk" (RAID 6), "sizes" (when known); the parity fields only where there is
/// parity.
Json LayoutJson(const LayoutRequest& request);

/// Returns the layout in a line for people: "left-symmetric, 4 disks, blocks of 128 sectors",
/// "raid10 n2, 4 disks, blocks of 128 sectors".
std::string LayoutLine(const LayoutRequest& request);
