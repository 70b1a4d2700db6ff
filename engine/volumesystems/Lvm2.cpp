/*
 * Turns the raw bytes of an LVM2 physical volume into a list of logical volumes and readers for
 * the linear ones. ReadLvm2 drives it: it finds the label, follows each metadata area's header to
 * its text, checks the text's CRC and hands it to ParseLvm2Metadata. There TextParser builds a
 * tree of Nodes, SegmentOf picks the segments out of it and Map turns them into byte extents on
 * this volume. LogicalVolumeReader later serves reads from those extents alone. Malformed input
 * gives an empty optional, while a well-formed volume of an unhandled layout stays listed with the
 * reason in `unsupported`.
 */
#include "engine/volumesystems/Lvm2.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace {

// Also the unit in which the metadata text gives extent_size and pe_start, whatever the device's
// own sector size.
constexpr std::uint64_t kSector = 512;
// The CRC itself lies at byte 16, so the sum starts just after it; the signature and sector number
// before it are compared directly instead.
constexpr std::size_t kLabelCrcFrom = 20;
// Also the offset in the area at which text that wraps round the ring goes on.
constexpr std::size_t kAreaHeaderSize = 512;
constexpr std::size_t kUuidLength = 32;
// Sections inside sections, at most: LVM2 writes four levels (group, logical volumes, volume,
// segment); the rest is room for what a newer version adds.
constexpr int kMostDepth = 16;
// Names, values and sections in one text, at most.
constexpr std::size_t kMostNodes = 1 << 20;
// Logical volumes in the group, at most.
constexpr std::size_t kMostVolumes = 4096;
// Segments over all the group's volumes together, not for each one.
constexpr std::size_t kMostSegments = 65536;

// One value or section of the metadata text.
struct Node {
    enum class Kind { Section, String, Number, List };
    Kind kind = Kind::Section;
    std::string name;
    std::string text;                    // a string's
    // Left empty for a negative, fractional or overflowing number, though the node's kind is still
    // Number.
    std::optional<std::uint64_t> number; // a whole non-negative number's
    std::vector<Node> children;          // a section's entries, a list's values

    // The first entry of that name wins when a name is repeated. The pointer leads into
    // `children`, so it holds only while the tree is neither changed nor destroyed.
    const Node* Find(std::string_view key) const {
        for (const Node& child : children) {
            if (child.name == key) {
                return &child;
            }
        }
        return nullptr;
    }
    // Gives none for a missing key, a value of another kind and a number that is not whole, so
    // callers need a single test for all three.
    std::optional<std::uint64_t> Number(std::string_view key) const {
        const Node* n = Find(key);
        return n && n->kind == Kind::Number ? n->number : std::nullopt;
    }
    std::optional<std::string> String(std::string_view key) const {
        const Node* n = Find(key);
        return n && n->kind == Kind::String ? std::optional<std::string>(n->text) : std::nullopt;
    }
};

// The metadata text's syntax: a body is entries `name = value` and sections `name { body }`;
// a value is a string, a number or a list of them in brackets, separated by commas.
class TextParser {
public:
    // Keeps only a view: the text must outlive the parser. The nodes it returns own copies of
    // their strings.
    explicit TextParser(std::string_view text) : text_(text) {}

    // Good for one call per parser, because the position, the node count and the error are not
    // reset. `why` is written only on failure.
    std::optional<Node> Parse(std::string& why) {
        Node root;
        if (!Body(root, 0, false)) {
            why = error_;
            return std::nullopt;
        }
        return root;
    }

private:
    static bool NameChar(char c) {
        // The cast is needed because isalnum is undefined for a negative char, which bytes above
        // 127 can be.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' ||
               c == '-' || c == '+';
    }

    // Keeps only the first failure, the one nearest the cause, with the position reached then. It
    // returns false so that callers can pass the failure straight up.
    bool Fail(const std::string& what) {
        if (error_.empty()) {
            error_ = what + " at byte " + std::to_string(at_) + " of the metadata text";
        }
        return false;
    }

