// Builds without FUSE (the Windows build among them): --mount is refused clearly.
#include <string>

#include "engine/media/MemberImage.h"
#include "engine/output/Mount.h"

ServeEnd ServeVolume(Volume& volume, const std::string& folder, const std::string& name,
                     const std::function<void()>& ready) {
    return ServeVolume(volume, VolumePart(volume), folder, name, ready);
}

ServeEnd ServeVolume(Volume& /*volume*/, const VolumePart& /*part*/, const std::string& /*folder*/,
                     const std::string& /*name*/, const std::function<void()>& /*ready*/) {
    throw ImageError{"mounting the volume (--mount) needs FUSE, which this build lacks: it "
                     "works on Linux; '-o FILE' writes the volume to a file instead"};
}
