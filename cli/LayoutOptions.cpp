/*
 * Works out which array layout a command is to use, and prints the result as JSON or as one line
 * of text. The options and the layout file each become a Partial whose unset fields say nothing,
 * and a known layout name is folded into the options' Partial. ReadLayout then merges the options
 * over the file, fills in defaults, has the result judged by LayoutProblem and, where the command
 * needs them, assigns the member words to disks. Options that contradict each other or a layout
 * name raise UsageError, while an option that contradicts the file raises InputError. No state is
 * kept between calls.
 */
#include "cli/LayoutOptions.h"

#include <algorithm>
#include <fstream>
#include <string_view>

#include "calc/LayoutNames.h"
#include "cli/Errors.h"

namespace {

// A layout file is small: a layout, or solve's answer with its candidates.
constexpr std::streamsize kMostFileBytes = 16 << 20;

// Compares the text with what PlacementName prints, so reading and printing share one spelling. An
// unknown word gives nullopt, and the caller words the error for its own source, option or file.
std::optional<ParityPlacement> PlacementOf(const std::string& text) {
    for (const ParityPlacement p : {ParityPlacement::Left, ParityPlacement::Right,
                                    ParityPlacement::First, ParityPlacement::Last}) {
        if (text == PlacementName(p)) {
            return p;
        }
    }
    return std::nullopt;
}

std::optional<DataOrder> DataOrderOf(const std::string& text) {
    if (text == "symmetric") {
        return DataOrder::Symmetric;
    }
    if (text == "asymmetric") {
        return DataOrder::Asymmetric;
    }
    return std::nullopt;
}

// What one source (the options, a name, a file) says of the layout; unset fields say nothing.
struct Partial {
    std::optional<RaidLevel> level;
    std::optional<std::int64_t> copies;
    std::optional<CopyArrangement> arrangement;
    // No option of its own sets this: it comes from a RAID 6 layout name or from the file's
    // "q_on_last_disk".
    std::optional<bool> qOnLastDisk;
    std::optional<std::vector<std::int64_t>> sizes;
    std::optional<std::int64_t> block;
    std::optional<std::int64_t> disks;
    std::optional<std::int64_t> delay;
    std::optional<ParityPlacement> parity;
    std::optional<std::optional<DataOrder>> data; // set to nullopt: known to be unknown
    // Holds one start sector or a list of them; a single number in the file becomes a list of one.
    std::optional<std::vector<std::int64_t>> starts;
    // Filled from a layout file alone. The position in the list is the disk number, and an empty
    // entry is a disk whose member is not known.
    std::optional<std::vector<std::optional<std::string>>> members;
};

// Writes the numbers as the options take them, so {0, 2048} becomes "0,2048". The list of sizes is
// shown through it as well.
std::string StartsText(const std::vector<std::int64_t>& starts) {
    std::string text;
    for (const std::int64_t start : starts) {
        text += (text.empty() ? "" : ",") + std::to_string(start);
    }
    return text;
}

// The argument is the inner optional of Partial::data, so "unknown" here means that the source
// said so, not that it was silent.
std::string DataText(const std::optional<DataOrder>& data) {
    return data ? DataOrderName(*data) : "unknown";
}

std::optional<CopyArrangement> ArrangementOf(const std::string& text) {
    for (const CopyArrangement a :
         {CopyArrangement::Near, CopyArrangement::Far, CopyArrangement::Offset}) {
        if (text == ArrangementName(a)) {
            return a;
        }
    }
    return std::nullopt;
}

std::string LevelText(RaidLevel level) {
    return NameOfLevel(level);
}

// The level in words for a sentence: "RAID 6", "a span (linear)".
std::string LevelWords(RaidLevel level) {
    return level == RaidLevel::Span ? "a span (linear)" : LevelWord(level);
}

// Gives one line for a candidate or for the options in the error messages of FromFile. It shows
// the four fields that Fits compares, and the level, so the user can see what tells the candidates
// apart.
std::string Describe(const Partial& p) {
    std::vector<std::string> parts;
    if (p.level) {
        parts.push_back(LevelText(*p.level));
    }
    if (p.block) {
        parts.push_back("block " + std::to_string(*p.block));
    }
    if (p.parity) {
        parts.push_back(std::string("rotation ") + PlacementName(*p.parity));
    }
    if (p.delay) {
        parts.push_back("delay " + std::to_string(*p.delay));
    }
    if (p.disks) {
        parts.push_back(std::to_string(*p.disks) + " disks");
    }
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return text.empty() ? "(nothing)" : text;
}

// Appends to the list without clearing it, so a caller passes an empty vector to get just this
// text's numbers. Text without a comma is a list of one.
void ReadList(const std::string& text, std::vector<std::int64_t>& into) {
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = text.find(',', from);
        // After the last comma the find gives npos, and npos - from is still at least the length
        // left, so substr stops at the end of the text. For "0,2048" the first piece is "0" (from
        // 0, comma 1) and the second, from 2, is "2048".
        into.push_back(
            ReadWide(std::string_view(text).substr(from, comma - from), 0, "a start sector"));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
}

// Reads the options on their own, without looking at --layout, which ReadLayout handles
// afterwards. A word outside an option's fixed choices is a UsageError, and an option not given
// leaves its field unset so that the file or a default can supply it.
Partial FromOptions(const Arguments& arguments) {
    Partial p;
    p.block = ReadWideOption(arguments, "--block", 1, "the block size");
    p.disks = ReadWideOption(arguments, "--disks", 1, "the number of disks");
    p.delay = ReadWideOption(arguments, "--delay", 1, "the parity delay");
    // --hp is a shorthand for a delay of 16, so it is checked after --delay has been read. --hp
    // together with --delay 16 is accepted, while --hp with --delay 8 is refused.
    if (arguments.Has("--hp")) {
        if (p.delay && *p.delay != 16) {
            throw UsageError{"--hp means --delay 16, found --delay " + std::to_string(*p.delay)};
        }
        p.delay = 16;
    }
    if (const std::string* rotation = arguments.Value("--rotation")) {
        p.parity = PlacementOf(*rotation);
        if (!p.parity) {
            throw UsageError{"--rotation is left, right, parity-first or parity-last, found " +
                             Quote(*rotation)};
        }
    }
    if (const std::string* data = arguments.Value("--data")) {
        const auto order = DataOrderOf(*data);
        if (!order) {
            throw UsageError{"--data is symmetric or asymmetric, found " + Quote(*data)};
        }
        // The order is known to be set here, so the options never carry the "known to be unknown"
        // state. ReadLayout relies on this when it reads through both optionals.
        p.data = order;
    }
    if (const std::string* start = arguments.Value("--start")) {
        std::vector<std::int64_t> starts;
        ReadList(*start, starts);
        p.starts = std::move(starts);
    }
    if (const std::string* level = arguments.Value("--level")) {
        const LevelName* name = FindLevelName(*level);
        if (name == nullptr) {
            throw UsageError{"--level is 0, 1, 10, 5, 6 or linear, found " + Quote(*level)};
        }
        p.level = name->level;
    }
    p.copies = ReadWideOption(arguments, "--copies", 2, "the number of copies");
    if (const std::string* arrangement = arguments.Value("--arrangement")) {
        p.arrangement = ArrangementOf(*arrangement);
        if (!p.arrangement) {
            throw UsageError{"--arrangement is near, far or offset, found " + Quote(*arrangement)};
        }
    }
    if (const std::string* sizes = arguments.Value("--sizes")) {
        std::vector<std::int64_t> list;
        std::size_t from = 0;
        while (true) {
            const std::size_t comma = sizes->find(',', from);
            // The same splitting as in ReadList, but with 1 as the least value, since a member
            // cannot have size 0 while a start sector can be 0.
            list.push_back(ReadWide(std::string_view(*sizes).substr(from, comma - from), 1,
                                    "a member's size"));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        p.sizes = std::move(list);
    }
    return p;
}

// ---- The layout file

std::int64_t FileNumber(const Json& value, const std::string& key, std::int64_t least,
                        const std::string& file) {
    // The JSON library counts unsigned values as integers too, and one above INT64_MAX would turn
    // negative when read as int64_t, so it is refused before the conversion. A number written with
    // a fraction, such as 128.0, is not an integer to the library and is refused as well.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() &&
         value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
        throw InputError{"the layout file " + Quote(file) + ": \"" + key +
                         "\" must be a whole number"};
    }
    const auto number = value.get<std::int64_t>();
    if (number < least) {
        throw InputError{"the layout file " + Quote(file) + ": \"" + key + "\" must be at least " +
                         std::to_string(least) + ", found " + std::to_string(number)};
    }
    return number;
}

// Turns one JSON object into a Partial. Keys it does not look for are ignored and an absent key
// leaves its field unset, but a key that is present with an unusable value is an InputError naming
// the file.
Partial FromLayoutObject(const Json& object, const std::string& file) {
    if (!object.is_object()) {
        throw InputError{"the layout file " + Quote(file) + " holds no layout object"};
    }
    Partial p;
    // Returns a pointer into the object, valid while the object lives, or nullptr for an absent
    // key. A key whose value is null still gives a pointer, which is how "data": null is told from
    // no "data" at all.
    const auto field = [&](const char* key) -> const Json* {
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    };
    if (const Json* v = field("level")) {
        const LevelName* name = v->is_string() ? FindLevelName(v->get<std::string>())
                                               : static_cast<LevelName*>(nullptr);
        if (name == nullptr) {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"level\" is \"raid0\", \"raid1\", \"raid10\", \"raid5\", "
                             "\"raid6\" or \"linear\""};
        }
        p.level = name->level;
    }
    if (const Json* v = field("copies")) {
        p.copies = FileNumber(*v, "copies", 2, file);
    }
    if (const Json* v = field("arrangement")) {
        // The type is tested first, because get<std::string>() throws the library's own exception
        // on a value that is not a string.
        if (!v->is_string() || !ArrangementOf(v->get<std::string>())) {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"arrangement\" is \"near\", \"far\" or \"offset\""};
        }
        p.arrangement = ArrangementOf(v->get<std::string>());
    }
    if (const Json* v = field("q_on_last_disk")) {
        if (!v->is_boolean()) {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"q_on_last_disk\" is true or false"};
        }
        p.qOnLastDisk = v->get<bool>();
    }
    if (const Json* v = field("sizes")) {
        if (!v->is_array()) {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"sizes\" is a list of sizes in sectors, one per member"};
        }
        std::vector<std::int64_t> sizes;
        for (const Json& size : *v) {
            sizes.push_back(FileNumber(size, "sizes", 1, file));
        }
        p.sizes = std::move(sizes);
    }
    if (const Json* v = field("block")) {
        p.block = FileNumber(*v, "block", 1, file);
    }
    if (const Json* v = field("disks")) {
        p.disks = FileNumber(*v, "disks", 1, file);
    }
    if (const Json* v = field("delay")) {
        p.delay = FileNumber(*v, "delay", 1, file);
    }
    if (const Json* v = field("rotation")) {
        if (!v->is_string() || !PlacementOf(v->get<std::string>())) {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"rotation\" is \"left\", \"right\", \"parity-first\" or "
                             "\"parity-last\""};
        }
        p.parity = PlacementOf(v->get<std::string>());
    }
    if (const Json* v = field("data")) {
        if (v->is_null()) {
            // Sets the outer optional and leaves the inner one empty: the file says that the order
            // is unknown. ReadLayout lets --data fill this in without calling it a contradiction.
            p.data = std::optional<DataOrder>();
        } else if (v->is_string() && DataOrderOf(v->get<std::string>())) {
            p.data = DataOrderOf(v->get<std::string>());
        } else {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"data\" is \"symmetric\", \"asymmetric\" or null"};
        }
    }
    if (const Json* v = field("start")) {
        std::vector<std::int64_t> starts;
        // A plain number is taken as a list of one, so the rest of the code deals with lists only.
        if (v->is_array()) {
            for (const Json& start : *v) {
                starts.push_back(FileNumber(start, "start", 0, file));
            }
        } else {
            starts.push_back(FileNumber(*v, "start", 0, file));
        }
        p.starts = std::move(starts);
    }
    if (const Json* v = field("members")) {
        if (!v->is_array()) {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"members\" is a list of labels (null for an unplaced disk)"};
        }
        std::vector<std::optional<std::string>> members;
        for (const Json& member : *v) {
            if (member.is_null()) {
                // Adds an empty entry instead of skipping the null, since dropping it would shift
                // the disk numbers of the labels that follow.
                members.emplace_back();
            } else if (member.is_string()) {
                members.emplace_back(member.get<std::string>());
            } else {
                throw InputError{"the layout file " + Quote(file) +
                                 ": \"members\" holds labels or null only"};
            }
        }
        p.members = std::move(members);
    }
    return p;
}

