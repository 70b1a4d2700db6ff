/*
 * Turns an ImageKind into a disk image by running the system's formatting and partitioning tools
 * through the shell, then hands out its bytes or a tool's output about it. ImageBytes and
 * ToolOutput both go through PathOf, which calls Make on a kind's first use and remembers the
 * path; Make composes shell lines for Run, which throws when one fails. Images, source files and
 * the command log lie in one folder made on first use. The caches are plain static maps and the
 * log is one shared file, all without locking, so calls must come one at a time.
 */
#include "TestImages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A private temporary folder, removed with everything in it when the program ends.
class TempFolder {
public:
    // mkdtemp writes the chosen name over the X's, so it needs the string's own writable buffer.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnovex-evidence-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        }
        path_ = pattern;
    }
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the program.
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // A copy's destructor would remove the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

const fs::path& Folder() {
    static const TempFolder folder;
    return folder.Path();
}

// Single quotes keep spaces and dollar signs from the shell; the path itself must hold no single
// quote, which would end the quoting.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command with the system's tools on PATH; returns what it printed, or throws
// with its output when it fails.
std::string Run(const std::string& command) {
    const fs::path log = Folder() / "command.log";
    // The parentheses make a subshell, so the redirection covers every part of a compound command
    // and an "exit" inside it sets the status seen here.
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; export MTOOLS_SKIP_CHECK=1; (" +
                             command + ") >" + Quoted(log) + " 2>&1";
    const int status = std::system(full.c_str());
    std::string output = ReadText(log);
    // This is the wait status, not the exit code: on Linux a tool that exits with 1 shows as 256.
    // The log is read before the test so that the exception can carry it.
    if (status != 0) {
        throw std::runtime_error("command failed (status " + std::to_string(status) +
                                 "): " + command + "\n" + output);
    }
    return output;
}

// resize_file needs an existing file, so one is created or emptied first; grown from nothing, it
// reads as zeros throughout.
void MakeFile(const fs::path& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

// Files to copy into the filesystems: text, a few of pseudo-random bytes, many small ones.
const fs::path& ContentFolder() {
    static const fs::path folder = [] {
        const fs::path root = Folder() / "content";
        fs::create_directories(root / "data");
        // The state runs on from file to file, so the bytes depend on the order of the writes
        // below and come out the same in every run.
        std::uint32_t state = 12345;
        const auto write = [&](const fs::path& path, std::size_t size) {
            std::ofstream out(path, std::ios::binary);
            for (std::size_t i = 0; i < size; ++i) {
                state = state * 1664525u + 1013904223u;
                // The top byte is taken because the low bits of such a generator repeat soon: its
                // lowest byte alone has a cycle of 256 steps.
                out.put(static_cast<char>(state >> 24));
            }
        };
        write(root / "data" / "a.bin", 100000);
        write(root / "data" / "b.bin", 300000);
        // Sizes rise from 700 to 1,650 bytes.
        for (int i = 0; i < 20; ++i) {
            write(root / ("small" + std::to_string(i) + ".bin"), 700 + 50 * std::size_t(i));
        }
        std::ofstream(root / "notes.txt") << "Evidence test content.\n";
        return root;
    }();
    return folder;
}

// 300 files of seeded bytes, 1 to 5,000 bytes long, for a directory that the kernel grows.
fs::path SeededFiles() {
    const fs::path root = Folder() / "seeded";
    fs::create_directories(root);
    // The seed is set anew in each call, so a second call would write the same files again.
    std::uint32_t state = 2026;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state;
    };
    for (int i = 0; i < 300; ++i) {
        std::ofstream out(root / ("seeded-file-" + std::to_string(i) + ".bin"), std::ios::binary);
        // Sizes come from the same sequence as the bytes. The remainder is 0 to 4,999, so adding 1
        // leaves no file empty.
        const std::size_t size = 1 + next() % 5000;
        for (std::size_t b = 0; b < size; ++b) {
            out.put(static_cast<char>(next() >> 24));
        }
    }
    return root;
}

// A protofile for mkfs.xfs -p (see mkfs.xfs(8)): the content folder's files and folders, in
// name order, and 200 more names for its notes in the root.
fs::path XfsProtofile(const fs::path& content) {
    const fs::path path = Folder() / "xfs.proto";
    std::ofstream out(path);
    // The root folder opened here stays open until the last "$" below.
    out << "/dev/null\n0 0\nd--755 0 0\n";
    // A std::function, because the lambda calls itself by name for subfolders.
    const std::function<void(const fs::path&)> list = [&](const fs::path& folder) {
        std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), {});
        // A directory_iterator gives no fixed order; sorting makes the entries come in the same
        // order in every run.
        std::sort(entries.begin(), entries.end());
        for (const fs::directory_entry& entry : entries) {
            const std::string name = entry.path().filename().string();
            if (entry.is_directory()) {
                out << name << " d--755 0 0\n";
                list(entry.path());
                // Closes the subfolder; without it the entries that follow would land inside it.
                out << "$\n";
            } else {
                out << name << " ---644 0 0 " << entry.path().string() << "\n";
            }
        }
    };
    list(content);
    for (int i = 0; i < 200; ++i) {
        out << "more-notes-" << i << " ---644 0 0 " << (content / "notes.txt").string() << "\n";
    }
    // Closes the root. The stream is flushed as it goes out of scope, before the caller starts
    // mkfs.xfs on the file.
    out << "$\n";
    return path;
}

