// The volume as one read-only file in a folder, read on demand through FUSE (Linux).
#pragma once

#include <functional>
#include <string>

#include "engine/array/Volume.h"
#include "engine/output/VolumePart.h"

/// How serving the volume ended.
enum class ServeEnd {
    Unmounted, ///< the folder was unmounted, or Ctrl-C came while nothing used the volume (or
               ///< once nothing did)
    Forced,    ///< a second Ctrl-C unmounted the volume while it was still in use
};

/// Mounts `volume` read-only at `folder` as the file `name`, calls `ready` once it can be
/// read, and serves reads until the folder is unmounted or Ctrl-C (SIGINT, SIGTERM, SIGHUP)
/// comes; then unmounts. While the file is open (a program reads it, a loop device holds it),
/// Ctrl-C says so on stderr and serving goes on until the last open is closed; a second
/// Ctrl-C unmounts it anyway. Throws ImageError when it cannot mount (and where the build has
/// no FUSE).
ServeEnd ServeVolume(Volume& volume, const std::string& folder, const std::string& name,
                     const std::function<void()>& ready);

/// Serves `part` of `volume` as the file, as above.
ServeEnd ServeVolume(Volume& volume, const VolumePart& part, const std::string& folder,
                     const std::string& name, const std::function<void()>& ready);