    void SkipSpace() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '#') {
                // Stops at the newline itself, which the outer loop then skips as white space.
                while (at_ < text_.size() && text_[at_] != '\n') {
                    ++at_;
                }
            } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
                ++at_;
            } else {
                return;
            }
        }
    }

    // Called for each entry and each list value before it is parsed, which bounds the memory that
    // a hostile or damaged text can make the tree take.
    bool Count() {
        return ++nodes_ <= kMostNodes ||
               Fail("more than " + std::to_string(kMostNodes) + " entries");
    }

    std::string Name() {
        const std::size_t from = at_;
        while (at_ < text_.size() && NameChar(text_[at_])) {
            ++at_;
        }
        return std::string(text_.substr(from, at_ - from));
    }

    // Reads entries until the end of the text for the root (`closed` false) or until the matching
    // '}' for a nested section. The root has depth 0, so sixteen levels of sections pass and the
    // seventeenth fails; this limit keeps the recursion from exhausting the stack.
    bool Body(Node& section, int depth, bool closed) {
        if (depth > kMostDepth) {
            return Fail("sections nested deeper than " + std::to_string(kMostDepth));
        }
        for (;;) {
            SkipSpace();
            if (at_ == text_.size()) {
                return !closed || Fail("a section that does not end");
            }
            if (text_[at_] == '}') {
                if (!closed) {
                    return Fail("a '}' that ends no section");
                }
                ++at_;
                return true;
            }
            // Built apart and attached only once its value or section has been read to the end.
            Node entry;
            entry.name = Name();
            if (entry.name.empty()) {
                return Fail("a name expected");
            }
            SkipSpace();
            if (!Count()) {
                return false;
            }
            if (at_ < text_.size() && text_[at_] == '{') {
                ++at_;
                entry.kind = Node::Kind::Section;
                if (!Body(entry, depth + 1, true)) {
                    return false;
                }
            } else if (at_ < text_.size() && text_[at_] == '=') {
                ++at_;
                SkipSpace();
                if (!Value(entry, true)) {
                    return false;
                }
            } else {
                return Fail("'=' or '{' expected after '" + entry.name + "'");
            }
            section.children.push_back(std::move(entry));
        }
    }

    // Expects the position to be at the value's first character, with space already skipped. Lists
    // call this with `listAllowed` false, so a list within a list fails as "a value expected" and
    // the recursion goes no deeper than one step.
    bool Value(Node& value, bool listAllowed) {
        if (at_ == text_.size()) {
            return Fail("a value expected");
        }
        const char c = text_[at_];
        if (c == '"') {
            value.kind = Node::Kind::String;
            for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
                // A backslash makes the next character literal: an escaped quote does not end the
                // string, and \n gives the letter n, not a newline. A backslash that is the text's
                // last byte is kept, and the string then fails as unended.
                if (text_[at_] == '\\' && at_ + 1 < text_.size()) {
                    ++at_;
                }
                value.text.push_back(text_[at_]);
            }
            if (at_ == text_.size()) {
                return Fail("a string that does not end");
            }
            ++at_;
            return true;
        }
        if (c == '[' && listAllowed) {
            value.kind = Node::Kind::List;
            ++at_;
            for (bool first = true;; first = false) {
                SkipSpace();
                // Tested before the comma, so an empty list passes. After a comma a value must
                // follow: `[1,]` fails.
                if (at_ < text_.size() && text_[at_] == ']') {
                    ++at_;
                    return true;
                }
                if (!first) {
                    if (at_ == text_.size() || text_[at_] != ',') {
                        return Fail("',' or ']' expected in a list");
                    }
                    ++at_;
                    SkipSpace();
                }
                Node item;
                if (!Count() || !Value(item, false)) {
                    return false;
                }
                value.children.push_back(std::move(item));
            }
        }
        if (c == '-' || std::isdigit(static_cast<unsigned char>(c)) != 0) {
            value.kind = Node::Kind::Number;
            const bool negative = c == '-';
            if (negative) {
                ++at_;
            }
            std::uint64_t n = 0;
            // Turns false for a sign, a fraction or an overflow. Such a number is still read to
            // its end, so the rest of the text can be parsed, but its value is not stored.
            bool whole = !negative;
            const std::size_t from = at_;
            for (; at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0;
                 ++at_) {
                const auto digit = static_cast<std::uint64_t>(text_[at_] - '0');
                // Tests before multiplying whether n * 10 + digit would pass 64 bits. With n =
                // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while a
                // digit 6 lowers the limit to 1844674407370955160 and fails.
                if (n > (UINT64_MAX - digit) / 10) {
                    whole = false;
                }
                n = n * 10 + digit;
            }
            // Reached by a '-' with no digit after it.
            if (at_ == from) {
                return Fail("a number expected");
            }
            if (at_ < text_.size() && text_[at_] == '.') {
                whole = false;
                for (++at_; at_ < text_.size() &&
                            std::isdigit(static_cast<unsigned char>(text_[at_])) != 0;
                     ++at_) {
                }
            }
            if (whole) {
                value.number = n;
            }
            return true;
        }
        return Fail("a value expected");
    }

    std::string_view text_;
    // The next byte to read; never beyond text_.size(), which marks the end.
    std::size_t at_ = 0;
    std::size_t nodes_ = 0;
    std::string error_;
};