// A field unset on either side counts as a match, so a candidate that gives no delay still fits
// --delay 16. The remaining fields do not narrow the choice; ReadLayout checks them when it merges
// the chosen candidate.
bool Fits(const Partial& candidate, const Partial& options) {
    const auto same = [](const auto& a, const auto& b) { return !a || !b || *a == *b; };
    return same(candidate.block, options.block) && same(candidate.parity, options.parity) &&
           same(candidate.delay, options.delay) && same(candidate.disks, options.disks);
}

// Reads the file and picks the one layout it stands for: the single fitting entry of "candidates",
// else the object under "layout", else the top-level object itself. The options serve only to
// choose among candidates here and are not merged into the result.
Partial FromFile(const std::string& file, const Partial& options) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw InputError{"cannot read the layout file " + Quote(file) +
                         " (and it is no layout name: left-symmetric, ls, left-asymmetric, la, "
                         "right-symmetric, rs, right-asymmetric, ra, parity-first, parity-last; "
                         "RAID 6's left-symmetric-6 and the other \"-6\" ones; RAID 10's n2, "
                         "f2, o2, ...)"};
    }
    std::string text;
    // Room for one byte more than the limit shows whether a file is too large without asking for
    // its size. A file of exactly 16777216 bytes passes, and one byte more makes the text longer
    // than the limit.
    text.resize(static_cast<std::size_t>(kMostFileBytes) + 1);
    in.read(text.data(), kMostFileBytes + 1);
    // A file shorter than the buffer makes the read end in a failed state, which is the normal
    // case, so the count of bytes read decides and not the stream's state.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > static_cast<std::size_t>(kMostFileBytes)) {
        throw InputError{"the layout file " + Quote(file) + " is larger than 16 MiB"};
    }
    // With exceptions turned off, malformed JSON comes back as a discarded value, so it can be
    // reported as an InputError that names the file.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        throw InputError{"the layout file " + Quote(file) + " is not a JSON object"};
    }
    // Looked at before "layout", so a file with both keys is resolved through its candidates.
    if (const auto it = json.find("candidates"); it != json.end()) {
        if (!it->is_array()) {
            throw InputError{"the layout file " + Quote(file) +
                             ": \"candidates\" is a list of layouts"};
        }
        std::vector<Partial> fitting;
        std::string all;
        for (const Json& candidate : *it) {
            const Partial p = FromLayoutObject(candidate, file);
            // Each candidate is described whether it fits or not, so that the error for no match
            // can list what the file offers.
            all += "\n  " + Describe(p);
            if (Fits(p, options)) {
                fitting.push_back(p);
            }
        }
        // Exactly one fit is needed. With two candidates that differ just in rotation and no
        // --rotation given, both fit, and the command stops and lists them instead of taking the
        // first.
        if (fitting.size() == 1) {
            return fitting.front();
        }
        if (fitting.empty()) {
            throw InputError{"no candidate in the layout file " + Quote(file) +
                             " matches the options given (" + Describe(options) +
                             "); the candidates:" + (all.empty() ? " none" : all)};
        }
        std::string several;
        for (const Partial& p : fitting) {
            several += "\n  " + Describe(p);
        }
        throw InputError{std::to_string(fitting.size()) + " candidates in the layout file " +
                         Quote(file) + " fit the options given:" + several +
                         "\n--rotation, --block or --delay (--hp) decides which"};
    }
    if (const auto it = json.find("layout"); it != json.end() && it->is_object()) {
        // A "layout" that is not an object is passed over, and the top-level object is then read
        // as the layout.
        return FromLayoutObject(*it, file);
    }
    return FromLayoutObject(json, file);
}