// Formats and fills a new image, and returns its path. It keeps no record itself: PathOf sees to
// it that a kind already made is not made again.
fs::path Make(ImageKind kind) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const fs::path content = ContentFolder();
    const auto image = [&](const char* name, std::uint64_t size) {
        const fs::path path = Folder() / name;
        MakeFile(path, size);
        return path;
    };
    // With -d mke2fs fills the filesystem from a folder without a mount, so no root is needed.
    // `blocks` goes after the path as the filesystem's length in its own blocks; left empty,
    // mke2fs works it out.
    const auto mke2fs = [&](const fs::path& path, const std::string& options,
                            const std::string& blocks = "") {
        Run("mke2fs -q -F -t ext4 " + options + " -d " + Quoted(content) + " " + Quoted(path) +
            " " + blocks);
    };
    switch (kind) {
    case ImageKind::Ext4Blocks4K: {
        const fs::path path = image("ext4-4k.img", 32 * kMiB);
        // 32 MiB are 8,192 blocks of 4 KiB, and at 512 blocks a group that makes 16 groups.
        mke2fs(path, "-O metadata_csum -b 4096 -g 512");
        return path;
    }
    case ImageKind::Ext4Blocks1K: {
        const fs::path path = image("ext4-1k.img", 16 * kMiB);
        mke2fs(path, "-O metadata_csum -b 1024 -g 1024");
        return path;
    }
    case ImageKind::Ext4Crc16: {
        const fs::path path = image("ext4-crc16.img", 16 * kMiB);
        mke2fs(path, "-O ^metadata_csum,^64bit,uninit_bg -b 1024 -g 1024");
        return path;
    }
    case ImageKind::Ntfs:
    case ImageKind::Ntfs4K: {
        const bool large = kind == ImageKind::Ntfs4K;
        const fs::path path = image(large ? "ntfs-4k.img" : "ntfs.img", 16 * kMiB);
        Run("mkntfs -q -F -f -Q " + std::string(large ? "-s 4096 " : "") + Quoted(path));
        // ntfscp copies one file at a time, here into the root under its bare name: data/a.bin
        // becomes a.bin. File names must therefore differ across all the content's folders, or one
        // would replace another.
        for (const auto& entry : fs::recursive_directory_iterator(content)) {
            if (entry.is_regular_file()) {
                Run("ntfscp -q " + Quoted(path) + " " + Quoted(entry.path()) + " " +
                    entry.path().filename().string());
            }
        }
        return path;
    }
    case ImageKind::Fat32: {
        // One-sector clusters on 36 MiB give 73,728 sectors, enough to stay above FAT32's minimum
        // once the tables are taken off; 32 MiB would give 65,536 and fall below it.
        const fs::path path = image("fat32.img", 36 * kMiB);
        Run("mkfs.fat -F 32 -s 1 " + Quoted(path));
        Run("mcopy -s -i " + Quoted(path) + " " + Quoted(content) + "/* ::");
        return path;
    }
    case ImageKind::Gpt: {
        const fs::path path = image("gpt.img", 8 * kMiB);
        // The doubled backslashes leave "\n" for the shell's printf to turn into line ends. The
        // first partition covers sectors 2048 to 6143, and the second, given no size, takes the
        // rest from 6144.
        Run("printf 'label: gpt\\nstart=2048, size=4096, type=L\\nstart=6144, type=L\\n' | "
            "sfdisk -q " +
            Quoted(path));
        return path;
    }
    case ImageKind::MbrWithExt4: {
        const fs::path path = image("mbr-ext4.img", 24 * kMiB);
        Run("printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + Quoted(path));
        // Sector 2048 is byte 1,048,576, which kPartitionStart must match. 5,632 blocks of 4 KiB
        // are 22 MiB, so the filesystem ends at 23 MiB, inside the 24 MiB image.
        mke2fs(path, "-O metadata_csum -b 4096 -g 512 -E offset=" + std::to_string(kPartitionStart),
               "5632");
        return path;
    }
    case ImageKind::LogicalWithExt4: {
        const fs::path path = image("logical-ext4.img", 24 * kMiB);
        Run("printf 'label: dos\\nstart=2048, size=2048, type=83\\n"
            "start=4096, type=f\\nstart=6144, type=83\\n' | sfdisk -q " +
            Quoted(path));
        // The logical partition starts at sector 6144, which is 3 MiB and must match
        // kLogicalStart. 4,608 blocks are 18 MiB, so ext4 ends at 21 MiB of 24.
        mke2fs(path, "-O metadata_csum -b 4096 -g 512 -E offset=" + std::to_string(kLogicalStart),
               "4608");
        return path;
    }
    case ImageKind::XfsBuilt:
    case ImageKind::XfsMounted:
    case ImageKind::XfsV4Built: {
        const bool mounted = kind == ImageKind::XfsMounted;
        const bool v4 = kind == ImageKind::XfsV4Built;
        const fs::path path = image(mounted ? "xfs-mounted.img"
                                    : v4    ? "xfs-v4-built.img"
                                            : "xfs-built.img",
                                    64 * kMiB);
        // mkfs.xfs refuses less than 300 MiB but to the test suites it knows by these.
        std::string mkfs = "TEST_DIR=/tmp TEST_DEV=xfs QA_CHECK_FS=1 mkfs.xfs -q -f -d agcount=4 "
                           "-m uuid=" +
                           XfsUuid() + (v4 ? ",crc=0 " : " ");
        // mkfs.xfs fills these images itself from the protofile, so they need neither a mount nor
        // root.
        if (!mounted) {
            Run(mkfs + "-p " + Quoted(XfsProtofile(content)) + " " + Quoted(path));
            return path;
        }
        Run(mkfs + Quoted(path));
        const fs::path mount = Folder() / "xfs-mount";
        fs::create_directories(mount);
        // The copy's status is saved before umount overwrites it, and umount runs whether or not
        // the copy worked. The line succeeds only when mount, copy and umount all did.
        Run("mount -o loop " + Quoted(path) + " " + Quoted(mount) + " && (cp -r " +
            Quoted(content) + "/. " + Quoted(SeededFiles()) + "/. " + Quoted(mount) +
            "; status=$?; umount " + Quoted(mount) + " && exit $status)");
        return path;
    }
    case ImageKind::BtrfsBuilt: {
        const fs::path path = image("btrfs-built.img", 114 * kMiB);
        Run(std::string("mkfs.btrfs -q -f -U ") + BtrfsUuid() + " --rootdir " + Quoted(content) +
            " " + Quoted(path));
        return path;
    }
    case ImageKind::BtrfsMounted: {
        const fs::path path = image("btrfs-mounted.img", 114 * kMiB);
        const fs::path mount = Folder() / "btrfs-mount";
        fs::create_directories(mount);
        Run(std::string("mkfs.btrfs -q -f -U ") + BtrfsUuid() + " " + Quoted(path));
        Run("mount -o loop " + Quoted(path) + " " + Quoted(mount));
        // Copied twice, the second copy in a folder of many files, so that the kernel writes
        // trees of more than one level; unmounted whatever the copy did.
        const std::string copy = "cp -r " + Quoted(content) + "/. " + Quoted(mount) + " && mkdir " +
                                 Quoted(mount / "many") +
                                 " && for i in $(seq 1 "
                                 "400); do cp " +
                                 Quoted(content / "notes.txt") + " " + Quoted(mount / "many") +
                                 "/file-with-a-long-name-$i.txt; done";
        // Called directly and not through Run, whose exception would skip the umount below and
        // leave the image mounted inside the temporary folder.
        const int copied = std::system(copy.c_str());
        Run("umount " + Quoted(mount));
        // Checked after the umount, so that a failed copy leaves nothing mounted.
        if (copied != 0) {
            throw std::runtime_error("cannot copy the files into the mounted btrfs");
        }
        return path;
    }
    case ImageKind::Exfat:
    case ImageKind::ExfatMounted: {
        const bool mounted = kind == ImageKind::ExfatMounted;
        const fs::path path = image(mounted ? "exfat-mounted.img" : "exfat.img", 32 * kMiB);
        Run("mkfs.exfat -L TARNOVEX " + Quoted(path));
        Run("tune.exfat -I 0x7a4e5c31 " + Quoted(path));
        if (mounted) {
            // exfat-fuse in the foreground, so that its end (the volume written back and
            // marked clean) is waited for; the mount is polled for, up to a minute.
            const fs::path mount = Folder() / "exfat-mount";
            fs::create_directories(mount);
            const std::string m = Quoted(mount);
            // The wait gives up after 600 tries of 0.1 seconds, or at once when "kill -0" shows
            // that the daemon has ended. The copying is a function so that a failure returns from
            // it and the umount, the wait and the detaching still follow; its status becomes the
            // command's at the end. The loop device is detached after the daemon has ended, since
            // the daemon holds it until then.
            Run("loop=$(losetup -f --show " + Quoted(path) +
                ") || exit 1; mount.exfat-fuse -d \"$loop\" " + m +
                " >/dev/null 2>&1 & daemon=$!; "
                "tries=0; until mountpoint -q " +
                m +
                "; do tries=$((tries+1)); "
                "if [ $tries -gt 600 ] || ! kill -0 $daemon 2>/dev/null; then "
                "echo 'exfat-fuse did not mount'; kill $daemon; losetup -d \"$loop\"; exit 1; "
                "fi; sleep 0.1; done; "
                "copy() { cp -r " +
                Quoted(content) + "/. " + m + "/ && mkdir " + m +
                "/many || return 1; for i in $(seq 0 119); do cp " + Quoted(content / "notes.txt") +
                " " + m +
                "/many/a-rather-longer-name-that-needs-three-entries-$i.txt || return 1; "
                "done; }; copy; copied=$?; umount " +
                m +
                "; wait $daemon; losetup -d \"$loop\"; "
                "exit $copied");
        }
        return path;
    }
    case ImageKind::Exfat4K: {
        // mkfs.exfat takes its sector size from the device it formats.
        const fs::path path = image("exfat-4k.img", 32 * kMiB);
        // The status of the two tools is kept in `made`, so that the loop device is detached even
        // when one fails and the failure is still reported.
        Run("loop=$(losetup -f --show --sector-size 4096 " + Quoted(path) +
            ") || exit 1; mkfs.exfat -L TARNOVEX \"$loop\" && tune.exfat -I 0x7a4e5c31 "
            "\"$loop\"; made=$?; losetup -d \"$loop\"; exit $made");
        return path;
    }
    }
    // Every case above returns, so this is reached only by a value outside the enum. With no
    // default in the switch, compilers can warn of an enumerator left out.
    throw std::logic_error("unknown image kind");
}

