// Builds without libewf (the Windows build among them): an EWF member is refused clearly.
#include "engine/media/MemberImage.h"

#include <memory>
#include <string>

std::unique_ptr<MemberImage> OpenEwfImage(const std::string& path) {
    throw ImageError{"'" + path +
                     "' is an EWF image (.E01), which this build cannot read; on Linux "
                     "tarnovex-cli reads it, or 'ewfexport -f raw' turns it into a raw image"};
}