// Takes each field the options give; where the file gives another value, that is an error.
template <typename T, typename Show>
void Merge(std::optional<T>& into, const std::optional<T>& option, const char* optionName,
           const char* fileKey, const std::string& file, Show show) {
    if (!option) {
        return;
    }
    // A field that the file leaves unset cannot contradict, so the option simply fills it. With
    // --block 128 and a file whose "block" is 64 this throws; with no "block" in the file the
    // result is 128.
    if (into && !(*into == *option)) {
        throw InputError{std::string(optionName) + " " + show(*option) +
                         " contradicts the layout file " + Quote(file) + ", whose \"" + fileKey +
                         "\" is " + show(*into)};
    }
    into = option;
}

std::string Number(std::int64_t n) {
    return std::to_string(n);
}

// Returns the members in disk order. Without a "members" list, or when no given word has a label,
// the order given is the disk order. Otherwise labels choose the disks and the remaining words
// fill the null entries in turn: with "members" a, null, b and the words b=x, y, a=z, the result
// is a=z, y, b=x.
std::vector<MemberWord>
PlaceMembers(const std::vector<MemberWord>& given,
             const std::optional<std::vector<std::optional<std::string>>>& named,
             std::int64_t disks) {
    const bool anyLabel = std::any_of(given.begin(), given.end(),
                                      [](const MemberWord& m) { return m.label.has_value(); });
    std::vector<MemberWord> placed;
    if (!named || !anyLabel) {
        placed = given;
    } else {
        // The slots below are numbered by the file's list, so its length has to agree with the
        // disk count, which --disks or the file's own "disks" may have set separately.
        if (static_cast<std::int64_t>(named->size()) != disks) {
            throw InputError{"the layout file names " + std::to_string(named->size()) +
                             " members for " + std::to_string(disks) + " disks"};
        }
        std::vector<std::optional<MemberWord>> slots(named->size());
        std::vector<MemberWord> unplaced;
        for (const MemberWord& member : given) {
            // A member without a label must skip the search: its empty label would compare equal
            // to a null entry and claim that disk, and a second such member would then be reported
            // as given twice.
            const auto at =
                member.label ? std::find(named->begin(), named->end(), member.label) : named->end();
            if (at == named->end()) {
                // A label that the file does not know is not yet an error, since the member can
                // still take a disk that the file leaves unplaced.
                unplaced.push_back(member);
                continue;
            }
            auto& slot = slots[static_cast<std::size_t>(at - named->begin())];
            if (slot) {
                throw InputError{"the member " + Quote(*member.label) + " is given twice"};
            }
            slot = member;
        }
        // Goes through the disks in order, and next counts the unplaced members used so far. A
        // disk the file names must have been matched by its label, as an unplaced member is never
        // put there; only the null entries take one.
        std::size_t next = 0;
        for (std::size_t d = 0; d < slots.size(); ++d) {
            if (slots[d]) {
                continue;
            }
            if ((*named)[d]) {
                throw InputError{"disk " + std::to_string(d) + " is " + Quote(*(*named)[d]) +
                                 " in the layout file, and no member is given for it: write " +
                                 *(*named)[d] + "=PATH, or " + *(*named)[d] + "=missing"};
            }
            if (next == unplaced.size()) {
                throw InputError{"disk " + std::to_string(d) +
                                 " is unplaced in the layout file, and no member is left for "
                                 "it: give one more member (or 'missing')"};
            }
            slots[d] = unplaced[next++];
        }
        // Members left over have neither a known label nor a free disk. The first of them is
        // reported, not silently dropped.
        if (next != unplaced.size()) {
            throw InputError{"the member " + Quote(unplaced[next].Shown()) +
                             " has no disk: its label is not in the layout file and no disk is "
                             "left unplaced"};
        }
        for (auto& slot : slots) {
            // The loop above has either filled each slot or thrown, so reading the value is valid
            // here.
            placed.push_back(*slot);
        }
    }
    // Matters when the order given is used as it stands. Placement by label already yields one
    // member for each disk.
    if (static_cast<std::int64_t>(placed.size()) != disks) {
        throw InputError{"the layout has " + std::to_string(disks) + " disks and " +
                         std::to_string(placed.size()) +
                         " members are given (write 'missing' for an absent one)"};
    }
    return placed;
}

} // namespace