// The metadata text writes UUIDs in dashed groups and the label without dashes; this brings the
// first to the form of the second for comparison.
std::string WithoutDashes(std::string_view id) {
    std::string plain;
    for (const char c : id) {
        if (c != '-') {
            plain.push_back(c);
        }
    }
    return plain;
}

// A none from here makes ParseLvm2Metadata reject the whole group. A type other than "striped" is
// no error: its name and extents are kept, so that Map can refuse just the volume it belongs to.
std::optional<Lvm2Segment> SegmentOf(const Node& node, std::string& why) {
    Lvm2Segment s;
    s.name = node.name;
    const auto start = node.Number("start_extent");
    const auto count = node.Number("extent_count");
    const auto type = node.String("type");
    if (!start || !count || !type || *count == 0) {
        why = node.name + " lacks its start_extent, extent_count or type";
        return std::nullopt;
    }
    s.startExtent = *start;
    s.extentCount = *count;
    s.type = *type;
    if (s.type == "striped") {
        const Node* stripes = node.Find("stripes");
        const auto stripeCount = node.Number("stripe_count");
        if (!stripeCount || *stripeCount == 0 || stripes == nullptr ||
            stripes->kind != Node::Kind::List || stripes->children.size() != 2 * *stripeCount ||
            stripes->children[0].kind != Node::Kind::String || !stripes->children[1].number) {
            why = node.name + " has no stripe_count and stripes that agree";
            return std::nullopt;
        }
        s.stripeCount = *stripeCount;
        // The list holds a volume name and a first extent by turns, one pair per stripe. Only the
        // first pair is kept, since Map takes no segment with more than one stripe.
        s.pv = stripes->children[0].text;
        s.pvExtent = *stripes->children[1].number;
    }
    return s;
}

