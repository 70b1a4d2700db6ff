// Writing the volume on POSIX systems, and the Ctrl-C flag.
#include "engine/output/Output.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <linux/loop.h>
#include <sys/ioctl.h>
#endif

#include "engine/media/MemberImage.h"

namespace {

std::string Failure(const std::string& what, const std::string& path, int error) {
    return what + " '" + path + "': " + std::strerror(error);
}

// One place a path's bytes are kept: a file (its filesystem's device and its inode) or a
// block device (its number), with the words that say how it was reached from the path.
// `around` marks a piece that holds the path's bytes among others: the disk of a partition,
// the device a device-mapper or md device is built on, the device of a filesystem a file lies
// on. Two paths that meet only in pieces around both (two partitions of one disk, two files
// on one filesystem) keep apart.
struct Piece {
    bool device = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool around = false;
    std::string how;

    bool operator==(const Piece& other) const {
        return device == other.device && dev == other.dev && ino == other.ino &&
               around == other.around;
    }
    bool Same(const Piece& other) const {
        return device == other.device && dev == other.dev && ino == other.ino;
    }
};

// What a path really is, as far as the kernel tells it (sysfs on Linux): the path itself
// first, then what stores its bytes: the disk of a partition, the devices a device-mapper or
// md device is built on, the file or device behind a loop device, the device of the
// filesystem a file lies on, and so on down.
using Storage = std::vector<Piece>;

std::string DeviceNumber(dev_t device) {
    return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

std::string SysfsNode(dev_t device) {
    return "/sys/dev/block/" + DeviceNumber(device);
}

// The first line of a small file, without its line break; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// A device number as sysfs writes it in a "dev" file: "MAJOR:MINOR".
bool ReadDeviceNumber(const std::string& path, dev_t& device) {
    std::istringstream in(FirstLine(path));
    unsigned int high = 0;
    unsigned int low = 0;
    char colon = 0;
    if (in >> high >> colon >> low && colon == ':') {
        device = makedev(high, low);
        return true;
    }
    return false;
}

// The device's name in /dev as sysfs knows it ("/dev/loop0"), else its number.
std::string DeviceName(dev_t device) {
    const std::string node = SysfsNode(device);
    std::vector<char> target(4096);
    const ssize_t length = ::readlink(node.c_str(), target.data(), target.size() - 1);
    if (length > 0) {
        const std::string link(target.data(), static_cast<std::size_t>(length));
        return "/dev/" + link.substr(link.find_last_of('/') + 1);
    }
    return "the block device " + DeviceNumber(device);
}

// The names in a sysfs folder (its "slaves" or "holders"), none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* folder = ::opendir(path.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(folder);
    }
    return names;
}

std::string Joined(const std::string& how, const std::string& step) {
    return how.empty() ? step : how + ", and " + step;
}

void AddFile(Storage& pieces, dev_t dev, ino_t ino, bool around, const std::string& how) {
    const Piece piece{false, dev, ino, around, how};
    if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) {
        pieces.push_back(piece);
    }
}

// Adds a block device and, below it, everything that stores its bytes. Sysfs is walked a
// bounded number of levels, so that no loop of links can hold it.
void AddDevice(Storage& pieces, dev_t device, bool around, const std::string& how, int depth) {
    const Piece piece{true, device, 0, around, how};
    if (depth > 16 || std::find(pieces.begin(), pieces.end(), piece) != pieces.end()) {
        return;
    }
    pieces.push_back(piece);
    const std::string node = SysfsNode(device);
    const std::string name = DeviceName(device);
    dev_t below = 0;
    if (::access((node + "/partition").c_str(), F_OK) == 0 &&
        ReadDeviceNumber(node + "/../dev", below)) {
        AddDevice(pieces, below, true,
                  Joined(how, name + " is a partition of " + DeviceName(below)), depth + 1);
    }
    for (const std::string& slave : FolderNames(node + "/slaves")) {
        if (ReadDeviceNumber(node + "/slaves/" + slave + "/dev", below)) {
            AddDevice(pieces, below, true, Joined(how, name + " is built on " + DeviceName(below)),
                      depth + 1);
        }
    }
    const std::string backing = FirstLine(node + "/loop/backing_file");
    struct stat info {};
    if (!backing.empty() && ::stat(backing.c_str(), &info) == 0) {
        const std::string step = name + " is a loop device over '" + backing + "'";
        if (S_ISBLK(info.st_mode)) {
            AddDevice(pieces, info.st_rdev, around, Joined(how, step), depth + 1);
        } else {
            AddFile(pieces, info.st_dev, info.st_ino, around, Joined(how, step));
        }
    }
}

