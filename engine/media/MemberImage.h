// One member of an array as a source of bytes: "read N bytes at offset X", its size and its
// name. Raw image files, block devices and EWF images each sit behind this interface; every
// source is opened for reading only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/// Where a part of a scattered read goes.
struct ByteRange {
    std::byte* data;
    std::size_t size;
};

/// A member cannot be opened or read. The message names the member.
struct ImageError {
    std::string message;
};

class MemberImage {
public:
    virtual ~MemberImage() = default;
    /// Returns the name messages use for the member: the path it was opened by.
    virtual const std::string& Name() const = 0;
    /// Returns the member's size in bytes.
    virtual std::uint64_t Size() const = 0;
    /// Reads exactly `size` bytes at `offset`, which lie within Size(). Throws ImageError.
    /// Members are read from several threads, each member by one thread at a time.
    virtual void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const = 0;
    /// Reads consecutive bytes from `offset`, within Size(), into `parts` in turn: one call
    /// where the source can (preadv), else one ReadAt per part. Throws ImageError.
    virtual void ReadScattered(std::uint64_t offset, const std::vector<ByteRange>& parts) const;
    /// Tells the source that a range will be read soon, so that it may start reading it.
    virtual void WillRead(std::uint64_t offset, std::uint64_t size) const;
};

/// Reads `size` bytes at `offset` of `member`; what lies past its end reads as zeros.
void ReadOrZeros(const MemberImage& member, std::uint64_t offset, std::byte* buffer,
                 std::size_t size);

/// Opens the member at `path`, read-only: an EWF image when its first bytes say so, else a
/// raw image file or a block device. Throws ImageError.
std::unique_ptr<MemberImage> OpenMember(const std::string& path);

/// The platform's raw source: a file or a block device, opened read-only. Throws ImageError.
std::unique_ptr<MemberImage> OpenRawImage(const std::string& path);

/// An EWF image (.E01 and its segments) through libewf, where the build has it; elsewhere a
/// clear ImageError.
std::unique_ptr<MemberImage> OpenEwfImage(const std::string& path);
