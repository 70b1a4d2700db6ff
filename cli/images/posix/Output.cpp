// Writing the volume on POSIX systems, and the Ctrl-C flag.
#include "cli/images/Output.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "cli/images/MemberImage.h"

namespace {

std::string Failure(const std::string& what, const std::string& path, int error) {
    return what + " '" + path + "': " + std::strerror(error);
}

// The whole disk a block device belongs to: itself, or for a partition its disk, as sysfs
// tells (Linux). Elsewhere, or when sysfs does not say, the device itself.
dev_t WholeDisk(dev_t device) {
    const std::string node =
        "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (::access((node + "/partition").c_str(), F_OK) != 0) {
        return device;
    }
    std::ifstream parent(node + "/../dev");
    unsigned int disk = 0;
    unsigned int part = 0;
    char colon = 0;
    if (parent >> disk >> colon >> part && colon == ':') {
        return makedev(disk, part);
    }
    return device;
}

// True when writing `a` could change `b`: the same file, or block devices on one disk (a
// partition and its disk, or two partitions of it, may overlap).
bool Overlaps(const struct stat& a, const struct stat& b) {
    if (S_ISBLK(a.st_mode) && S_ISBLK(b.st_mode)) {
        return WholeDisk(a.st_rdev) == WholeDisk(b.st_rdev);
    }
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void RefuseOverlap(const struct stat& target, const std::vector<std::string>& members,
                   const std::string& shown) {
    for (const std::string& member : members) {
        struct stat info {};
        if (::stat(member.c_str(), &info) == 0 && Overlaps(info, target)) {
            throw ImageError{"the output '" + shown + "' is the member '" + member +
                             "' or shares its disk: members are never written"};
        }
    }
}

// Throws when `path` names one of the members, or a device on a member's disk.
void RefuseMember(const std::string& path, const std::vector<std::string>& members,
                  const std::string& shown) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) {
        RefuseOverlap(target, members, shown);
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
        RefuseOverlap(target, members, shown);
    } catch (...) {
        ::close(fd);
        throw;
    }
}

class FdOutput final : public VolumeOutput {
public:
    // `part` empty: written in place, nothing to rename or remove.
    FdOutput(int fd, std::string shown, std::string part, std::string path, bool sparse, bool own)
        : fd_(fd), shown_(std::move(shown)), part_(std::move(part)), path_(std::move(path)),
          sparse_(sparse), own_(own) {}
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
        // A device or a pipe: written in place, from its start.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            throw ImageError{Failure("cannot open the output", path, errno)};
        }
        RefuseOpenedMember(fd, members, path);
        return std::make_unique<FdOutput>(fd, path, "", path, false, true);
    }
    const std::string part = path + ".part";
    RefuseMember(part, members, part);
    // Emptied only once it is known to be no member.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw ImageError{Failure("cannot create", part, errno)};
    }
    RefuseOpenedMember(fd, members, part);
    if (::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        throw ImageError{Failure("cannot empty", part, error)};
    }
    return std::make_unique<FdOutput>(fd, part, part, path, true, true);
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
