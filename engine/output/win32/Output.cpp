// Writing the volume on Windows, and the Ctrl-C flag.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include "engine/media/MemberImage.h"
#include "engine/media/win32/WideText.h"
#include "engine/output/Output.h"

namespace {

// One place a path's bytes are kept, as Windows tells it: a file (its volume's serial number
// and its index, which hard links share), a volume (its \\?\Volume{...}\ name) or a physical
// drive (its number); with the words that say how it was reached from the path. `around`
// marks a piece that holds the path's bytes among others (the volume a file lies on, the
// drives of a volume): two paths that meet only in pieces around both keep apart.
struct Piece {
    std::wstring key;
    bool around = false;
    std::string how;
};

// What a path really is: the path itself first, then what stores it.
using Storage = std::vector<Piece>;

// Returns UTF-16 text from the system as UTF-8, for messages.
std::string NarrowText(const std::wstring& text) {
    if (text.empty()) {
        return "";
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                            size, nullptr, nullptr);
    }
    return narrow;
}

std::string Joined(const std::string& how, const std::string& step) {
    return how.empty() ? step : how + ", and " + step;
}

void Add(Storage& pieces, const std::wstring& key, bool around, const std::string& how) {
    for (const Piece& piece : pieces) {
        if (piece.key == key && piece.around == around) {
            return;
        }
    }
    pieces.push_back({key, around, how});
}

HANDLE OpenToExamine(const std::wstring& path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::wstring FileKey(const BY_HANDLE_FILE_INFORMATION& info) {
    return L"file " + std::to_wstring(info.dwVolumeSerialNumber) + L":" +
           std::to_wstring((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                           info.nFileIndexLow);
}

std::wstring DriveKey(DWORD number) {
    return L"drive " + std::to_wstring(number);
}

std::string DriveName(DWORD number) {
    return "\\\\.\\PhysicalDrive" + std::to_string(number);
}

// A device rather than a file: \\.\NAME or \\?\NAME with nothing after the name
// (\\.\PhysicalDrive1, \\.\D:, \\?\Volume{...}); \\.\D:\ is the volume's root folder.
bool IsDevicePath(const std::string& path) {
    return path.size() > 4 &&
           (path.compare(0, 4, "\\\\.\\") == 0 || path.compare(0, 4, "\\\\?\\") == 0) &&
           path.find('\\', 4) == std::string::npos && path.find('/', 4) == std::string::npos;
}

// Adds the drives a volume (open as `volume`) lies on.
void AddDrivesOf(Storage& pieces, HANDLE volume, const std::string& shown, const std::string& how) {
    // Room for a volume spread over 32 drives.
    std::vector<std::byte> room(sizeof(VOLUME_DISK_EXTENTS) + 32 * sizeof(DISK_EXTENT));
    DWORD returned = 0;
    if (!DeviceIoControl(volume, IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS, nullptr, 0, room.data(),
                         static_cast<DWORD>(room.size()), &returned, nullptr)) {
        return;
    }
    VOLUME_DISK_EXTENTS extents{};
    std::memcpy(&extents, room.data(), sizeof(extents));
    const DWORD count = extents.NumberOfDiskExtents < 33 ? extents.NumberOfDiskExtents : 33;
    for (DWORD i = 0; i < count; ++i) {
        DISK_EXTENT extent{};
        std::memcpy(&extent,
                    room.data() + offsetof(VOLUME_DISK_EXTENTS, Extents) + i * sizeof(DISK_EXTENT),
                    sizeof(extent));
        Add(pieces, DriveKey(extent.DiskNumber), true,
            Joined(how, shown + " lies on " + DriveName(extent.DiskNumber)));
    }
}

// The \\?\Volume{...}\ name of the volume mounted at `root` (such as C:\), or empty.
std::wstring VolumeName(const std::wstring& root) {
    std::wstring name(MAX_PATH + 1, L'\0');
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name.data(),
                                           static_cast<DWORD>(name.size()))) {
        return L"";
    }
    name.resize(wcslen(name.c_str()));
    return name;
}

