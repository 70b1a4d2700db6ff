// Where an assembled volume goes: a file written under a temporary name and renamed only when
// complete, a device or pipe written in place, or standard output. Also the Ctrl-C flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class VolumeOutput {
public:
    /// An output that was not finished removes what it wrote under its temporary name.
    virtual ~VolumeOutput() = default;
    /// True when ranges of zeros may be skipped: they read back as zeros (a sparse file).
    virtual bool Sparse() const = 0;
    /// Writes `size` bytes at `offset`; offsets only grow. Throws ImageError.
    virtual void Write(std::uint64_t offset, const std::byte* data, std::size_t size) = 0;
    /// Completes the output at `size` bytes: sets its length, flushes it to the disk and gives
    /// it its name. Throws ImageError.
    virtual void Finish(std::uint64_t size) = 0;
};

/// Opens `path` for the volume, refusing any of `members` (the evidence) and a name whose
/// temporary file would be one. A regular file (or a new one) is written as PATH.part and
/// renamed by Finish; a device or a pipe is written in place. Throws ImageError.
std::unique_ptr<VolumeOutput> CreateVolumeFile(const std::string& path,
                                               const std::vector<std::string>& members);

/// A stream (standard output, opened binary), written in order. Throws ImageError.
std::unique_ptr<VolumeOutput> StreamVolume(std::ostream& out, std::string name);

/// Catches Ctrl-C (and, on POSIX, SIGTERM) from now on: Interrupted() becomes true instead of
/// the process ending.
void CatchInterrupts();
/// True once Ctrl-C was pressed after CatchInterrupts().
bool Interrupted();
