#include "TestImages.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace {

namespace fs = std::filesystem;

// A private temporary folder, removed with everything in it when the program ends.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnovex-evidence-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder from " + pattern);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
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

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command with the system's tools on PATH; returns what it printed, or throws
// with its output when it fails.
std::string Run(const std::string& command) {
    const fs::path log = Folder() / "command.log";
    const std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\"; export MTOOLS_SKIP_CHECK=1; (" +
                             command + ") >" + Quoted(log) + " 2>&1";
    const int status = std::system(full.c_str());
    std::string output = ReadText(log);
    if (status != 0) {
        throw std::runtime_error("command failed (status " + std::to_string(status) +
                                 "): " + command + "\n" + output);
    }
    return output;
}

void MakeFile(const fs::path& path, std::uint64_t size) {
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

// Files to copy into the filesystems: text, a few of pseudo-random bytes, many small ones.
const fs::path& ContentFolder() {
    static const fs::path folder = [] {
        const fs::path root = Folder() / "content";
        fs::create_directories(root / "data");
        std::uint32_t state = 12345;
        const auto write = [&](const fs::path& path, std::size_t size) {
            std::ofstream out(path, std::ios::binary);
            for (std::size_t i = 0; i < size; ++i) {
                state = state * 1664525u + 1013904223u;
                out.put(static_cast<char>(state >> 24));
            }
        };
        write(root / "data" / "a.bin", 100000);
        write(root / "data" / "b.bin", 300000);
        for (int i = 0; i < 20; ++i) {
            write(root / ("small" + std::to_string(i) + ".bin"), 700 + 50 * std::size_t(i));
        }
        std::ofstream(root / "notes.txt") << "Evidence test content.\n";
        return root;
    }();
    return folder;
}

fs::path Make(ImageKind kind) {
    constexpr std::uint64_t kMiB = 1 << 20;
    const fs::path content = ContentFolder();
    const auto image = [&](const char* name, std::uint64_t size) {
        const fs::path path = Folder() / name;
        MakeFile(path, size);
        return path;
    };
    const auto mke2fs = [&](const fs::path& path, const std::string& options,
                            const std::string& blocks = "") {
        Run("mke2fs -q -F -t ext4 " + options + " -d " + Quoted(content) + " " + Quoted(path) +
            " " + blocks);
    };
    switch (kind) {
    case ImageKind::Ext4Blocks4K: {
        const fs::path path = image("ext4-4k.img", 32 * kMiB);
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
        for (const auto& entry : fs::recursive_directory_iterator(content)) {
            if (entry.is_regular_file()) {
                Run("ntfscp -q " + Quoted(path) + " " + Quoted(entry.path()) + " " +
                    entry.path().filename().string());
            }
        }
        return path;
    }
    case ImageKind::Fat32: {
        const fs::path path = image("fat32.img", 36 * kMiB);
        Run("mkfs.fat -F 32 -s 1 " + Quoted(path));
        Run("mcopy -s -i " + Quoted(path) + " " + Quoted(content) + "/* ::");
        return path;
    }
    case ImageKind::Gpt: {
        const fs::path path = image("gpt.img", 8 * kMiB);
        Run("printf 'label: gpt\\nstart=2048, size=4096, type=L\\nstart=6144, type=L\\n' | "
            "sfdisk -q " +
            Quoted(path));
        return path;
    }
    case ImageKind::MbrWithExt4: {
        const fs::path path = image("mbr-ext4.img", 24 * kMiB);
        Run("printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + Quoted(path));
        mke2fs(path, "-O metadata_csum -b 4096 -g 512 -E offset=" + std::to_string(kPartitionStart),
               "5632");
        return path;
    }
    case ImageKind::LogicalWithExt4: {
        const fs::path path = image("logical-ext4.img", 24 * kMiB);
        Run("printf 'label: dos\\nstart=2048, size=2048, type=83\\n"
            "start=4096, type=f\\nstart=6144, type=83\\n' | sfdisk -q " +
            Quoted(path));
        mke2fs(path, "-O metadata_csum -b 4096 -g 512 -E offset=" + std::to_string(kLogicalStart),
               "4608");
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
        Run("loop=$(losetup -f --show --sector-size 4096 " + Quoted(path) +
            ") || exit 1; mkfs.exfat -L TARNOVEX \"$loop\" && tune.exfat -I 0x7a4e5c31 "
            "\"$loop\"; made=$?; losetup -d \"$loop\"; exit $made");
        return path;
    }
    }
    throw std::logic_error("unknown image kind");
}

std::map<ImageKind, fs::path>& Made() {
    static std::map<ImageKind, fs::path> made;
    return made;
}

const fs::path& PathOf(ImageKind kind) {
    auto& made = Made();
    auto it = made.find(kind);
    if (it == made.end()) {
        it = made.emplace(kind, Make(kind)).first;
    }
    return it->second;
}

} // namespace

const std::vector<std::uint8_t>& ImageBytes(ImageKind kind) {
    static std::map<ImageKind, std::vector<std::uint8_t>> bytes;
    auto it = bytes.find(kind);
    if (it == bytes.end()) {
        const fs::path& path = PathOf(kind);
        std::vector<std::uint8_t> read(fs::file_size(path));
        std::ifstream in(path, std::ios::binary);
        if (!in.read(reinterpret_cast<char*>(read.data()),
                     static_cast<std::streamsize>(read.size()))) {
            throw std::runtime_error("cannot read " + path.string());
        }
        it = bytes.emplace(kind, std::move(read)).first;
    }
    return it->second;
}

std::string ToolOutput(ImageKind kind, const std::string& command) {
    std::string line = command;
    const std::string path = Quoted(PathOf(kind));
    for (auto at = line.find("{}"); at != std::string::npos; at = line.find("{}")) {
        line.replace(at, 2, path);
    }
    return Run(line);
}
