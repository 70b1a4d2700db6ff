// Writes an assembled volume out, start to end, a chunk at a time, skipping zeros where the
// output is sparse.
#pragma once

#include <cstdint>
#include <functional>

#include "cli/images/Output.h"
#include "cli/images/Volume.h"

/// Reports bytes written of `total`; returns false to stop (Ctrl-C).
using WriteProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// The stop asked for through WriteProgress; the output is left unfinished.
struct WriteStopped {};

/// Writes all of `volume` to `output` and finishes it. Memory: one chunk of 256 KiB.
/// Throws ImageError, WriteStopped.
void WriteVolume(Volume& volume, VolumeOutput& output, const WriteProgress& progress);
