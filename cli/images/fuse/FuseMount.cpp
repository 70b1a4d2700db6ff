// Serving the volume through libfuse 3: a folder holding one read-only file.
#define FUSE_USE_VERSION 31

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/stat.h>

#include <fuse.h>

#include "cli/images/MemberImage.h"
#include "cli/images/Mount.h"

namespace {

// Lives on ServeVolume's stack and reaches the callbacks as libfuse's private data, so it has to
// outlast the session. `volume` is borrowed.
struct Served {
    Volume* volume;
    std::string path; // "/" and the file's name
    time_t mounted;   // the times the folder and the file show
};

// Works only inside a callback: libfuse fills the context in for the request being served, and its
// private data is the pointer ServeVolume gave to fuse_new.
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
    info->st_size = static_cast<off_t>(served.volume->Size());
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
    // Folder entries are bare names, so the leading slash is skipped: "/disk.img" is listed as
    // "disk.img".
    fill(buffer, served.path.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

extern "C" int Open(const char* path, fuse_file_info* file) {
    if (Current().path != path) {
        return -ENOENT;
    }
    // Masks out the other open flags, so that only the access mode decides: write-only and
    // read-write are both refused.
    if ((file->flags & O_ACCMODE) != O_RDONLY) {
        return -EROFS;
    }
    // Lets the kernel keep pages cached from an earlier open, which relies on the volume's bytes
    // staying the same while it is mounted.
    file->keep_cache = 1;
    return 0;
}

extern "C" int Read(const char* path, char* buffer, size_t size, off_t offset,
                    fuse_file_info* /*file*/) {
    Served& served = Current();
    if (served.path != path) {
        return -ENOENT;
    }
    const std::uint64_t end = served.volume->Size();
    // Zero bytes is how a read tells the end of the file. Testing this first also keeps the
    // subtraction below from wrapping around.
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= end) {
        return 0;
    }
    // A read across the end is cut short: 4096 bytes asked for at offset 9000 of a 10000-byte
    // volume give 1000.
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(size, end - static_cast<std::uint64_t>(offset)));
    try {
        served.volume->Read(static_cast<std::uint64_t>(offset),
                            reinterpret_cast<std::byte*>(buffer), count);
    } catch (...) {
        return -EIO;
    }
    return static_cast<int>(count);
}

// Frees what libfuse allocated inside the arguments, not the struct itself, which is a local of
// ServeVolume.
struct ArgsDelete {
    void operator()(fuse_args* args) const { fuse_opt_free_args(args); }
};

} // namespace

void ServeVolume(Volume& volume, const std::string& folder, const std::string& name,
                 const std::function<void()>& ready) {
    Served served{&volume, "/" + name, std::time(nullptr)};
    fuse_operations operations{};
    operations.getattr = GetAttributes;
    operations.readdir = ReadFolder;
    operations.open = Open;
    operations.read = Read;

    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    const std::unique_ptr<fuse_args, ArgsDelete> owner(&args);
    // The first argument stands for the program's name, as in argv; options start at the second.
    for (const char* arg : {"tarnovex-cli", "-o", "ro,fsname=tarnovex,subtype=tarnovex"}) {
        if (fuse_opt_add_arg(&args, arg) != 0) {
            throw ImageError{"out of memory"};
        }
    }
    fuse* session = fuse_new(&args, &operations, sizeof(operations), &served);
    if (session == nullptr) {
        throw ImageError{"cannot set up FUSE to mount the volume"};
    }
    // Nothing is mounted when this fails, so the session is destroyed without an unmount.
    if (fuse_mount(session, folder.c_str()) != 0) {
        fuse_destroy(session);
        throw ImageError{"cannot mount the volume at '" + folder +
                         "' (is it an empty folder, and is /dev/fuse there?)"};
    }
    fuse_session* low = fuse_get_session(session);
    if (fuse_set_signal_handlers(low) != 0) {
        fuse_unmount(session);
        fuse_destroy(session);
        throw ImageError{"cannot catch Ctrl-C to unmount the volume"};
    }
    try {
        // Called once the folder is mounted and signals are caught, but before requests are
        // answered: a callback that waits for a read from the mount would block for good.
        ready();
    } catch (...) {
        fuse_remove_signal_handlers(low);
        fuse_unmount(session);
        fuse_destroy(session);
        throw;
    }
    // Blocks until the folder is unmounted or a signal ends the session. This loop is
    // single-threaded, so the volume is read by one request at a time.
    const int status = fuse_loop(session);
    fuse_remove_signal_handlers(low);
    fuse_unmount(session);
    fuse_destroy(session);
    // Only a negative status is a failure, an errno with its sign turned; ending by a signal is a
    // normal end.
    if (status < 0) {
        throw ImageError{"serving the volume at '" + folder +
                         "' failed: " + std::strerror(-status)};
    }
}