// The names here must match those that FromOptions and ReadLayout ask for. The first group takes a
// value, and --hp stands alone.
void AddLayoutOptions(CommandOptions& accepted) {
    for (const char* value : {"--layout", "--rotation", "--data", "--block", "--delay", "--start",
                              "--disks", "--level", "--copies", "--arrangement", "--sizes"}) {
        accepted.values.emplace_back(value);
    }
    accepted.flags.emplace_back("--hp");
}

// The label comes first even when the member is missing, so messages and the JSON keep naming the
// disk.
std::string MemberWord::Shown() const {
    return label ? *label : Missing() ? std::string("missing") : path;
}

// Splits LABEL=PATH, where either form may also say "missing". "a=missing" gives a labelled member
// with no path, and "missing" one with neither label nor path.
MemberWord ReadMemberWord(const std::string& word) {
    MemberWord member;
    const std::size_t equals = word.find('=');
    const std::size_t separator = word.find_first_of("/\\");
    std::string path = word;
    // An equals sign makes a label only with text before it and no slash or backslash ahead of it,
    // so paths containing "=" still work. "a=/img/x=1" gives label "a" and path "/img/x=1", while
    // "/img/x=1" is a path as a whole.
    if (equals != std::string::npos && equals > 0 &&
        (separator == std::string::npos || separator > equals)) {
        member.label = word.substr(0, equals);
        path = word.substr(equals + 1);
    }
    if (path.empty()) {
        throw InputError{"the member " + Quote(word) +
                         " names no file (write 'missing' for an "
                         "absent member)"};
    }
    if (path != "missing") {
        member.path = path;
    }
    return member;
}