// Maps `lv`'s segments to this PV when each is linear on it, in order and without a gap;
// else says why not.
void Map(Lvm2LogicalVolume& lv, const Lvm2Group& group) {
    // The extent at which the next segment must start. After one that covers extents 0 to 99 this
    // is 100, so a segment starting at 120 (a gap) or at 90 (an overlap) is refused.
    std::uint64_t next = 0;
    std::uint64_t size = 0;
    for (const Lvm2Segment& s : lv.segments) {
        const auto bytes = CheckedMul(s.extentCount, group.extentBytes);
        const auto lvByte = CheckedMul(s.startExtent, group.extentBytes);
        // Summed before the test below, so an unsupported volume still gets the size of all its
        // segments. A total past 64 bits sticks at UINT64_MAX.
        size = bytes ? CheckedAdd(size, *bytes).value_or(UINT64_MAX) : UINT64_MAX;
        // The first reason found stands; the remaining segments only add to the size.
        if (!lv.unsupported.empty()) {
            continue;
        }
        if (s.type != "striped") {
            lv.unsupported = s.name + " has segment type '" + s.type + "'";
        } else if (s.stripeCount != 1) {
            lv.unsupported =
                s.name + " is striped over " + std::to_string(s.stripeCount) + " stripes";
        } else if (s.pv != group.pvName) {
            lv.unsupported = s.name + " lies on another physical volume ('" + s.pv + "')";
        } else if (s.startExtent != next) {
            lv.unsupported = s.name + " does not follow the segment before it";
        } else if (s.pvExtent > group.peCount || s.extentCount > group.peCount - s.pvExtent) {
            lv.unsupported = s.name + " lies past the physical volume's " +
                             std::to_string(group.peCount) + " extents";
        } else {
            // The product cannot overflow: pvExtent is at most peCount here, and ParseLvm2Metadata
            // has checked that peCount extents fit in 64 bits. With extents of 4 MiB and peStart
            // at 1 MiB, extent 10 lies at 1 MiB + 40 MiB = 42991616.
            const auto pvByte = CheckedAdd(group.peStart, s.pvExtent * group.extentBytes);
            if (!bytes || !lvByte || !pvByte) {
                lv.unsupported = s.name + " lies past what 64 bits count";
            } else {
                lv.extents.push_back({*lvByte, *pvByte, *bytes});
                next = s.startExtent + s.extentCount;
            }
        }
    }
    lv.size = size;
    if (lv.segments.empty() && lv.unsupported.empty()) {
        lv.unsupported = "it has no segments";
    }
    // One refused segment drops the extents of those before it as well, so that no reader serves
    // just part of a volume.
    if (!lv.unsupported.empty()) {
        lv.extents.clear();
    }
}

} // namespace

std::uint32_t Lvm2Crc(std::uint32_t crc, ByteSpan bytes) {
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction gives a mask of all ones when the low bit is set and zero otherwise,
            // so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return crc;
}

std::optional<Lvm2Label> ParseLvm2Label(ByteSpan sector, std::uint64_t sectorNumber) {
    // The length is tested first because the reads after it rely on a full sector. Comparing the
    // stored sector number refuses a label that was copied to another place.
    if (sector.size() < kSector || !HasText(sector, 0, "LABELONE") ||
        Le64(sector, 8) != sectorNumber || !HasText(sector, 24, "LVM2 001") ||
        Lvm2Crc(kLvm2CrcStart, sector.subspan(kLabelCrcFrom, kSector - kLabelCrcFrom)) !=
            Le32(sector, 16)) {
        return std::nullopt;
    }
    // Counted from the sector's start. The highest value accepted is 512 - 32 - 8 - 32 = 440: the
    // UUID then ends at 472, the device size at 480, and two empty lists fill the rest exactly.
    const std::uint32_t headerAt = Le32(sector, 20);
    // The UUID, the device size and at least the two lists' ends must fit in the sector.
    if (headerAt < 32 || headerAt > kSector - kUuidLength - 8 - 32) {
        return std::nullopt;
    }
    Lvm2Label label;
    label.sector = sectorNumber;
    for (std::size_t i = 0; i < kUuidLength; ++i) {
        const auto c = static_cast<char>(sector[headerAt + i]);
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
        label.pvId.push_back(c);
    }
    label.deviceSize = Le64(sector, headerAt + kUuidLength);
    std::size_t at = headerAt + kUuidLength + 8;
    // The two lists lie back to back in this order and have the same form; `at` runs on from the
    // first into the second.
    for (std::vector<Lvm2Area>* list : {&label.dataAreas, &label.metadataAreas}) {
        for (;;) {
            if (at + 16 > kSector) {
                return std::nullopt;
            }
            const Lvm2Area area{Le64(sector, at), Le64(sector, at + 8)};
            at += 16;
            // The offset alone marks the end of a list; the entry's size is not looked at.
            if (area.offset == 0) {
                break;
            }
            // Tested after the end mark, so a list of exactly kLvm2MostAreas entries still passes.
            if (list->size() == kLvm2MostAreas) {
                return std::nullopt;
            }
            list->push_back(area);
        }
    }
    // A label without metadata areas is accepted, though: ReadLvm2 then returns it with no group.
    if (label.dataAreas.empty()) {
        return std::nullopt;
    }
    return label;
}

