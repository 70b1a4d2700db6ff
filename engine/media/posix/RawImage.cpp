// Raw image files and block devices on Linux and other POSIX systems: open(2) read-only,
// pread(2), the device's size from BLKGETSIZE64.
#include "engine/media/MemberImage.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

// Takes the error number as an argument, so that a caller can save errno before a cleanup call
// overwrites it.
std::string Failure(const std::string& what, const std::string& path, int error) {
    return what + " '" + path + "': " + std::strerror(error);
}

// Owns the descriptor from construction on and closes it when destroyed. Reads carry their own
// offset and leave the descriptor's file position alone, so no call depends on an earlier one.
class RawImage final : public MemberImage {
public:
    RawImage(std::string path, int fd, std::uint64_t size)
        : path_(std::move(path)), fd_(fd), size_(size) {}
    RawImage(const RawImage&) = delete;
    RawImage& operator=(const RawImage&) = delete;
    ~RawImage() override { ::close(fd_); }

    const std::string& Name() const override { return path_; }
    std::uint64_t Size() const override { return size_; }

    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        // pread may return less than asked, so the loop repeats until size reaches 0; a request
        // for 0 bytes makes no call at all.
        while (size > 0) {
            const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
            // A signal interrupted the call before any byte arrived; nothing has advanced, so the
            // same read is made again.
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw ImageError{
                    Failure("cannot read at byte " + std::to_string(offset) + " of", path_, errno)};
            }
            // The size was taken once at opening, so reaching the end inside it means the source
            // has changed since. Without the throw the loop would spin forever.
            if (got == 0) {
                throw ImageError{"'" + path_ + "' ended at byte " + std::to_string(offset) +
                                 " while being read: did it shrink?"};
            }
            buffer += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
    }

    void ReadScattered(std::uint64_t offset, const std::vector<ByteRange>& parts) const override {
        // preadv fills the parts in turn; a short read resumes inside the part it ended in.
        std::vector<iovec> vectors;
        vectors.reserve(parts.size());
        for (const ByteRange& part : parts) {
            // Empty parts are dropped so that a return of 0 from preadv can only mean the end of
            // the file, not a batch with nothing to fill.
            if (part.size > 0) {
                vectors.push_back({part.data, part.size});
            }
        }
        std::size_t next = 0;
        while (next < vectors.size()) {
            // preadv refuses more than IOV_MAX vectors in one call. If that limit is 1024, 1500
            // parts go as 1024 and then 476, provided neither read falls short.
            const int count =
                static_cast<int>(std::min<std::size_t>(vectors.size() - next, IOV_MAX));
            const ssize_t got =
                ::preadv(fd_, vectors.data() + next, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw ImageError{
                    Failure("cannot read at byte " + std::to_string(offset) + " of", path_, errno)};
            }
            if (got == 0) {
                throw ImageError{"'" + path_ + "' ended at byte " + std::to_string(offset) +
                                 " while being read: did it shrink?"};
            }
            offset += static_cast<std::uint64_t>(got);
            auto left = static_cast<std::size_t>(got);
            // Steps over the parts that were filled completely. With parts of 512, 512 and 1024
            // bytes and 700 read, the first is passed and 188 bytes are left over.
            while (left > 0 && left >= vectors[next].iov_len) {
                left -= vectors[next].iov_len;
                ++next;
            }
            if (left > 0) {
                // The part that was cut short shrinks to its unread rest: in that example its
                // start moves on by 188 and its length falls to 324, so the next call resumes
                // there.
                vectors[next].iov_base = static_cast<std::byte*>(vectors[next].iov_base) + left;
                vectors[next].iov_len -= left;
            }
        }
    }

    void WillRead(std::uint64_t offset, std::uint64_t size) const override {
        // A hint only: what it returns changes nothing.
        (void)::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(size),
                              POSIX_FADV_WILLNEED);
    }

private:
    std::string path_;
    int fd_;
    std::uint64_t size_;
};

} // namespace

std::unique_ptr<MemberImage> OpenRawImage(const std::string& path) {
    // Evidence is opened for reading only; nothing here can write to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw ImageError{Failure("cannot open", path, errno)};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // close may change errno, so the reason is kept before the descriptor is released.
        const int error = errno;
        ::close(fd);
        throw ImageError{Failure("cannot examine", path, error)};
    }
    std::uint64_t size = 0;
    // st_size is the length only for a regular file; for a block device Linux reports 0 there,
    // hence the separate query.
    if (S_ISREG(info.st_mode)) {
        size = static_cast<std::uint64_t>(info.st_size);
    } else if (S_ISBLK(info.st_mode)) {
#if defined(BLKGETSIZE64)
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            const int error = errno;
            ::close(fd);
            throw ImageError{Failure("cannot get the size of the device", path, error)};
        }
#else
        // Where the ioctl is not defined, the end position serves as the size. Moving the file
        // position does no harm, because the reads pass explicit offsets.
        const off_t end = ::lseek(fd, 0, SEEK_END);
        if (end < 0) {
            const int error = errno;
            ::close(fd);
            throw ImageError{Failure("cannot get the size of the device", path, error)};
        }
        size = static_cast<std::uint64_t>(end);
#endif
    } else {
        ::close(fd);
        throw ImageError{"'" + path + "' is neither an image file nor a block device"};
    }
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Ownership of fd passes to the image here; up to this point each failing path closes it
    // itself.
    return std::make_unique<RawImage>(path, fd, size);
}
