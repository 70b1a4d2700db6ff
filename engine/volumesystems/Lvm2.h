// LVM2 physical volumes: the label in one of the first four sectors, the PV header with its
// data and metadata areas, the metadata area's header and ring, and the newest metadata text
// (the volume group's extent size, its physical and logical volumes with their segments).
// Linear logical volumes on this one physical volume are mapped, byte for byte, to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bytes/Bytes.h"

/// One area a PV header lists: `offset` and `size` in bytes from the PV's start (a data
/// area's size may be 0: to the device's end).
struct Lvm2Area {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

/// The label and PV header of a physical volume.
struct Lvm2Label {
    std::uint64_t sector = 0; ///< the sector of the PV that holds the label (0 to 3)
    std::string pvId;         ///< the PV's UUID, 32 characters without dashes
    std::uint64_t deviceSize = 0;
    std::vector<Lvm2Area> dataAreas;     ///< the first one's offset is pe_start
    std::vector<Lvm2Area> metadataAreas; ///< each begins with a metadata area header
};

/// The most sectors at the PV's start the label may lie in.
inline constexpr std::uint64_t kLvm2LabelSectors = 4;

/// Continues LVM2's CRC-32 over `bytes` from `crc` (reflected 0xEDB88320 with no inversion;
/// LVM2 starts it from 0xF597A6CF).
std::uint32_t Lvm2Crc(std::uint32_t crc, ByteSpan bytes);
inline constexpr std::uint32_t kLvm2CrcStart = 0xF597A6CF;

/// Reads a label from one 512-byte sector that lies `sector` sectors into the PV: "LABELONE",
/// the sector number it claims equal to `sector`, the CRC of the rest of the sector from byte
/// 20, "LVM2 001", and the PV header its offset names within the sector, with both area lists
/// (each ended by an empty entry, at most kLvm2MostAreas each).
std::optional<Lvm2Label> ParseLvm2Label(ByteSpan sector, std::uint64_t sectorNumber);
inline constexpr std::size_t kLvm2MostAreas = 8;

/// Where the newest metadata text lies in a metadata area, as its header says.
struct Lvm2TextPlace {
    std::uint64_t areaStart = 0; ///< the area's first byte on the PV
    std::uint64_t areaSize = 0;
    std::uint64_t offset = 0; ///< from the area's start; the text may wrap past its end to 512
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

/// Reads a metadata area's header (512 bytes) that lies `areaStart` bytes into the PV: its
/// CRC over bytes 4 to 512, " LVM2 x[5A%r0N*>", version 1, the start it claims equal to
/// `areaStart`, and the first raw location of the ring (the newest text): inside the area,
/// past the header, no larger than the area less its header. None when it holds no text.
std::optional<Lvm2TextPlace> ParseLvm2AreaHeader(ByteSpan header, std::uint64_t areaStart);

/// One segment of a logical volume, as the metadata names it.
struct Lvm2Segment {
    std::string name; ///< "segment1", ...
    std::uint64_t startExtent = 0;
    std::uint64_t extentCount = 0;
    std::string type;              ///< "striped" for linear and striped; "thin", "raid1", ...
    std::uint64_t stripeCount = 0; ///< 1: linear
    std::string pv;                ///< the first stripe's PV ("pv0"), for a striped type
    std::uint64_t pvExtent = 0;    ///< the first stripe's first extent on that PV
};

/// A stretch of a logical volume on the PV: `size` bytes from the LV's `lvByte` lie at the
/// PV's `pvByte`.
struct Lvm2Extent {
    std::uint64_t lvByte = 0;
    std::uint64_t pvByte = 0;
    std::uint64_t size = 0;
};

/// A logical volume and, when it is linear on this PV, where its bytes lie there.
struct Lvm2LogicalVolume {
    std::string name;
    std::vector<Lvm2Segment> segments; ///< in the LV's order
    /// Empty when the LV is mapped; otherwise why it is not ("segment type 'thin'", ...).
    std::string unsupported;
    std::vector<Lvm2Extent> extents; ///< when mapped: in the LV's order, one per segment
    std::uint64_t size = 0;          ///< the bytes of all its segments

    bool Mapped() const { return unsupported.empty(); }
};

/// What a PV's newest metadata says of its volume group, seen from this PV.
struct Lvm2Group {
    std::string name;
    std::uint64_t extentBytes = 0;
    std::string pvName;        ///< the metadata's name of this PV ("pv0")
    std::uint64_t peStart = 0; ///< bytes: where this PV's first extent lies
    std::uint64_t peCount = 0; ///< extents this PV holds
    std::vector<Lvm2LogicalVolume> volumes;
};

/// The most bytes of metadata text read; LVM2's metadata areas are 1 MiB unless asked.
inline constexpr std::uint64_t kLvm2MostText = 4 << 20;

/// Reads the metadata text (LVM2's config syntax: sections `name { ... }`, `key = value`
/// with strings, numbers and lists `[ ... ]`, `#` comments) of the PV whose UUID is `pvId`
/// and maps its logical volumes: linear segments on this PV, as bytes of the PV, bounded by
/// its `peCount` extents. None when the text is not one volume group's metadata or names no
/// PV of that UUID; `why` then says what is wrong.
std::optional<Lvm2Group> ParseLvm2Metadata(std::string_view text, std::string_view pvId,
                                           std::string* why = nullptr);

/// A PV read whole: its label, and the group its newest metadata describes.
struct Lvm2Volume {
    Lvm2Label label;
    std::optional<Lvm2Group> group; ///< none when no metadata area holds readable text
    std::string why;                ///< why not, when not
};

/// Looks for a PV label in the first four sectors `read` gives, and reads its newest metadata
/// through the first metadata area that holds one. None when no label is there.
std::optional<Lvm2Volume> ReadLvm2(const ByteReader& read, std::uint64_t size);

/// Finds a logical volume by "LV" or "VG/LV".
const Lvm2LogicalVolume* FindLogicalVolume(const Lvm2Group& group, std::string_view name);

/// A reader of a mapped LV's bytes through `pv`, the PV's reader: reads that cross a
/// segment's end go on in the next one; none past the LV's end.
ByteReader LogicalVolumeReader(ByteReader pv, const Lvm2LogicalVolume& volume);
