// For any bytes, LVM2's reader never reads past the physical volume, maps a logical volume
// only within the PV's extents (each extent inside the PV's first `pe_count` extents, the
// LV's bytes one after another from 0), names why it maps none where it does not, gives the
// same answer when run again, and reads a mapped LV only where its map says.
//
// Input: one byte of mode (bit 0 set: the rest is metadata text alone, read for the PV whose
// UUID is TarnovexPV0000000000000000000001; clear: the rest is a PV's bytes), then the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "engine/volumesystems/Lvm2.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

void CheckGroup(const Lvm2Group& group, std::uint64_t pvSize) {
    if (group.extentBytes == 0) {
        Fail("a group without an extent size");
    }
    const std::uint64_t pvEnd = group.peStart + group.peCount * group.extentBytes;
    for (const Lvm2LogicalVolume& lv : group.volumes) {
        if (lv.Mapped() == lv.extents.empty()) {
            Fail("a mapped LV without extents, or extents for an LV not mapped");
        }
        std::uint64_t next = 0;
        for (const Lvm2Extent& e : lv.extents) {
            if (e.lvByte != next || e.size == 0 || e.pvByte < group.peStart || e.pvByte > pvEnd ||
                e.size > pvEnd - e.pvByte) {
                Fail("an extent outside the PV's extents, or not following the one before");
            }
            next += e.size;
        }
        if (lv.Mapped() && next != lv.size) {
            Fail("a mapped LV whose extents are not its size");
        }
        if (!lv.Mapped() || pvSize == 0) {
            continue;
        }
        // Reading the LV through its map asks the PV only for bytes the map names.
        const ByteReader pv = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
            bool named = false;
            for (const Lvm2Extent& e : lv.extents) {
                named = named || (offset >= e.pvByte && offset - e.pvByte + into.size() <= e.size);
            }
            if (!named) {
                Fail("a read of the PV outside the LV's map");
            }
            std::fill(into.begin(), into.end(), std::uint8_t{0});
            return into.size();
        };
        const ByteReader read = LogicalVolumeReader(pv, lv);
        std::uint8_t bytes[512];
        const std::uint64_t at = lv.size > 256 ? lv.size - 256 : 0;
        if (read(at, bytes) != std::min<std::uint64_t>(512, lv.size - at)) {
            Fail("a read near the LV's end that is not cut at its end");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    if ((data[0] & 1) != 0) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string why;
        const auto group = ParseLvm2Metadata(text, "TarnovexPV0000000000000000000001", &why);
        if (!group && why.empty()) {
            Fail("metadata refused without a reason");
        }
        if (group) {
            CheckGroup(*group, 0);
        }
        return 0;
    }
    const ByteReader reader = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset > bytes.size() || into.size() > bytes.size() - offset) {
            Fail("a read past the PV's end");
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), into.size(), into.begin());
        return into.size();
    };
    // The reader refuses what lies past the end by failing; the PV's reader gives what is
    // there, so a reader that cuts is used for ReadLvm2.
    const ByteReader cut = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset >= bytes.size()) {
            return std::size_t{0};
        }
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), bytes.size() - offset));
        return reader(offset, into.first(n));
    };
    const auto first = ReadLvm2(cut, bytes.size());
    const auto again = ReadLvm2(cut, bytes.size());
    if (first.has_value() != again.has_value() ||
        (first &&
         (first->group.has_value() != again->group.has_value() || first->why != again->why))) {
        Fail("two reads of the same bytes differ");
    }
    if (first) {
        if (first->label.sector >= kLvm2LabelSectors || first->label.dataAreas.empty()) {
            Fail("a label outside the first four sectors, or without a data area");
        }
        if (first->group) {
            CheckGroup(*first->group, bytes.size());
        } else if (first->why.empty()) {
            Fail("a PV without metadata and without a reason");
        }
    }
    return 0;
}
