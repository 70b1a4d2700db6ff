// Writes an assembled volume out, start to end: one thread reads the next chunk of the volume
// while the caller's thread writes the current one, skipping zeros where the output is sparse.
#pragma once

#include <cstdint>
#include <functional>

#include "cli/images/Output.h"
#include "cli/images/Volume.h"

/// Reports bytes written of `total`; returns false to stop (Ctrl-C).
using WriteProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

/// The stop asked for through WriteProgress; the output is left unfinished.
struct WriteStopped {};

/// Writes all of `volume` to `output` and finishes it. Memory: two chunks of 8 MiB.
/// Throws ImageError, WriteStopped.
void WriteVolume(Volume& volume, VolumeOutput& output, const WriteProgress& progress);