// What `info` (of `path`, opened as `fd` when not -1) is and what stores it.
Storage StorageOf(const struct stat& info, const std::string& path, int fd) {
    Storage storage;
    if (S_ISBLK(info.st_mode)) {
        AddDevice(storage, info.st_rdev, false, "", 0);
#if defined(__linux__)
        // The loop driver's own word for the file behind it, which holds even when that
        // file was renamed or removed since. A partition of a loop device answers for the
        // whole device: only the loop device itself is asked.
        const bool loop = ::access((SysfsNode(info.st_rdev) + "/loop").c_str(), F_OK) == 0;
        const int opened = !loop     ? -1
                           : fd >= 0 ? fd
                                     : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        loop_info64 status{};
        if (opened >= 0 && ::ioctl(opened, LOOP_GET_STATUS64, &status) == 0) {
            AddFile(storage, static_cast<dev_t>(status.lo_device),
                    static_cast<ino_t>(status.lo_inode), false,
                    "'" + path + "' is a loop device over the file '" +
                        std::string(reinterpret_cast<const char*>(status.lo_file_name),
                                    ::strnlen(reinterpret_cast<const char*>(status.lo_file_name),
                                              sizeof(status.lo_file_name))) +
                        "'");
        }
        if (opened >= 0 && opened != fd) {
            ::close(opened);
        }
#else
        (void)fd;
#endif
        return storage;
    }
    AddFile(storage, info.st_dev, info.st_ino, false, "");
    // A filesystem on a block device: the device is around the file (a filesystem of no
    // device, such as tmpfs, has no node in sysfs and adds nothing).
    if (::access(SysfsNode(info.st_dev).c_str(), F_OK) == 0) {
        AddDevice(storage, info.st_dev, true,
                  "'" + path + "' lies on a filesystem on " + DeviceName(info.st_dev), 0);
    }
    return storage;
}

// True, with `how` said, when writing to one of `a` and `b` could change the other: they
// hold a piece in common that is not merely around both.
bool Overlaps(const Storage& a, const Storage& b, std::string& how) {
    for (const Piece& x : a) {
        for (const Piece& y : b) {
            if (x.Same(y) && !(x.around && y.around)) {
                how = x.how.empty() ? y.how : y.how.empty() ? x.how : x.how + "; " + y.how;
                return true;
            }
        }
    }
    return false;
}

// True, with `how` said, when `a` and `b` are both block devices on one disk: two partitions
// of a disk are apart only as long as its partition table is right, and a member's disk is
// evidence whose table may be damaged.
bool ShareADisk(const Storage& a, const Storage& b, std::string& how) {
    if (a.empty() || b.empty() || !a.front().device || !b.front().device) {
        return false;
    }
    for (const Piece& x : a) {
        for (const Piece& y : b) {
            if (x.device && x.Same(y)) {
                how = "both lie on " + DeviceName(x.dev) +
                      ", and partitions of a member's disk may overlap";
                return true;
            }
        }
    }
    return false;
}

// Returns the first of `members` that writing `target` could change, with `how` said; null
// when none.
const std::string* OverlappedMember(const Storage& target, const std::vector<std::string>& members,
                                    std::string& how) {
    for (const std::string& member : members) {
        struct stat info {};
        if (::stat(member.c_str(), &info) != 0) {
            continue;
        }
        const Storage storage = StorageOf(info, member, -1);
        if (Overlaps(target, storage, how) || ShareADisk(target, storage, how)) {
            return &member;
        }
    }
    return nullptr;
}

// The words that name a member in a refusal, with how the two meet.
std::string MemberMet(const std::string& member, const std::string& how) {
    return (how.empty() ? "is the member '" + member + "'"
                        : "would write the member '" + member + "' (" + how + ")") +
           ": members are never written";
}

void RefuseOverlap(const Storage& target, const std::vector<std::string>& members,
                   const std::string& shown) {
    std::string how;
    if (const std::string* member = OverlappedMember(target, members, how)) {
        throw ImageError{"the output '" + shown + "' " + MemberMet(*member, how)};
    }
}