// Adds the volume that holds the file at `path` and the drives it lies on.
void AddVolumeOf(Storage& pieces, const std::string& path) {
    const std::wstring wide = WideText(path);
    std::wstring root(MAX_PATH + 1, L'\0');
    const DWORD full = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring absolute(full + 1, L'\0');
    if (full == 0 || GetFullPathNameW(wide.c_str(), full + 1, absolute.data(), nullptr) == 0 ||
        !GetVolumePathNameW(absolute.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return;
    }
    root.resize(wcslen(root.c_str()));
    const std::wstring volume = VolumeName(root);
    if (volume.empty()) {
        return;
    }
    const std::string how = "'" + path + "' lies on the volume " + NarrowText(root);
    Add(pieces, volume, true, how);
    // The volume's device is its name without the closing backslash.
    const HANDLE device = OpenToExamine(volume.substr(0, volume.size() - 1));
    if (device != INVALID_HANDLE_VALUE) {
        AddDrivesOf(pieces, device, "the volume " + NarrowText(root), how);
        CloseHandle(device);
    }
}

// What the file open as `file` (at `path`) is, and what holds it.
Storage StorageOfFile(HANDLE file, const std::string& path) {
    Storage storage;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file, &info)) {
        Add(storage, FileKey(info), false, "");
    }
    AddVolumeOf(storage, path);
    return storage;
}

// What `path` is: a drive, a volume and the drives it lies on, or a file and its volume.
// Empty when it cannot be examined (it does not exist).
Storage StorageOf(const std::string& path) {
    Storage storage;
    const std::wstring wide = WideText(path);
    const HANDLE handle = OpenToExamine(wide);
    if (handle == INVALID_HANDLE_VALUE) {
        return storage;
    }
    if (!IsDevicePath(path)) {
        storage = StorageOfFile(handle, path);
        CloseHandle(handle);
        return storage;
    }
    STORAGE_DEVICE_NUMBER number{};
    DWORD returned = 0;
    const bool numbered = DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                                          &number, sizeof(number), &returned, nullptr) != 0;
    if (numbered && number.DeviceType == FILE_DEVICE_DISK && number.PartitionNumber == 0) {
        Add(storage, DriveKey(number.DeviceNumber), false, "");
    } else {
        // A volume: by its name where it has one (\\.\D: is mounted at D:\), then its drives.
        const std::string name = path.substr(4);
        std::wstring volume;
        if (name.size() == 2 && name[1] == ':') {
            volume = VolumeName(WideText(name + "\\"));
        } else if (name.compare(0, 7, "Volume{") == 0) {
            volume = L"\\\\?\\" + WideText(name) + L"\\";
        }
        Add(storage, volume.empty() ? L"device " + wide : volume, false, "");
        AddDrivesOf(storage, handle, "'" + path + "'", "");
        if (numbered && number.DeviceType == FILE_DEVICE_DISK) {
            Add(storage, DriveKey(number.DeviceNumber), true,
                "'" + path + "' lies on " + DriveName(number.DeviceNumber));
        }
    }
    CloseHandle(handle);
    return storage;
}

// True, with `how` said, when writing to one of `a` and `b` could change the other: they
// hold a piece in common that is not merely around both.
bool Overlaps(const Storage& a, const Storage& b, std::string& how) {
    for (const Piece& x : a) {
        for (const Piece& y : b) {
            if (x.key == y.key && !(x.around && y.around)) {
                how = x.how.empty() ? y.how : y.how.empty() ? x.how : x.how + "; " + y.how;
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
        if (Overlaps(target, StorageOf(member), how)) {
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

// Throws when `path` names one of the members, or a file on a volume or drive that is one.
void RefuseMember(const std::string& path, const std::vector<std::string>& members) {
    RefuseOverlap(StorageOf(path), members, path);
}

class HandleOutput final : public VolumeOutput {
public:
    // `members` are checked once more against the name the file is renamed to.
    HandleOutput(HANDLE file, std::string shown, std::string part, std::string path, bool own,
                 std::vector<std::string> members)
        : file_(file), shown_(std::move(shown)), part_(std::move(part)), path_(std::move(path)),
          own_(own), members_(std::move(members)) {
        if (!part_.empty()) {
            DWORD returned = 0;
            sparse_ = DeviceIoControl(file_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                                      nullptr) != 0;
        }
    }
    HandleOutput(const HandleOutput&) = delete;
    HandleOutput& operator=(const HandleOutput&) = delete;
    ~HandleOutput() override {
        if (own_ && file_ != INVALID_HANDLE_VALUE) {
            CloseHandle(file_);
        }
        if (!finished_ && !part_.empty()) {
            DeleteFileW(WideText(part_).c_str());
        }
    }

    bool Sparse() const override { return sparse_; }

    void Write(std::uint64_t offset, const std::byte* data, std::size_t size) override {
        while (size > 0) {
            const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            DWORD put = 0;
            BOOL done = FALSE;
            if (part_.empty()) {
                done = WriteFile(file_, data, ask, &put, nullptr);
            } else {
                OVERLAPPED at{};
                at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
                at.OffsetHigh = static_cast<DWORD>(offset >> 32);
                done = WriteFile(file_, data, ask, &put, &at);
            }
            if (!done || put == 0) {
                throw ImageError{"cannot write at byte " + std::to_string(offset) + " of '" +
                                 shown_ +
                                 "': " + SystemMessage(done ? ERROR_DISK_FULL : GetLastError())};
            }
            data += put;
            size -= put;
            offset += put;
        }
    }

    void Finish(std::uint64_t size) override {
        if (!part_.empty()) {
            LARGE_INTEGER end{};
            end.QuadPart = static_cast<LONGLONG>(size);
            if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_) ||
                !FlushFileBuffers(file_)) {
                throw ImageError{"cannot complete '" + shown_ +
                                 "': " + SystemMessage(GetLastError())};
            }
        }
        if (own_) {
            const HANDLE file = file_;
            file_ = INVALID_HANDLE_VALUE;
            if (!CloseHandle(file)) {
                throw ImageError{"cannot close '" + shown_ + "': " + SystemMessage(GetLastError())};
            }
        }
        if (!part_.empty()) {
            // Whatever took the name since the start (a member by another name) is never
            // replaced.
            RefuseMember(path_, members_);
        }
        if (!part_.empty() && !MoveFileExW(WideText(part_).c_str(), WideText(path_).c_str(),
                                           MOVEFILE_REPLACE_EXISTING)) {
            throw ImageError{"cannot rename '" + part_ + "' to '" + path_ +
                             "': " + SystemMessage(GetLastError())};
        }
        finished_ = true;
    }

private:
    HANDLE file_;
    std::string shown_;
    std::string part_;
    std::string path_;
    bool own_;
    std::vector<std::string> members_;
    bool sparse_ = false;
    bool finished_ = false;
};

std::atomic<bool> interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        interrupted = true;
        return TRUE;
    }
    return FALSE;
}

} // namespace