std::optional<Lvm2TextPlace> ParseLvm2AreaHeader(ByteSpan header, std::uint64_t areaStart) {
    if (header.size() < kAreaHeaderSize || !HasText(header, 4, " LVM2 x[5A%r0N*>") ||
        Le32(header, 20) != 1 || Le64(header, 24) != areaStart ||
        Lvm2Crc(kLvm2CrcStart, header.subspan(4, kAreaHeaderSize - 4)) != Le32(header, 0)) {
        return std::nullopt;
    }
    Lvm2TextPlace place;
    place.areaStart = areaStart;
    place.areaSize = Le64(header, 32);
    place.offset = Le64(header, 40);
    place.size = Le64(header, 48);
    place.crc = Le32(header, 56);
    // An area flagged as ignored is treated like one that holds no text.
    const std::uint32_t flags = Le32(header, 60);
    constexpr std::uint32_t kIgnored = 1;
    // The area size is tested first so that the subtraction below cannot wrap. Offset plus size
    // may pass the area's end, as the text can wrap; because the size is at most the area less its
    // header, the wrapped part ends no later than where the text starts.
    if (place.areaSize <= kAreaHeaderSize || place.offset < kAreaHeaderSize ||
        place.offset >= place.areaSize || place.size == 0 ||
        place.size > place.areaSize - kAreaHeaderSize || (flags & kIgnored) != 0) {
        return std::nullopt;
    }
    return place;
}

