#include "cli/MemberFiles.h"

#include "cli/Errors.h"
#include "engine/output/Output.h"

namespace {

// Refuses a member given twice: the same word, the same file by another name, or a device
// and what stores it (a loop device and its file, a partition and its disk). Read twice, one
// member would pass for two, and parity and the volume would be wrong.
void RefuseTwice(const std::vector<MemberWord>& members) {
    for (std::size_t i = 0; i < members.size(); ++i) {
        for (std::size_t j = i + 1; j < members.size(); ++j) {
            const MemberWord& a = members[i];
            const MemberWord& b = members[j];
            if (a.Missing() || b.Missing()) {
                continue;
            }
            if (a.path == b.path) {
                throw InputError{"the member '" + a.path + "' is given twice (members " +
                                 std::to_string(i + 1) + " and " + std::to_string(j + 1) +
                                 "): each member is given once"};
            }
            const std::string how = SameSource(a.path, b.path);
            if (!how.empty()) {
                throw InputError{
                    "the members '" + a.path + "' and '" + b.path + "' are " +
                    (how == "one file" ? "one file" : "one source of bytes (" + how + ")") +
                    ": each member is given once"};
            }
        }
    }
}

} // namespace

MemberSet OpenedMembers::Set() const {
    MemberSet set;
    for (const auto& image : images) {
        set.push_back(image.get());
    }
    return set;
}

std::vector<std::string> OpenedMembers::Paths() const {
    std::vector<std::string> paths;
    for (const auto& image : images) {
        if (image) {
            paths.push_back(image->Name());
        }
    }
    return paths;
}

OpenedMembers OpenMembers(const std::vector<MemberWord>& members) {
    RefuseTwice(members);
    // What a command prints, and assemble's volume with -o -, never goes into a member
    // through a shell's redirection.
    std::vector<std::string> paths;
    for (const MemberWord& member : members) {
        if (!member.Missing()) {
            paths.push_back(member.path);
        }
    }
    try {
        RefuseMemberStreams(paths);
    } catch (const ImageError& e) {
        ReportImageError(e);
    }
    OpenedMembers opened;
    for (const MemberWord& member : members) {
        if (member.Missing()) {
            opened.images.emplace_back();
            continue;
        }
        try {
            opened.images.push_back(OpenMember(member.path));
        } catch (const ImageError& e) {
            ReportImageError(e);
        }
    }
    return opened;
}

void ReportImageError(const ImageError& error) {
    throw InputError{error.message};
}