std::map<ImageKind, fs::path>& Made() {
    static std::map<ImageKind, fs::path> made;
    return made;
}

// When Make throws, nothing is stored and the next call tries again from an emptied file. The
// reference stays valid as further kinds are added, because a std::map does not move its elements.
const fs::path& PathOf(ImageKind kind) {
    auto& made = Made();
    auto it = made.find(kind);
    if (it == made.end()) {
        it = made.emplace(kind, Make(kind)).first;
    }
    return it->second;
}

} // namespace

// An empty `why` is the answer "yes", so every branch must set or clear it, whatever text the
// caller passed in. Only the two Btrfs kinds are probed; for the others a missing tool shows as an
// exception from Run.
bool ImageCanBeMade(ImageKind kind, std::string& why) {
    // Looks along the same PATH as Run, so that a tool found here is found there too.
    const auto has = [](const char* tool) {
        const std::string probe =
            std::string("PATH=\"$PATH:/usr/sbin:/sbin\" command -v ") + tool + " >/dev/null 2>&1";
        return std::system(probe.c_str()) == 0;
    };
    switch (kind) {
    case ImageKind::BtrfsBuilt:
        why = has("mkfs.btrfs") ? "" : "mkfs.btrfs (btrfs-progs) is not installed";
        break;
    case ImageKind::BtrfsMounted:
        // Tested from the tool to the kernel, so `why` names the first obstacle. Root comes before
        // the kernel test because modprobe needs it to load a module.
        if (!has("mkfs.btrfs")) {
            why = "mkfs.btrfs (btrfs-progs) is not installed";
        } else if (geteuid() != 0) {
            why = "mounting an image needs root";
        } else if (std::system("grep -qw btrfs /proc/filesystems || modprobe btrfs "
                               ">/dev/null 2>&1") != 0) {
            why = "the kernel mounts no btrfs here";
        } else {
            why.clear();
        }
        break;
    default:
        why.clear();
        break;
    }
    return why.empty();
}