std::optional<Lvm2Group> ParseLvm2Metadata(std::string_view text, std::string_view pvId,
                                           std::string* why) {
    std::string reason;
    // Callers may pass no `why`, so the reason is stored only when there is a place for it.
    const auto fail = [&](std::string what) -> std::optional<Lvm2Group> {
        if (why != nullptr) {
            *why = std::move(what);
        }
        return std::nullopt;
    };
    if (text.size() > kLvm2MostText) {
        return fail("the metadata text is larger than " + std::to_string(kLvm2MostText) + " bytes");
    }
    // Nothing after the first zero byte is parsed; outside strings and comments the parser would
    // take that byte for a bad name.
    if (const auto end = text.find('\0'); end != std::string_view::npos) {
        text = text.substr(0, end);
    }
    const auto root = TextParser(text).Parse(reason);
    if (!root) {
        return fail(reason);
    }
    // The group is the one top-level section with a physical_volumes entry, since its name can be
    // anything. Other top-level entries are passed over.
    const Node* vg = nullptr;
    for (const Node& child : root->children) {
        if (child.kind == Node::Kind::Section && child.Find("physical_volumes") != nullptr) {
            if (vg != nullptr) {
                return fail("the metadata text describes more than one volume group");
            }
            vg = &child;
        }
    }
    if (vg == nullptr) {
        return fail("the metadata text describes no volume group");
    }
    Lvm2Group group;
    group.name = vg->name;
    const auto extentSectors = vg->Number("extent_size");
    // From sectors to bytes: an extent_size of 8192 gives 4194304, which is 4 MiB.
    const auto extentBytes = extentSectors ? CheckedMul(*extentSectors, kSector) : std::nullopt;
    if (!extentBytes || *extentBytes == 0) {
        return fail("the volume group '" + group.name + "' has no extent size");
    }
    group.extentBytes = *extentBytes;
    const Node* pvs = vg->Find("physical_volumes");
    bool found = false;
    for (const Node& pv : pvs->children) {
        const auto id = pv.String("id");
        if (pv.kind != Node::Kind::Section || !id || WithoutDashes(*id) != pvId) {
            continue;
        }
        const auto peStart = pv.Number("pe_start");
        const auto peCount = pv.Number("pe_count");
        const auto startBytes = peStart ? CheckedMul(*peStart, kSector) : std::nullopt;
        // The multiplication is checked before it is repeated unchecked in the sum. Map relies on
        // this test when it computes byte positions from extents.
        if (!startBytes || !peCount || !CheckedMul(*peCount, group.extentBytes) ||
            !CheckedAdd(*startBytes, *peCount * group.extentBytes)) {
            return fail("the physical volume '" + pv.name + "' has no pe_start and pe_count");
        }
        group.pvName = pv.name;
        group.peStart = *startBytes;
        group.peCount = *peCount;
        found = true;
        break;
    }
    if (!found) {
        return fail("the volume group '" + group.name + "' names no physical volume " +
                    std::string(pvId));
    }
    // A group without this section is valid and gives an empty list of volumes.
    const Node* lvs = vg->Find("logical_volumes");
    std::size_t segments = 0;
    for (const Node* lvNode = lvs ? lvs->children.data() : nullptr;
         lvs && lvNode != lvs->children.data() + lvs->children.size(); ++lvNode) {
        if (lvNode->kind != Node::Kind::Section) {
            continue;
        }
        if (group.volumes.size() == kMostVolumes) {
            return fail("more than " + std::to_string(kMostVolumes) + " logical volumes");
        }
        Lvm2LogicalVolume lv;
        lv.name = lvNode->name;
        for (const Node& segment : lvNode->children) {
            // The kind matters as well as the prefix: a plain number such as segment_count begins
            // with the same word.
            if (segment.kind != Node::Kind::Section || segment.name.rfind("segment", 0) != 0) {
                continue;
            }
            if (++segments > kMostSegments) {
                return fail("more than " + std::to_string(kMostSegments) + " segments");
            }
            auto s = SegmentOf(segment, reason);
            if (!s) {
                return fail("the logical volume '" + lv.name + "': " + reason);
            }
            lv.segments.push_back(std::move(*s));
        }
        // Map expects segments by rising start and would take any other order for a gap, so this
        // must come first. Segments with equal starts keep the text's order, and the second of
        // them is then refused.
        std::stable_sort(lv.segments.begin(), lv.segments.end(),
                         [](const Lvm2Segment& a, const Lvm2Segment& b) {
                             return a.startExtent < b.startExtent;
                         });
        // Needs the group's extent size and this volume's name, start and extent count, all set
        // above. Volumes it refuses are listed too.
        Map(lv, group);
        group.volumes.push_back(std::move(lv));
    }
    return group;
}