// Collects the layout in a fixed order: options, then the --layout name or file, then the merge,
// then defaults, then the checks, then the members. Later steps rely on the earlier ones, since
// the level has to be settled before it can be known whether copies are allowed or a rotation is
// required.
LayoutRequest ReadLayout(const Arguments& arguments, const std::vector<std::string>& memberWords,
                         const LayoutNeeds& needs) {
    Partial options = FromOptions(arguments);
    Partial layout;
    std::string file;
    if (const std::string* value = arguments.Value("--layout")) {
        const Raid6LayoutName* raid6 = FindRaid6LayoutName(*value);
        // A known name is tried before the file system, so a file that has the same name is not
        // opened. What a name says goes into options, not layout; layout then stays empty and the
        // merges below simply copy the options over.
        if (const auto copies = ReadRaid10Name(*value)) {
            if (options.level && *options.level != RaidLevel::Raid10) {
                throw UsageError{"--layout " + *value + " is RAID 10's, and --level is " +
                                 LevelText(*options.level)};
            }
            if ((options.copies && *options.copies != copies->copies) ||
                (options.arrangement && *options.arrangement != copies->arrangement)) {
                throw UsageError{"--layout " + *value + " contradicts --copies or --arrangement"};
            }
            options.level = RaidLevel::Raid10;
            options.copies = copies->copies;
            options.arrangement = copies->arrangement;
        } else if (raid6 != nullptr && raid6->qOnLastDisk) {
            if (options.level && *options.level != RaidLevel::Raid6) {
                throw UsageError{"--layout " + *value + " is RAID 6's, and --level is " +
                                 LevelText(*options.level)};
            }
            if ((options.parity && *options.parity != raid6->parity) ||
                (options.data && raid6->data && *options.data != raid6->data)) {
                throw UsageError{"--layout " + *value + " contradicts --rotation or --data"};
            }
            options.level = RaidLevel::Raid6;
            options.qOnLastDisk = true;
            options.parity = raid6->parity;
            // Where the name carries no data order, one given with --data stays in force.
            if (raid6->data) {
                options.data = raid6->data;
            }
        } else if (const LayoutName* name = FindLayoutName(*value)) {
            if (options.parity && *options.parity != name->parity) {
                throw UsageError{"--layout " + *value + " and --rotation " +
                                 PlacementName(*options.parity) + " contradict each other"};
            }
            if (options.data && name->data && *options.data != name->data) {
                throw UsageError{"--layout " + *value + " and --data " + DataText(*options.data) +
                                 " contradict each other"};
            }
            options.parity = name->parity;
            if (name->data) {
                options.data = name->data;
            }
        } else {
            file = *value;
            // The options go along so that they can pick one of several candidates. They are
            // merged afterwards like those for any other file.
            layout = FromFile(file, options);
        }
    }
    Merge(layout.block, options.block, "--block", "block", file, Number);
    Merge(layout.disks, options.disks, "--disks", "disks", file, Number);
    Merge(layout.delay, options.delay, "--delay", "delay", file, Number);
    Merge(layout.parity, options.parity, "--rotation", "rotation", file,
          [](ParityPlacement p) { return std::string(PlacementName(p)); });
    // Not done through Merge, because a file that says null does not contradict --data. With
    // "data": null and --data symmetric the result is symmetric, while "asymmetric" in the file
    // with the same option is an error.
    if (options.data && layout.data && *layout.data && **layout.data != **options.data) {
        throw InputError{"--data " + DataText(*options.data) + " contradicts the layout file " +
                         Quote(file) + ", whose \"data\" is " + DataText(*layout.data)};
    }
    if (options.data) {
        layout.data = options.data;
    }
    Merge(layout.starts, options.starts, "--start", "start", file, StartsText);
    Merge(layout.level, options.level, "--level", "level", file, LevelText);
    Merge(layout.copies, options.copies, "--copies", "copies", file, Number);
    Merge(layout.arrangement, options.arrangement, "--arrangement", "arrangement", file,
          [](CopyArrangement a) { return std::string(ArrangementName(a)); });
    Merge(layout.qOnLastDisk, options.qOnLastDisk, "--layout", "q_on_last_disk", file,
          [](bool last) { return std::string(last ? "true" : "false"); });
    Merge(layout.sizes, options.sizes, "--sizes", "sizes", file, StartsText);
    // A layout without a level is RAID 5, which is also why LayoutJson writes no level for RAID 5.
    const RaidLevel level = layout.level.value_or(RaidLevel::Raid5);
    const bool parity = level == RaidLevel::Raid5 || level == RaidLevel::Raid6;
    // Tested after the default level is applied, so --copies 3 without a level or a RAID 10 name
    // is refused, and not ignored for a RAID 5 layout.
    if (level != RaidLevel::Raid10 && (layout.copies || layout.arrangement)) {
        throw UsageError{"copies and their arrangement are RAID 10's, and the layout is " +
                         LevelWords(level)};
    }

    std::vector<MemberWord> given;
    // The words are parsed even when the command needs no members, so a word such as "a=" fails in
    // either case, and their number may still serve as the disk count.
    for (const std::string& word : memberWords) {
        given.push_back(ReadMemberWord(word));
    }

    LayoutRequest request;
    ArrayLayout& result = request.layout;
    // The block size has no default. The other fields fall back to a value below, such as 2
    // copies, a delay of 1 and a start at sector 0.
    if (!layout.block) {
        throw UsageError{"--block B is needed: the block size in sectors of 512 bytes"};
    }
    result.block = *layout.block;
    result.level = level;
    result.copies = layout.copies.value_or(2);
    result.arrangement = layout.arrangement.value_or(CopyArrangement::Near);
    result.qOnLastDisk = layout.qOnLastDisk.value_or(false);
    result.sizes = layout.sizes.value_or(std::vector<std::int64_t>{});
    // The disk count when neither --disks nor the file's "disks" gives it: the length of the
    // file's "members", else the number of sizes for a command without members, else the number of
    // member words. --sizes 100,200,300 with no members gives 3; a single size is not taken as a
    // count.
    const std::int64_t named = layout.members ? static_cast<std::int64_t>(layout.members->size())
                               : !needs.members && result.sizes.size() > 1
                                   ? static_cast<std::int64_t>(result.sizes.size())
                                   : static_cast<std::int64_t>(given.size());
    result.disks = layout.disks.value_or(named);
    result.delay = layout.delay.value_or(1);
    // Left only fills the field when no rotation is known. Code that reads the layout has to
    // consult rotationGiven before presenting it as a fact, as LayoutJson and LayoutLine do.
    result.parity = layout.parity.value_or(ParityPlacement::Left);
    result.data = layout.data.value_or(std::nullopt);
    request.startGiven = layout.starts.has_value();
    result.starts = layout.starts.value_or(std::vector<std::int64_t>{0});
    request.rotationGiven = layout.parity.has_value();
    request.placementGiven = request.rotationGiven && result.PlacesData();
    // Limited to the levels with parity, as the others have no rotation to ask for. A missing
    // rotation is reported before a missing data order, so the user is not told to add --data to a
    // rotation never given.
    if (needs.placement && parity && !layout.parity) {
        throw UsageError{"the layout is needed: --layout NAME (left-symmetric, ls, ...), "
                         "--rotation with --data, or --layout FILE"};
    }
    if (needs.placement && parity && !result.PlacesData()) {
        throw UsageError{"--data symmetric or asymmetric is needed with --rotation " +
                         std::string(PlacementName(result.parity))};
    }
    if (!needs.startOptional && !request.startGiven) {
        result.starts = {0};
    }
    // A span's sizes place its blocks; a command that places none (check, which answers a
    // span without reading it) does without them, and the rest of the layout is still judged.
    ArrayLayout judged = result;
    // The made-up sizes, one block for each member, go into the copy alone, so request.layout
    // still shows that no sizes were given. The disk count is bounded first because it sets the
    // length of the list, and a count or block out of range is left for LayoutProblem to report.
    if (level == RaidLevel::Span && !needs.placement && judged.sizes.empty() && judged.disks >= 1 &&
        judged.disks <= kMostDisks && judged.block >= 1) {
        judged.sizes.assign(static_cast<std::size_t>(judged.disks), judged.block);
    }
    if (const auto problem = LayoutProblem(judged, needs.placement, needs.sizesFromMembers)) {
        throw InputError{*problem};
    }
    // Comes after the judgement, so a wrong layout is reported before a wrong number of members.
    // Without this need request.members stays empty.
    if (needs.members) {
        request.members = PlaceMembers(given, layout.members, result.disks);
    }
    return request;
}

