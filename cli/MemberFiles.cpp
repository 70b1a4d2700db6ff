#include "cli/MemberFiles.h"

#include "cli/Errors.h"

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
