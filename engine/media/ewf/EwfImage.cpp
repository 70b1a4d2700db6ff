// EWF images (.E01, .E02, ...) through libewf, read-only: the media's bytes as one member.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libewf.h>

#include "engine/media/MemberImage.h"

namespace {

// Takes libewf's description of an error, and frees it.
std::string Describe(libewf_error_t* error) {
    // A call can fail without setting an error, so null gets a text of its own. The caller's
    // pointer is passed by value and dangles after this call, so it must not be used again.
    if (error == nullptr) {
        return "libewf gave no reason";
    }
    std::vector<char> text(512, '\0');
    const bool printed = libewf_error_sprint(error, text.data(), text.size()) > 0;
    libewf_error_free(&error);
    std::string message = printed ? std::string(text.data()) : "libewf gave no reason";
    // Trailing line ends are cut because the text becomes the tail of a one-line message.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message;
}

// Owns one libewf handle over all segments of an image. The constructor leaves it open with the
// media size known, or throws; ReadAt then only reads.
class EwfImage final : public MemberImage {
public:
    explicit EwfImage(std::string path) : path_(std::move(path)) {
        libewf_error_t* error = nullptr;
        char** names = nullptr;
        int count = 0;
        // Finds the sibling segments from the one path given. The list it allocates has to be
        // freed on each way out below.
        if (libewf_glob(path_.c_str(), path_.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count,
                        &error) != 1) {
            throw ImageError{"cannot find the segments of the EWF image '" + path_ +
                             "': " + Describe(error)};
        }
        if (libewf_handle_initialize(&handle_, &error) != 1) {
            // A constructor that throws never gets its destructor run, so what was acquired so far
            // is released by hand before each throw.
            libewf_glob_free(names, count, nullptr);
            throw ImageError{"cannot open the EWF image '" + path_ + "': " + Describe(error)};
        }
        const int opened = libewf_handle_open(handle_, names, count, LIBEWF_OPEN_READ, &error);
        libewf_glob_free(names, count, nullptr);
        size64_t size = 0;
        // The size is asked only if the open succeeded, so error describes whichever of the two
        // calls failed.
        if (opened != 1 || libewf_handle_get_media_size(handle_, &size, &error) != 1) {
            const std::string reason = Describe(error);
            // Only an opened handle is closed; one whose open failed is just freed.
            if (opened == 1) {
                libewf_handle_close(handle_, nullptr);
            }
            libewf_handle_free(&handle_, nullptr);
            throw ImageError{"cannot open the EWF image '" + path_ + "': " + reason};
        }
        size_ = size;
    }
    EwfImage(const EwfImage&) = delete;
    EwfImage& operator=(const EwfImage&) = delete;
    ~EwfImage() override {
        libewf_handle_close(handle_, nullptr);
        libewf_handle_free(&handle_, nullptr);
    }

    const std::string& Name() const override { return path_; }
    std::uint64_t Size() const override { return size_; }

    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        // A libewf handle keeps a position and a chunk cache: one reader at a time.
        const std::lock_guard lock(mutex_);
        // libewf may return fewer bytes than asked, so the loop goes on from where it stopped:
        // 4096 asked and 1000 returned leaves 3096 to read at offset + 1000.
        while (size > 0) {
            libewf_error_t* error = nullptr;
            const ssize_t got = libewf_handle_read_random(handle_, buffer, size,
                                                          static_cast<off64_t>(offset), &error);
            // Zero bytes also counts as failure, since the range lies within Size() and the loop
            // would otherwise never finish.
            if (got <= 0) {
                throw ImageError{"cannot read at byte " + std::to_string(offset) +
                                 " of the EWF image '" + path_ +
                                 "': " + (got == 0 ? std::string("it ended") : Describe(error))};
            }
            buffer += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
    }

private:
    std::string path_;
    libewf_handle_t* handle_ = nullptr;
    std::uint64_t size_ = 0;
    // Mutable because ReadAt is const yet has to lock it.
    mutable std::mutex mutex_;
};

} // namespace

std::unique_ptr<MemberImage> OpenEwfImage(const std::string& path) {
    return std::make_unique<EwfImage>(path);
}
