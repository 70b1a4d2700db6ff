// Raw image files and physical drives (\\.\PhysicalDriveN) on Windows: CreateFileW for reading
// only, ReadFile at offsets given in an OVERLAPPED, a drive's size from
// IOCTL_DISK_GET_LENGTH_INFO.
#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>
#include <winioctl.h>

#include "engine/media/MemberImage.h"
#include "engine/media/win32/WideText.h"

namespace {

class RawImage final : public MemberImage {
public:
    RawImage(std::string path, HANDLE file, std::uint64_t size)
        : path_(std::move(path)), file_(file), size_(size) {}
    RawImage(const RawImage&) = delete;
    RawImage& operator=(const RawImage&) = delete;
    ~RawImage() override { CloseHandle(file_); }

    const std::string& Name() const override { return path_; }
    std::uint64_t Size() const override { return size_; }

    void ReadAt(std::uint64_t offset, std::byte* buffer, std::size_t size) const override {
        while (size > 0) {
            const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            if (!ReadFile(file_, buffer, ask, &got, &at)) {
                throw ImageError{"cannot read at byte " + std::to_string(offset) + " of '" + path_ +
                                 "': " + SystemMessage(GetLastError())};
            }
            if (got == 0) {
                throw ImageError{"'" + path_ + "' ended at byte " + std::to_string(offset) +
                                 " while being read: did it shrink?"};
            }
            buffer += got;
            size -= got;
            offset += got;
        }
    }

private:
    std::string path_;
    HANDLE file_;
    std::uint64_t size_;
};

} // namespace

std::unique_ptr<MemberImage> OpenRawImage(const std::string& path) {
    // Evidence is opened for reading only; others may keep it open for writing (a mounted
    // disk), which is why the share mode allows it.
    const HANDLE file =
        CreateFileW(WideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw ImageError{"cannot open '" + path + "': " + SystemMessage(GetLastError())};
    }
    std::uint64_t size = 0;
    LARGE_INTEGER fileSize{};
    if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &fileSize) &&
        fileSize.QuadPart > 0) {
        size = static_cast<std::uint64_t>(fileSize.QuadPart);
    } else {
        // A drive or a volume has no file size: the disk says its length.
        GET_LENGTH_INFORMATION length{};
        DWORD returned = 0;
        if (DeviceIoControl(file, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof(length),
                            &returned, nullptr)) {
            size = static_cast<std::uint64_t>(length.Length.QuadPart);
        } else if (GetFileSizeEx(file, &fileSize)) {
            size = static_cast<std::uint64_t>(fileSize.QuadPart);
        } else {
            const DWORD error = GetLastError();
            CloseHandle(file);
            throw ImageError{"cannot get the size of '" + path + "': " + SystemMessage(error)};
        }
    }
    return std::make_unique<RawImage>(path, file, size);
}
