// Writing the volume on Windows, and the Ctrl-C flag.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <winioctl.h>

#include "cli/images/MemberImage.h"
#include "cli/images/Output.h"
#include "cli/images/win32/WideText.h"

namespace {

// Returns the path's full form, for telling whether two names are one file.
std::wstring FullPath(const std::string& path) {
    // The first call returns the length with the closing null, the second the length without it,
    // so the resize drops the null: for "C:\a" they return 5 and 4. The file need not exist, and a
    // path that cannot be expanded is compared as it was given.
    const std::wstring wide = WideText(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return wide;
    }
    std::wstring full(size, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    full.resize(written);
    return full;
}

// Compares names only, ignoring case, before anything is opened or created. Another name for the
// same file is left to SameFileAs, which needs an open handle.
void RefuseMember(const std::string& path, const std::vector<std::string>& members) {
    const std::wstring target = FullPath(path);
    for (const std::string& member : members) {
        if (CompareStringOrdinal(FullPath(member).c_str(), -1, target.c_str(), -1, TRUE) ==
            CSTR_EQUAL) {
            throw ImageError{"the output '" + path + "' is the member '" + member +
                             "': members are never written"};
        }
    }
}

// The file an open handle is: its volume and index, which hard links share.
bool SameFileAs(HANDLE opened, const std::string& member) {
    // Asks for no read or write access, just enough to query the file's identity. That also lets
    // the open succeed while CreateVolumeFile holds the same file without sharing it.
    const HANDLE other = CreateFileW(WideText(member).c_str(), 0,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (other == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    const bool same = GetFileInformationByHandle(opened, &a) &&
                      GetFileInformationByHandle(other, &b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    CloseHandle(other);
    return same;
}

// Works in two ways, told apart by `part_`. With a part name, data goes to that file at given
// offsets and Finish renames it to `path_`; with an empty one, data is written in sequence and
// nothing is resized, renamed or deleted.
class HandleOutput final : public VolumeOutput {
public:
    HandleOutput(HANDLE file, std::string shown, std::string part, std::string path, bool own)
        : file_(file), shown_(std::move(shown)), part_(std::move(part)), path_(std::move(path)),
          own_(own) {
        // A file system that cannot make the file sparse is no error: the flag stays false and
        // callers learn of it through Sparse().
        if (!part_.empty()) {
            DWORD returned = 0;
            sparse_ = DeviceIoControl(file_, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned,
                                      nullptr) != 0;
        }
    }
    HandleOutput(const HandleOutput&) = delete;
    HandleOutput& operator=(const HandleOutput&) = delete;
    ~HandleOutput() override {
        // Closing comes before deleting, because the part file is opened without sharing and could
        // not be deleted while its handle is open. After a completed Finish neither step applies.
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
            // WriteFile takes a 32-bit count, so large buffers go out in pieces of at most 1 GiB:
            // 2.5 GiB takes at least three rounds.
            const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
            DWORD put = 0;
            BOOL done = FALSE;
            if (part_.empty()) {
                done = WriteFile(file_, data, ask, &put, nullptr);
            } else {
                // Places the write by offset, whatever the file pointer says. The 64-bit offset is
                // split in halves: 0x180000000 becomes Offset 0x80000000 and OffsetHigh 1.
                OVERLAPPED at{};
                at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
                at.OffsetHigh = static_cast<DWORD>(offset >> 32);
                done = WriteFile(file_, data, ask, &put, &at);
            }
            // A write that succeeds with zero bytes would repeat forever, so it is reported as a
            // full disk.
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

    // The order matters: size, flush, close, rename. The final name appears only after the data
    // has been flushed, and a throw at any step leaves `finished_` false, so the destructor
    // removes the part file.
    void Finish(std::uint64_t size) override {
        if (!part_.empty()) {
            LARGE_INTEGER end{};
            end.QuadPart = static_cast<LONGLONG>(size);
            // Sets the exact length, which also extends the file when the end of the volume was
            // skipped rather than written.
            if (!SetFilePointerEx(file_, end, nullptr, FILE_BEGIN) || !SetEndOfFile(file_) ||
                !FlushFileBuffers(file_)) {
                throw ImageError{"cannot complete '" + shown_ +
                                 "': " + SystemMessage(GetLastError())};
            }
        }
        if (own_) {
            // Cleared before closing, so that the destructor does not close the handle a second
            // time if this throws.
            const HANDLE file = file_;
            file_ = INVALID_HANDLE_VALUE;
            if (!CloseHandle(file)) {
                throw ImageError{"cannot close '" + shown_ + "': " + SystemMessage(GetLastError())};
            }
        }
        // Needs the handle closed first, since it shares nothing. An earlier file at `path_` is
        // replaced.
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
    bool sparse_ = false;
    bool finished_ = false;
};

// Atomic because Windows runs the control handler on a thread of its own.
std::atomic<bool> interrupted{false};

// TRUE marks the event as handled, which keeps the default handler from ending the process, so the
// program can stop by itself and clean up. Other events, such as closing the console, go on to the
// next handler.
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
    // Opened without emptying it, and emptied only once it is known to be no member (a hard
    // link to one has another name).
    const HANDLE file = CreateFileW(WideText(part).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw ImageError{"cannot create '" + part + "': " + SystemMessage(GetLastError())};
    }
    for (const std::string& member : members) {
        if (SameFileAs(file, member)) {
            // No object owns the handle yet, so each failure from here on closes it by hand.
            CloseHandle(file);
            throw ImageError{"the output '" + part + "' is the member '" + member +
                             "': members are never written"};
        }
    }
    // A newly opened file has its pointer at byte 0, so setting the end there empties it.
    if (!SetEndOfFile(file)) {
        // Saved before CloseHandle, which may overwrite the last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        throw ImageError{"cannot empty '" + part + "': " + SystemMessage(error)};
    }
    return std::make_unique<HandleOutput>(file, part, part, path, true);
}

void CatchInterrupts() {
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool Interrupted() {
    return interrupted;
}
