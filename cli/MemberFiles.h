// Opening the members named on the command line, read-only, for the commands that read them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/LayoutOptions.h"
#include "engine/array/StripedArea.h"
#include "engine/media/MemberImage.h"

/// The members of an array, opened, in disk order; a missing one is nullptr.
struct OpenedMembers {
    std::vector<std::unique_ptr<MemberImage>> images;
    /// Returns the members as the images library takes them.
    MemberSet Set() const;
    /// Returns the paths of the present members.
    std::vector<std::string> Paths() const;
};

/// Opens every member that is not missing, once each: a member given twice (by one path, by
/// two names of one file, or as a device and what stores it) is refused before any is
/// opened, as is a standard output or error that is a member. Throws InputError naming the
/// one that fails, or both given as one.
OpenedMembers OpenMembers(const std::vector<MemberWord>& members);

/// Returns `error` as the command line reports it.
[[noreturn]] void ReportImageError(const ImageError& error);