std::unique_ptr<VolumeOutput> CreateVolumeFile(const std::string& path,
                                               const std::vector<std::string>& members) {
    RefuseMember(path, members);
    const std::string part = path + ".part";
    RefuseMember(part, members);
    // The new file lies on its folder's volume: never one that is a member, nor on a member
    // drive.
    Storage folder;
    AddVolumeOf(folder, part);
    RefuseOverlap(folder, members, part);
    // Opened without emptying it, and emptied only once it is known to be no member (a hard
    // link to one has another name); removed when refused, if made here.
    const HANDLE file = CreateFileW(WideText(part).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw ImageError{"cannot create '" + part + "': " + SystemMessage(GetLastError())};
    }
    const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
    try {
        RefuseOverlap(StorageOfFile(file, part), members, part);
    } catch (const ImageError&) {
        CloseHandle(file);
        if (made) {
            DeleteFileW(WideText(part).c_str());
        }
        throw;
    }
    if (!SetEndOfFile(file)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        throw ImageError{"cannot empty '" + part + "': " + SystemMessage(error)};
    }
    return std::make_unique<HandleOutput>(file, part, part, path, true, members);
}

std::string SameSource(const std::string& a, const std::string& b) {
    const Storage one = StorageOf(a);
    const Storage other = StorageOf(b);
    std::string how;
    if (!one.empty() && !other.empty() && one.front().key == other.front().key) {
        return "one file";
    }
    if (Overlaps(one, other, how)) {
        return how;
    }
    return "";
}

void RefuseMemberStreams(const std::vector<std::string>& members) {
    struct Stream {
        DWORD handle;
        int fd;
        const char* name;
    };
    for (const Stream stream : {Stream{STD_OUTPUT_HANDLE, 1, "standard output"},
                                Stream{STD_ERROR_HANDLE, 2, "standard error"}}) {
        const HANDLE file = GetStdHandle(stream.handle);
        if (file == nullptr || file == INVALID_HANDLE_VALUE ||
            GetFileType(file) != FILE_TYPE_DISK) {
            continue;
        }
        std::wstring path(32768, L'\0');
        const DWORD length =
            GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
        path.resize(length < path.size() ? length : 0);
        std::string how;
        const std::string* member =
            OverlappedMember(StorageOfFile(file, NarrowText(path)), members, how);
        if (member == nullptr) {
            continue;
        }
        // Nothing more goes to the member, not even the message: the stream is pointed at
        // NUL, read-only, so that a write to it fails.
        const int nothing = _open("NUL", _O_RDONLY | _O_BINARY);
        if (nothing >= 0) {
            _dup2(nothing, stream.fd);
            _close(nothing);
        }
        SetStdHandle(stream.handle, INVALID_HANDLE_VALUE);
        throw ImageError{std::string(stream.name) + " " + MemberMet(*member, how)};
    }
}

void CatchInterrupts() {
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() {
    return interrupted;
}
