// Serving the volume through libfuse 3: a folder holding one read-only file. Ctrl-C ends it
// only once nothing holds the file open, so that a filesystem mounted from the volume is not
// cut off under its user; a second Ctrl-C forces it.
#define FUSE_USE_VERSION 31

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <fuse.h>
#include <fuse_lowlevel.h>

#include "engine/media/MemberImage.h"
#include "engine/output/Mount.h"

namespace {

struct Served {
    Volume* volume;
    const VolumePart* part; // what of the volume the file holds
    std::string path;       // "/" and the file's name
    time_t mounted;         // the times the folder and the file show
};

// What the signal handler shares with the callbacks. One volume is served at a time.
fuse_session* theSession = nullptr;
// The file's and the folder's handles open: the volume in use, or its folder being listed.
std::atomic<int> openFiles{0};
std::atomic<int> interrupts{0};
std::atomic<bool> forced{false};
// Messages written from the signal handler, made before serving starts.
std::string inUseMessage;
std::string forcedMessage;
std::string releasedMessage;
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Writes to stderr with write(2) alone: it runs in the signal handler.
void Say(const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, at, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
}

// The first interrupt ends serving when nothing holds the volume open, else says why it goes
// on; the second ends it anyway. The interrupted read of /dev/fuse brings the loop round to
// see the exit.
extern "C" void OnMountInterrupt(int /*signal*/) {
    const int saved = errno;
    const int count = ++interrupts;
    if (openFiles.load() == 0) {
        fuse_session_exit(theSession);
    } else if (count == 1) {
        Say(inUseMessage);
    } else {
        forced = true;
        Say(forcedMessage);
        fuse_session_exit(theSession);
    }
    errno = saved;
}

// Catches the interrupts for as long as it lives; restores what was there before.
class InterruptHandlers {
public:
    InterruptHandlers() {
        struct sigaction action {};
        action.sa_handler = OnMountInterrupt;
        sigemptyset(&action.sa_mask);
        for (const int signal : kSignals) {
            sigaddset(&action.sa_mask, signal);
        }
        action.sa_flags = 0; // no SA_RESTART: the loop's read must return
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (sigaction(kSignals[i], &action, &previous_[i]) != 0) {
                Restore(i);
                throw ImageError{"cannot catch Ctrl-C to unmount the volume"};
            }
        }
        if (sigaction(SIGPIPE, &ignore, &previousPipe_) != 0) {
            Restore(kSignals.size());
            throw ImageError{"cannot catch Ctrl-C to unmount the volume"};
        }
        pipeSet_ = true;
    }
    InterruptHandlers(const InterruptHandlers&) = delete;
    InterruptHandlers& operator=(const InterruptHandlers&) = delete;
    ~InterruptHandlers() { Restore(kSignals.size()); }

private:
    void Restore(std::size_t count) {
        if (pipeSet_) {
            sigaction(SIGPIPE, &previousPipe_, nullptr);
            pipeSet_ = false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            sigaction(kSignals[i], &previous_[i], nullptr);
        }
    }

    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> previous_{};
    struct sigaction previousPipe_ {};
    bool pipeSet_ = false;
};

Served& Current() {
    return *static_cast<Served*>(fuse_get_context()->private_data);
}

// No exception leaves these callbacks: libfuse is C.
extern "C" int GetAttributes(const char* path, struct stat* info, fuse_file_info* /*file*/) {
    std::memset(info, 0, sizeof(*info));
    const Served& served = Current();
    info->st_atime = info->st_mtime = info->st_ctime = served.mounted;
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0555;
        info->st_nlink = 2;
        return 0;
    }
    if (served.path != path) {
        return -ENOENT;
    }
    info->st_mode = S_IFREG | 0444;
    info->st_nlink = 1;
    info->st_size = static_cast<off_t>(served.part->Size());
    return 0;
}

extern "C" int ReadFolder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
                          fuse_file_info* /*file*/, fuse_readdir_flags /*flags*/) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    const Served& served = Current();
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, served.path.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

extern "C" int Open(const char* path, fuse_file_info* file) {
    if (Current().path != path) {
        return -ENOENT;
    }
    if ((file->flags & O_ACCMODE) != O_RDONLY) {
        return -EROFS;
    }
    file->keep_cache = 1;
    ++openFiles;
    return 0;
}

