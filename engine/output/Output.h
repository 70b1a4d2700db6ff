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

/// Opens `path` for the volume, refusing any of `members` (the evidence) by what it really is:
/// the same file by another name, the file behind a loop device or a loop device over it, a
/// partition of a member's disk, a device built on one. A regular file (or a new one) is
/// written as PATH.part and renamed by Finish, which checks PATH again; a device or a pipe
/// is written in place, a block device only when nothing mounts or holds it. Throws
/// ImageError.
std::unique_ptr<VolumeOutput> CreateVolumeFile(const std::string& path,
                                               const std::vector<std::string>& members);

/// Returns how the members at `a` and `b` read the same bytes ("one file" for two names of
/// one file; else, for instance, that one is a loop device over the other, or a partition of
/// it), or an empty text when nothing says so. Only examines them.
std::string SameSource(const std::string& a, const std::string& b);

/// Throws ImageError when standard output or standard error is one of `members` by what it
/// really is (a shell's `>> MEMBER` or `1<> MEMBER`): the stream is first pointed at nothing,
/// so that neither the volume nor a message reaches the member.
void RefuseMemberStreams(const std::vector<std::string>& members);

/// A stream (standard output, opened binary), written in order. Throws ImageError.
std::unique_ptr<VolumeOutput> StreamVolume(std::ostream& out, std::string name);

/// Catches Ctrl-C (and, on POSIX, SIGTERM) from now on: Interrupted() becomes true instead of
/// the process ending.
void CatchInterrupts();
/// True once Ctrl-C was pressed after CatchInterrupts().
bool Interrupted();