std::optional<Lvm2Volume> ReadLvm2(const ByteReader& read, std::uint64_t size) {
    // All the sectors that may hold the label are read at once, 2048 bytes; a smaller device or a
    // short read gives none.
    std::array<std::uint8_t, kSector * kLvm2LabelSectors> first{};
    if (size < first.size() || !ReadWhole(read, 0, first)) {
        return std::nullopt;
    }
    std::optional<Lvm2Volume> volume;
    // The first sector with a valid label wins, and the rest are not looked at.
    for (std::uint64_t s = 0; s < kLvm2LabelSectors && !volume; ++s) {
        if (auto label = ParseLvm2Label(ByteSpan(first).subspan(s * kSector, kSector), s)) {
            volume = Lvm2Volume{std::move(*label), std::nullopt, {}};
        }
    }
    if (!volume) {
        return std::nullopt;
    }
    // Stands unless some area gets as far as its text; each later failure there replaces it, and
    // success clears it.
    volume->why = "no metadata area holds readable metadata";
    for (const Lvm2Area& area : volume->label.metadataAreas) {
        std::array<std::uint8_t, kAreaHeaderSize> header{};
        // An area that cannot be used does not end the search: the next one may hold a usable
        // copy.
        if (area.offset >= size || !ReadWhole(read, area.offset, header)) {
            continue;
        }
        const auto place = ParseLvm2AreaHeader(header, area.offset);
        // The size comes from the disk, so it is limited before a buffer of that size is
        // allocated.
        if (!place || place->size > kLvm2MostText) {
            continue;
        }
        // The text may wrap round the ring's end, going on just past the header.
        const std::uint64_t firstPart = std::min(place->size, place->areaSize - place->offset);
        // With an area of 1048576 bytes and a text of 1000 bytes at offset 1048064, the first part
        // is 512 bytes and the other 488 are read from offset 512 of the area.
        std::vector<std::uint8_t> text(static_cast<std::size_t>(place->size));
        const auto firstSpan = std::span(text).first(static_cast<std::size_t>(firstPart));
        const auto restSpan = std::span(text).subspan(static_cast<std::size_t>(firstPart));
        if (!ReadWhole(read, area.offset + place->offset, firstSpan) ||
            (!restSpan.empty() && !ReadWhole(read, area.offset + kAreaHeaderSize, restSpan))) {
            continue;
        }
        // The CRC covers the text as joined, so both parts must be in place before this.
        if (Lvm2Crc(kLvm2CrcStart, text) != place->crc) {
            volume->why = "the metadata text's checksum does not match";
            continue;
        }
        std::string why;
        volume->group = ParseLvm2Metadata(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
            volume->label.pvId, &why);
        if (volume->group) {
            volume->why.clear();
            break;
        }
        volume->why = why;
    }
    return volume;
}

// The pointer leads into `group.volumes` and is valid only while that vector is unchanged. Volumes
// that are not mapped are found too, so callers should ask Mapped() before reading.
const Lvm2LogicalVolume* FindLogicalVolume(const Lvm2Group& group, std::string_view name) {
    if (const auto slash = name.find('/'); slash != std::string_view::npos) {
        if (name.substr(0, slash) != group.name) {
            return nullptr;
        }
        name = name.substr(slash + 1);
    }
    for (const Lvm2LogicalVolume& lv : group.volumes) {
        if (lv.name == name) {
            return &lv;
        }
    }
    return nullptr;
}

ByteReader LogicalVolumeReader(ByteReader pv, const Lvm2LogicalVolume& volume) {
    // The extents are copied, so the reader may outlive `volume`. An unmapped volume has none, and
    // its reader returns 0 bytes.
    return [pv = std::move(pv), extents = volume.extents](std::uint64_t offset,
                                                          std::span<std::uint8_t> into) {
        std::size_t done = 0;
        // One pass is enough, because the extents are in order and without gaps: when one is used
        // up, `at` is the first byte of the next. With extents of 40 MiB each, a read of 4 MiB at
        // 38 MiB takes 2 MiB from the first and 2 MiB from the start of the second.
        for (const Lvm2Extent& e : extents) {
            if (done == into.size()) {
                break;
            }
            const std::uint64_t at = offset + done;
            // The first test keeps the subtraction in the second from wrapping below zero.
            if (at < e.lvByte || at - e.lvByte >= e.size) {
                continue;
            }
            const std::uint64_t within = at - e.lvByte;
            const auto length = static_cast<std::size_t>(
                std::min<std::uint64_t>(e.size - within, into.size() - done));
            const std::size_t got = pv(e.pvByte + within, into.subspan(done, length));
            done += got;
            // A short read ends the whole read, so the count returned always describes an unbroken
            // run from `offset`.
            if (got < length) {
                break;
            }
        }
        return done;
    };
}