// Throws when `path` names one of the members, or a device or file that stores one.
void RefuseMember(const std::string& path, const std::vector<std::string>& members,
                  const std::string& shown) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) {
        RefuseOverlap(StorageOf(target, path, -1), members, shown);
    }
}

// The same for what an open descriptor is, so that nothing put in the path's place between
// the check and the open is written; closes `fd` when it refuses.
void RefuseOpenedMember(int fd, const std::vector<std::string>& members, const std::string& shown) {
    struct stat target {};
    if (::fstat(fd, &target) != 0) {
        const int error = errno;
        ::close(fd);
        throw ImageError{Failure("cannot examine the output", shown, error)};
    }
    try {
        RefuseOverlap(StorageOf(target, shown, fd), members, shown);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// Undoes the escapes of a field of /proc/self/mountinfo ("\040" for a space).
std::string MountField(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// Throws when the block device `device` (the output, at `shown`) is in use: a filesystem
// on it, on a partition of it or on a device built on it is mounted, or a device-mapper or
// md device holds it or one of its partitions.
void RefuseDeviceInUse(const Storage& device, const std::string& shown) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT ...
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string number;
        std::string root;
        std::string point;
        unsigned int high = 0;
        unsigned int low = 0;
        char colon = 0;
        if (!(fields >> id >> parent >> number >> root >> point)) {
            continue;
        }
        std::istringstream numbers(number);
        if (!(numbers >> high >> colon >> low) || colon != ':' || high == 0) {
            continue;
        }
        const dev_t mounted = makedev(high, low);
        Storage filesystem;
        AddDevice(filesystem, mounted, false, "", 0);
        std::string how;
        if (Overlaps(filesystem, device, how)) {
            throw ImageError{"the output '" + shown + "' is in use: " + DeviceName(mounted) +
                             " is mounted at " + MountField(point) +
                             (how.empty() ? "" : " (" + how + ")") + "; it is not written"};
        }
    }
    const dev_t own = device.front().dev;
    std::vector<std::string> nodes = {SysfsNode(own)};
    for (const std::string& name : FolderNames(SysfsNode(own))) {
        if (::access((SysfsNode(own) + "/" + name + "/partition").c_str(), F_OK) == 0) {
            nodes.push_back(SysfsNode(own) + "/" + name);
        }
    }
    for (const std::string& node : nodes) {
        const std::vector<std::string> holders = FolderNames(node + "/holders");
        if (!holders.empty()) {
            throw ImageError{
                "the output '" + shown + "' is in use: /dev/" + holders.front() + " is built on " +
                (node == nodes.front() ? std::string("it")
                                       : "its partition /dev/" + node.substr(node.rfind('/') + 1)) +
                "; it is not written"};
        }
    }
}

class FdOutput final : public VolumeOutput {
public:
    // `part` empty: written in place, nothing to rename or remove.
    // `members` are checked once more against the name the file is renamed to.
    FdOutput(int fd, std::string shown, std::string part, std::string path, bool sparse, bool own,
             std::vector<std::string> members)
        : fd_(fd), shown_(std::move(shown)), part_(std::move(part)), path_(std::move(path)),
          sparse_(sparse), own_(own), members_(std::move(members)) {}
    FdOutput(const FdOutput&) = delete;
    FdOutput& operator=(const FdOutput&) = delete;
    ~FdOutput() override {
        if (own_ && fd_ >= 0) {
            ::close(fd_);
        }
        if (!finished_ && !part_.empty()) {
            ::unlink(part_.c_str());
        }
    }

    bool Sparse() const override { return sparse_; }

    void Write(std::uint64_t offset, const std::byte* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t put = sparse_ ? ::pwrite(fd_, data, size, static_cast<off_t>(offset))
                                        : ::write(fd_, data, size);
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                throw ImageError{Failure("cannot write at byte " + std::to_string(offset) + " of",
                                         shown_, put < 0 ? errno : ENOSPC)};
            }
            data += put;
            size -= static_cast<std::size_t>(put);
            offset += static_cast<std::uint64_t>(put);
        }
    }

    void Finish(std::uint64_t size) override {
        if (sparse_ && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
            throw ImageError{Failure("cannot set the size of", shown_, errno)};
        }
        if (!part_.empty() && ::fsync(fd_) != 0) {
            throw ImageError{Failure("cannot flush", shown_, errno)};
        }
        if (own_) {
            const int fd = fd_;
            fd_ = -1;
            if (::close(fd) != 0) {
                throw ImageError{Failure("cannot close", shown_, errno)};
            }
        }
        if (!part_.empty()) {
            // Whatever took the name since the start (a member, or a file a loop device
            // reads) is never replaced.
            RefuseMember(path_, members_, path_);
        }
        if (!part_.empty() && std::rename(part_.c_str(), path_.c_str()) != 0) {
            throw ImageError{Failure("cannot rename '" + part_ + "' to", path_, errno)};
        }
        finished_ = true;
    }