// Uses the key names that FromLayoutObject looks for. RAID 5 has a fixed set of keys without
// "level"; the other levels start with it and add the keys that apply to them.
Json LayoutJson(const LayoutRequest& request) {
    const ArrayLayout& layout = request.layout;
    // One start is written as a plain number and several as a list.
    Json start = layout.starts.size() == 1 ? Json(layout.starts.front()) : Json(layout.starts);
    Json names = Json::array();
    for (const MemberWord& member : request.members) {
        // An absent member without a label becomes null, while an absent one with a label keeps
        // it, so the disk stays identified.
        names.push_back(member.Missing() && !member.label ? Json(nullptr) : Json(member.Shown()));
    }
    if (layout.level == RaidLevel::Raid5) {
        return Json{{"block", layout.block},
                    {"disks", layout.disks},
                    {"rotation",
                     request.rotationGiven ? Json(PlacementName(layout.parity)) : Json(nullptr)},
                    {"data", layout.data ? Json(DataOrderName(*layout.data)) : Json(nullptr)},
                    {"delay", layout.delay},
                    {"start", std::move(start)},
                    {"members", std::move(names)}};
    }
    Json json = {
        {"level", NameOfLevel(layout.level)}, {"block", layout.block}, {"disks", layout.disks}};
    if (layout.level == RaidLevel::Raid6) {
        json["rotation"] =
            request.rotationGiven ? Json(PlacementName(layout.parity)) : Json(nullptr);
        json["data"] = layout.data ? Json(DataOrderName(*layout.data)) : Json(nullptr);
        json["q_on_last_disk"] = layout.qOnLastDisk;
        json["delay"] = layout.delay;
    }
    if (layout.level == RaidLevel::Raid10) {
        json["copies"] = layout.copies;
        json["arrangement"] = ArrangementName(layout.arrangement);
    }
    // Written only when sizes are known, so an absent key means that none were given.
    if (!layout.sizes.empty()) {
        json["sizes"] = layout.sizes;
    }
    json["start"] = std::move(start);
    json["members"] = std::move(names);
    return json;
}

