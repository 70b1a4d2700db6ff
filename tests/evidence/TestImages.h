// Filesystem images made by the outside tools at test time, each once per test program, in a
// temporary folder that is removed when the program ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ImageKind {
    Ext4Blocks4K, ///< mke2fs -t ext4 -O metadata_csum -b 4096 -g 512, 32 MiB, 16 groups
    Ext4Blocks1K, ///< the same with -b 1024 -g 1024, 16 MiB, 16 groups
    Ext4Crc16,    ///< ext4 without metadata_csum and 64bit (CRC-16 descriptors), 1 KiB blocks
    Ntfs,         ///< mkntfs -F -f -Q, 16 MiB, with files copied in by ntfscp
    Ntfs4K,       ///< the same with 4 KiB sectors (-s 4096), and so 4 KiB MFT records
    Fat32, ///< mkfs.fat -F 32 -s 1, 36 MiB (FAT32 needs 65,525 clusters), with files copied in by
           ///< mcopy
    Gpt,   ///< sfdisk: a GPT with two partitions on 8 MiB
    MbrWithExt4, ///< sfdisk: an MBR with one partition at 1 MiB holding ext4 (4 KiB blocks)
    /// sfdisk: an MBR with an empty primary partition at 1 MiB and an extended one (0x0F) at
    /// 2 MiB whose logical partition at 3 MiB holds ext4 (4 KiB blocks)
    LogicalWithExt4,
    /// mkfs.xfs -p (a protofile naming the content, and 200 more entries in the root so that
    /// its directory takes blocks), version 5, 4 AGs on 64 MiB
    XfsBuilt,
    /// mkfs.xfs as XfsBuilt without content, then written through the kernel's mount (root
    /// only; the test skips it otherwise): the content and 300 files of seeded bytes
    XfsMounted,
    /// XfsBuilt as version 4 (-m crc=0): no CRCs, no UUIDs or places in its blocks
    XfsV4Built,
    /// mkfs.btrfs --rootdir with a fixed UUID, 114 MiB (its smallest is just under that):
    /// metadata and system chunks DUP, data single
    BtrfsBuilt,
    /// the same mkfs.btrfs without --rootdir, mounted by the kernel (mount -o loop) and written
    /// through the mount, then unmounted; needs root (ImageBytes throws without it)
    BtrfsMounted,
    /// mkfs.exfat -L TARNOVEX on 32 MiB (4 KiB clusters), its serial set by tune.exfat
    Exfat,
    /// the same, then the files copied in through exfat-fuse mounting it from a loop device,
    /// with a folder of 120 long names that spans several clusters; needs root and FUSE
    ExfatMounted,
    /// mkfs.exfat on a loop device of 4 KiB sectors (32 MiB, 4 KiB clusters); needs root
    Exfat4K,
};

/// Returns the image's bytes, making it on first use.
const std::vector<std::uint8_t>& ImageBytes(ImageKind kind);

/// Returns the output of a command run on the image (dumpe2fs, say), with PATH reaching the
/// system's tools; the image's path replaces "{}".
std::string ToolOutput(ImageKind kind, const std::string& command);

/// True when ImageBytes(kind) can be made here; otherwise says why in `why`.
bool ImageCanBeMade(ImageKind kind, std::string& why);

/// The UUIDs the Btrfs and XFS images are made with: fixed but for their last 12 digits, the
/// test process's id. ctest runs the tests' processes side by side, each making its own
/// images; the kernel refuses to mount two XFS of one UUID at once, and mkfs.btrfs refuses a
/// UUID that a device in use already has.
std::string BtrfsUuid();
std::string XfsUuid();

/// The byte offset of the partition in MbrWithExt4.
inline constexpr std::uint64_t kPartitionStart = 1 << 20;

/// The byte offset of the logical partition in LogicalWithExt4.
inline constexpr std::uint64_t kLogicalStart = 3 << 20;
