/*
 * Sends a volume to a stream the caller has already opened, strictly in call order: nothing seeks,
 * and the offset only serves the error text. Finish must come last, because bytes still buffered
 * may fail only when flushed.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "engine/media/MemberImage.h"
#include "engine/output/Output.h"

namespace {

class StreamOutput final : public VolumeOutput {
public:
    StreamOutput(std::ostream& out, std::string name) : out_(out), name_(std::move(name)) {}

    // Skipped zeros would shift all later bytes, so callers must send them too.
    bool Sparse() const override { return false; }

    void Write(std::uint64_t offset, const std::byte* data, std::size_t size) override {
        // Cleared so that an older failure is not reported as this one's cause; if it is still 0
        // afterwards, the message gives no reason.
        errno = 0;
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out_) {
            const int error = errno;
            throw ImageError{
                "cannot write at byte " + std::to_string(offset) + " of " + name_ +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string())};
        }
    }

    void Finish(std::uint64_t /*size*/) override {
        errno = 0;
        out_.flush();
        if (!out_) {
            const int error = errno;
            throw ImageError{
                "cannot write the end of the volume to " + name_ +
                (error != 0 ? std::string(": ") + std::strerror(error) : std::string())};
        }
    }

private:
    // Not owned: the stream must outlive this object.
    std::ostream& out_;
    std::string name_;
};

} // namespace

std::unique_ptr<VolumeOutput> StreamVolume(std::ostream& out, std::string name) {
    return std::make_unique<StreamOutput>(out, std::move(name));
}