// Builds the one-line summary. The levels other than RAID 5 get their name at once; RAID 5 leaves
// it empty, and the loop looks for a known layout name that matches.
std::string LayoutLine(const LayoutRequest& request) {
    const ArrayLayout& layout = request.layout;
    std::string name;
    if (layout.level == RaidLevel::Raid6) {
        name = "raid6 " + (request.rotationGiven ? NameOfRaid6Layout(layout)
                                                 : std::string("rotation not given"));
    } else if (layout.level == RaidLevel::Raid10) {
        name = "raid10 " + Raid10Name({layout.copies, layout.arrangement});
    } else if (layout.level != RaidLevel::Raid5) {
        name = NameOfLevel(layout.level);
    }
    for (const LayoutName& known : LayoutNames()) {
        // A name that is already set ends the loop at its first step, so the search affects RAID 5
        // alone.
        if (!name.empty()) {
            break;
        }
        if (!request.rotationGiven) {
            name = "rotation and data order not given";
            break;
        }
        // A known name without a data order matches on the rotation alone. One with an order needs
        // the same order in the layout, so a layout whose order is unknown does not get a name
        // that claims one.
        if (known.parity == layout.parity &&
            (!known.data || (layout.data && *known.data == *layout.data))) {
            name = known.name;
            break;
        }
    }
    // Reached when the rotation is given but no known name fits, so the rotation is stated without
    // naming a data order.
    if (name.empty()) {
        name = std::string("rotation ") + PlacementName(layout.parity) + ", data order unknown";
    }
    std::string line = name + ", " + std::to_string(layout.disks) + " disks, blocks of " +
                       std::to_string(layout.block) + " sectors";
    // A delay of 1 is the default and is left out; a delay of 16 adds ", parity delay 16".
    if (layout.delay != 1) {
        line += ", parity delay " + std::to_string(layout.delay);
    }
    return line;
}