// The last handle closed after Ctrl-C ends serving.
void Released() {
    if (--openFiles == 0 && interrupts.load() > 0 && !forced.load()) {
        Say(releasedMessage);
        fuse_session_exit(theSession);
    }
}

extern "C" int Release(const char* /*path*/, fuse_file_info* /*file*/) {
    Released();
    return 0;
}

// A listing of the folder holds a handle too: serving ends only once it is closed, so that
// no listing is cut off and every handle is given back before the session goes.
extern "C" int OpenFolder(const char* path, fuse_file_info* /*file*/) {
    if (std::strcmp(path, "/") != 0) {
        return -ENOTDIR;
    }
    ++openFiles;
    return 0;
}

extern "C" int ReleaseFolder(const char* /*path*/, fuse_file_info* /*file*/) {
    Released();
    return 0;
}

extern "C" int Read(const char* path, char* buffer, size_t size, off_t offset,
                    fuse_file_info* /*file*/) {
    Served& served = Current();
    if (served.path != path) {
        return -ENOENT;
    }
    const std::uint64_t end = served.part->Size();
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= end) {
        return 0;
    }
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, end - static_cast<std::uint64_t>(offset)));
    try {
        served.part->Read(*served.volume, static_cast<std::uint64_t>(offset),
                          reinterpret_cast<std::byte*>(buffer), count);
    } catch (...) {
        return -EIO;
    }
    return static_cast<int>(count);
}

struct ArgsDelete {
    void operator()(fuse_args* args) const { fuse_opt_free_args(args); }
};

} // namespace

ServeEnd ServeVolume(Volume& volume, const std::string& folder, const std::string& name,
                     const std::function<void()>& ready) {
    return ServeVolume(volume, VolumePart(volume), folder, name, ready);
}

ServeEnd ServeVolume(Volume& volume, const VolumePart& part, const std::string& folder,
                     const std::string& name, const std::function<void()>& ready) {
    Served served{&volume, &part, "/" + name, std::time(nullptr)};
    fuse_operations operations{};
    operations.getattr = GetAttributes;
    operations.readdir = ReadFolder;
    operations.open = Open;
    operations.read = Read;
    operations.release = Release;
    operations.opendir = OpenFolder;
    operations.releasedir = ReleaseFolder;

    const std::string file = folder + "/" + name;
    inUseMessage = "tarnovex-cli: the volume is in use: " + file +
                   " is open (a program reads it or lists its folder, or a filesystem is mounted "
                   "from it); unmount "
                   "it first (umount that filesystem, close the file), then " +
                   folder +
                   " is unmounted; Ctrl-C again forces the unmount, and what uses the volume "
                   "then gets I/O errors\n";
    forcedMessage = "tarnovex-cli: Ctrl-C again: unmounting " + folder +
                    " although the volume is in use; what still uses it gets I/O errors\n";
    releasedMessage = "tarnovex-cli: the volume is no longer in use: unmounting " + folder + "\n";
    openFiles = 0;
    interrupts = 0;
    forced = false;

    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    const std::unique_ptr<fuse_args, ArgsDelete> owner(&args);
    for (const char* arg : {"tarnovex-cli", "-o", "ro,fsname=tarnovex,subtype=tarnovex"}) {
        if (fuse_opt_add_arg(&args, arg) != 0) {
            throw ImageError{"out of memory"};
        }
    }
    fuse* session = fuse_new(&args, &operations, sizeof(operations), &served);
    if (session == nullptr) {
        throw ImageError{"cannot set up FUSE to mount the volume"};
    }
    if (fuse_mount(session, folder.c_str()) != 0) {
        fuse_destroy(session);
        throw ImageError{"cannot mount the volume at '" + folder +
                         "' (is it an empty folder, and is /dev/fuse there?)"};
    }
    theSession = fuse_get_session(session);
    int status = 0;
    try {
        const InterruptHandlers handlers;
        ready();
        status = fuse_loop(session);
    } catch (...) {
        fuse_unmount(session);
        fuse_destroy(session);
        theSession = nullptr;
        throw;
    }
    fuse_unmount(session);
    fuse_destroy(session);
    theSession = nullptr;
    if (status < 0) {
        throw ImageError{"serving the volume at '" + folder +
                         "' failed: " + std::strerror(-status)};
    }
    return forced ? ServeEnd::Forced : ServeEnd::Unmounted;
}
