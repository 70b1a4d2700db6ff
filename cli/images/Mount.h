// The volume as one read-only file in a folder, read on demand through FUSE (Linux).
#pragma once

#include <functional>
#include <string>

#include "cli/images/Volume.h"

/// Mounts `volume` read-only at `folder` as the file `name`, calls `ready` once it can be
/// read, and serves reads until the folder is unmounted or Ctrl-C is pressed; then unmounts.
/// Throws ImageError when it cannot mount (and where the build has no FUSE).
void ServeVolume(Volume& volume, const std::string& folder, const std::string& name,
                 const std::function<void()>& ready);