// The bytes are read once and kept until the program ends, so the reference stays good, and a
// later change to the image's file by a ToolOutput command does not show in them.
const std::vector<std::uint8_t>& ImageBytes(ImageKind kind) {
    static std::map<ImageKind, std::vector<std::uint8_t>> bytes;
    auto it = bytes.find(kind);
    if (it == bytes.end()) {
        const fs::path& path = PathOf(kind);
        std::vector<std::uint8_t> read(fs::file_size(path));
        std::ifstream in(path, std::ios::binary);
        // A read that comes up short also sets the stream's fail state, so a partial image is
        // never stored.
        if (!in.read(reinterpret_cast<char*>(read.data()),
                     static_cast<std::streamsize>(read.size()))) {
            throw std::runtime_error("cannot read " + path.string());
        }
        it = bytes.emplace(kind, std::move(read)).first;
    }
    return it->second;
}

// The path goes in already quoted, so the command must write {} without quotes of its own. The
// search starts over after each replacement and ends because the path holds no "{}".
std::string ToolOutput(ImageKind kind, const std::string& command) {
    std::string line = command;
    const std::string path = Quoted(PathOf(kind));
    for (auto at = line.find("{}"); at != std::string::npos; at = line.find("{}")) {
        line.replace(at, 2, path);
    }
    return Run(line);
}

namespace {

// `fixed` is the first 24 characters, up to and with the last dash; the process id fills the last
// 12 as padded hexadecimal. Process 4660 gives 000000001234, 36 characters in all. Calls within
// one process agree.
std::string UuidOfThisProcess(const std::string& fixed) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%012llx", static_cast<unsigned long long>(getpid()));
    return fixed + pid;
}

} // namespace

std::string BtrfsUuid() {
    return UuidOfThisProcess("5eed0b7f-0123-4567-89ab-");
}

std::string XfsUuid() {
    return UuidOfThisProcess("5a1e0e55-0b5e-4c1d-9e7a-");
}
