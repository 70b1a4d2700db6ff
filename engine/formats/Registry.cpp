// The one list of formats. A format is a folder with its structures, finders and proof, and a
// line here.
#include <array>

#include "engine/formats/Format.h"
#include "engine/formats/btrfs/BtrfsFormat.h"
#include "engine/formats/exfat/ExfatFormat.h"
#include "engine/formats/ext4/Ext4Format.h"
#include "engine/formats/fat32/Fat32Format.h"
#include "engine/formats/ntfs/NtfsFormat.h"
#include "engine/formats/xfs/XfsFormat.h"

std::span<const Format> Formats() {
    static const std::array<Format, 6> formats = {{
        {"ext4", kExt4Kinds, Ext4Finder, Ext4HintsFromEvidence, ProveExt4},
        {"ntfs", kNtfsKinds, NtfsFinder, NtfsHintsFromEvidence, ProveNtfs},
        {"fat32", kFat32Kinds, Fat32Finder, Fat32HintsFromEvidence, ProveFat32},
        {"xfs", kXfsKinds, XfsFinder, XfsHintsFromEvidence, ProveXfs},
        {"btrfs", kBtrfsKinds, BtrfsFinder, BtrfsHintsFromEvidence, ProveBtrfs},
        {"exfat", kExfatKinds, ExfatFinder, ExfatHintsFromEvidence, ProveExfat},
    }};
    return formats;
}