private:
    int fd_;
    std::string shown_;
    std::string part_;
    std::string path_;
    bool sparse_;
    bool own_;
    std::vector<std::string> members_;
    bool finished_ = false;
};

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int /*signal*/) {
    interrupted = 1;
}

} // namespace

std::unique_ptr<VolumeOutput> CreateVolumeFile(const std::string& path,
                                               const std::vector<std::string>& members) {
    RefuseMember(path, members, path);
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        if (S_ISDIR(info.st_mode)) {
            throw ImageError{"the output '" + path + "' is a folder"};
        }
        if (S_ISBLK(info.st_mode)) {
            RefuseDeviceInUse(StorageOf(info, path, -1), path);
        }
        // A device or a pipe: written in place, from its start. A block device is opened
        // exclusively: the kernel refuses it while mounted or held by another device.
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CLOEXEC | (S_ISBLK(info.st_mode) ? O_EXCL : 0));
        if (fd < 0) {
            const int error = errno;
            if (error == EBUSY) {
                throw ImageError{"the output '" + path +
                                 "' is in use (mounted, or held by the system or another "
                                 "program); it is not written"};
            }
            throw ImageError{Failure("cannot open the output", path, error)};
        }
        RefuseOpenedMember(fd, members, path);
        return std::make_unique<FdOutput>(fd, path, "", path, false, true, members);
    }
    const std::string part = path + ".part";
    RefuseMember(part, members, part);
    // The new file's filesystem is its folder's: never one on a member.
    const std::size_t slash = part.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : part.substr(0, slash);
    struct stat where {};
    if (::stat(folder.c_str(), &where) == 0) {
        Storage beneath = StorageOf(where, folder, -1);
        std::erase_if(beneath, [](const Piece& piece) { return !piece.around; });
        RefuseOverlap(beneath, members, part);
    }
    // Emptied only once it is known to be no member; removed when refused, if made here.
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0644);
    const bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = ::open(part.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0) {
        throw ImageError{Failure("cannot create", part, errno)};
    }
    try {
        RefuseOpenedMember(fd, members, part);
    } catch (const ImageError&) {
        if (made) {
            ::unlink(part.c_str());
        }
        throw;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
        // A device or a pipe under the temporary name is not the volume's file: not written.
        ::close(fd);
        throw ImageError{"the output's temporary name '" + part +
                         "' is taken by something that is not a file; it is not written"};
    }
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        throw ImageError{Failure("cannot empty", part, error)};
    }
    return std::make_unique<FdOutput>(fd, part, part, path, true, true, members);
}

std::string SameSource(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) {
        return "";
    }
    const Storage one = StorageOf(first, a, -1);
    const Storage other = StorageOf(second, b, -1);
    std::string how;
    if (one.front().Same(other.front())) {
        return "one file";
    }
    if (Overlaps(one, other, how)) {
        return how;
    }
    return "";
}

void RefuseMemberStreams(const std::vector<std::string>& members) {
    struct Stream {
        int fd;
        const char* name;
    };
    for (const Stream stream :
         {Stream{STDOUT_FILENO, "standard output"}, Stream{STDERR_FILENO, "standard error"}}) {
        struct stat info {};
        std::string how;
        if (::fstat(stream.fd, &info) != 0) {
            continue;
        }
        const std::string* member =
            OverlappedMember(StorageOf(info, stream.name, stream.fd), members, how);
        if (member == nullptr) {
            continue;
        }
        // Nothing more goes to the member, not even the message: the stream is pointed at
        // /dev/null, read-only, so that a write to it fails.
        const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nothing >= 0) {
            ::dup2(nothing, stream.fd);
            ::close(nothing);
        } else {
            ::close(stream.fd);
        }
        throw ImageError{std::string(stream.name) + " " + MemberMet(*member, how)};
    }
}

void CatchInterrupts() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
    return interrupted != 0;
}
