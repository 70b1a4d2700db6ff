// Writes an assembled volume out, start to end, a chunk at a time, skipping zeros where the
// output is sparse.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/array/Volume.h"
#include "engine/output/Output.h"
#include "engine/output/VolumePart.h"

/// Reports bytes written of `total`; returns false to stop (Ctrl-C).
using WriteProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// The stop asked for through WriteProgress; the output is left unfinished.
struct WriteStopped {};

/// Writes all of `volume` to `output` and finishes it, reading each member's bytes once
/// (where a stripe holds 32 MiB of the volume at most). Memory: one chunk of whole stripes,
/// 256 KiB or one stripe where that is more (and 256 KiB for larger stripes).
/// Throws ImageError, WriteStopped.
void WriteVolume(Volume& volume, VolumeOutput& output, const WriteProgress& progress);

/// Writes `part` of `volume` to `output`, as above, and finishes it at the part's size.
void WriteVolume(Volume& volume, const VolumePart& part, VolumeOutput& output,
                 const WriteProgress& progress);
