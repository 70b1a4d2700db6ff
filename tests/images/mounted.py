#!/usr/bin/env python3
"""The filesystem images written the way real disks are written: made empty by their mkfs, then
filled through a mount by the running kernel (ext4, XFS, Btrfs) or by the FUSE driver a Linux
machine uses (NTFS by ntfs-3g, FAT32 by fusefat, exFAT by exfat-fuse), then unmounted.

    ext4-1k-20, -50, -90       mkfs.ext4's defaults for a small disk (1 KiB blocks,
                               metadata_csum), 32 MiB, filled to 20, 50 and 90 %
    ext4-4k-20, -50, -90       the same with 4 KiB blocks
    ext4-1k-nocsum-50,         without metadata_csum
    ext4-4k-nocsum-50
    ext4-4k-inline-50,         with inline_data: small files and folders in their inodes
    ext4-1k-nocsum-inline-50
    xfs-50                     mkfs.xfs's defaults (v5: crc32c everywhere), 4 AGs, 64 MiB
    btrfs-50                   mkfs.btrfs's defaults (metadata DUP), 160 MiB
    ntfs-50, fat32-50, exfat-50
    xfs-empty, btrfs-empty,    near-empty: a few hundred small files
    exfat-empty

What a running system does to a disk, each image has done to it: folders of hundreds of files
with long names (hash-indexed on ext4, node directories on XFS), texts and binaries, files
deleted and the space written again, two files grown side by side in small appends (many
extents, index blocks), extended attributes, hard and symbolic links where the filesystem has
them, a folder grown and emptied again.

The files come from the seeds of corpus.py's texts and each image's own seed, never from the
machine. The kernel stamps what it writes with the time of day and the tools with their own
UUIDs where they take none, so an image's bytes differ from one build to the next; what is
held is the content: the SHA-256 of the list of every file's name and bytes (MANIFESTS below),
which the built image is read back against through a read-only mount. Building checks each image
with the filesystem's own checker.

    mounted.py [--cache DIR] [NAME...]    builds (or finds) the images, checks them and their
                                          content, prints their paths; exits 1 naming any
                                          whose content differs

Needs root (mount, loop devices, FUSE).
"""

import argparse
import fcntl
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corpus  # noqa: E402

MIB = corpus.MIB
EPOCH = corpus.EPOCH
UUID = corpus.UUID

# name: (filesystem, size in MiB, fraction of the space to fill, seed, mkfs options)
RECIPES = {
    "ext4-1k-20": ("ext4", 32, 0.20, 11, ["-b", "1024"]),
    "ext4-1k-50": ("ext4", 32, 0.50, 12, ["-b", "1024"]),
    "ext4-1k-90": ("ext4", 32, 0.90, 13, ["-b", "1024"]),
    "ext4-4k-20": ("ext4", 32, 0.20, 14, ["-b", "4096"]),
    "ext4-4k-50": ("ext4", 32, 0.50, 15, ["-b", "4096"]),
    "ext4-4k-90": ("ext4", 32, 0.90, 16, ["-b", "4096"]),
    "ext4-1k-nocsum-50": ("ext4", 32, 0.50, 17, ["-b", "1024", "-O", "^metadata_csum"]),
    "ext4-4k-nocsum-50": ("ext4", 32, 0.50, 18, ["-b", "4096", "-O", "^metadata_csum"]),
    "ext4-4k-inline-50": ("ext4", 32, 0.50, 24, ["-b", "4096", "-O", "inline_data"]),
    "ext4-1k-nocsum-inline-50": ("ext4", 32, 0.50, 25, ["-b", "1024", "-O", "^metadata_csum,inline_data"]),
    "xfs-50": ("xfs", 64, 0.50, 19, []),
    "btrfs-50": ("btrfs", 160, 0.50, 20, []),
    "ntfs-50": ("ntfs", 24, 0.50, 21, []),
    "fat32-50": ("fat32", 40, 0.50, 22, []),
    "exfat-50": ("exfat", 32, 0.50, 23, []),
    "xfs-empty": ("xfs", 64, 0.02, 26, []),
    "btrfs-empty": ("btrfs", 160, 0.02, 27, []),
    "exfat-empty": ("exfat", 32, 0.02, 28, []),
}

# The SHA-256 of each image's content (every file's path, size and bytes, in sorted order).
MANIFESTS = {
    "ext4-1k-20": "3b2b12cc8dde9c04bc0334ed5e794a27f21f3dd387418c62f648ea5c05f727c9",
    "ext4-1k-50": "867f1df139d0f485f1b966aaa2fd4a8dfd071c4b2b62ce326e1b7750b057f9e6",
    "ext4-1k-90": "9bfffef669025436521a0b69642abaa3839c878449b1aee3706aa1f0bb22bfbe",
    "ext4-4k-20": "17c7ba92c6fe747b4c3fee7e496181f399fccc878fde36e3d78518682e2a2f59",
    "ext4-4k-50": "30ad89b01185c65df386ac75b3d4a9554229a56649d7a40f13b5bd6051f5a7a2",
    "ext4-4k-90": "1a2021c48c1d0a4a48e33f6654535f9194100a485f049b71397988a4f4935b01",
    "ext4-1k-nocsum-50": "f45f3866900bd52bc9b3bdacf605e25d5648936740ff428eff0208ec6dc6eb31",
    "ext4-4k-nocsum-50": "80d09877f4c5ae9f051ce0fa6275a3f2798df466bbb7a47940003972c22c3df0",
    "ext4-4k-inline-50": "17129ca511ee5be464446348d9b911a1197082a3937b45bfeae357825ba606d9",
    "ext4-1k-nocsum-inline-50": "895867eb4ffb7529abeae324363f0589e62b9992517875efc92bc38499f6b7a2",
    "xfs-50": "3c3806c66af5adb0227b147c6956c70a410114387c99dbf7a27cb77878cf0447",
    "btrfs-50": "b878d70f413f6301e33c0776bc519de409dfd9cc8e708f788c9975f6bf0c4137",
    "ntfs-50": "b11b38443b61460fe345d137a8afa99b2f10cf524e8c0827cc5b140fc781bea7",
    "fat32-50": "91d5352666d2f466092029ccac8b0227c02db932d21bc1bbadb8396600336b41",
    "xfs-empty": "f0686fbe2cc3f638309b13eff3af192cc48063ecbd8f2407ec517aa5b8635f31",
    "btrfs-empty": "d1d2a0c4675bb25ca7d5c1022086c5c097e4f2e8835cc018038b69d240b92521",
    "exfat-empty": "a5e780257cf17e473256f6e409d66004f1dbcd62fd23009a609530f7a8f429b6",
    "exfat-50": "a01fb536c8f7fb361a116691daebda463f252045a8f3b20d648b64425564a66e",
}

CHECKERS = {
    "ext4": ["e2fsck", "-fn"],
    "xfs": ["xfs_repair", "-n", "-f"],
    "btrfs": ["btrfs", "check", "--readonly"],
    "ntfs": ["ntfsfix", "-n"],
    "fat32": ["fsck.fat", "-n"],
    "exfat": ["fsck.exfat", "-n"],
}

# The filesystems that keep POSIX owners, links and extended attributes.
POSIX = {"ext4", "xfs", "btrfs"}

ENV = dict(corpus.TOOL_ENV)
# mkfs.xfs refuses filesystems under 300 MB unless it is run by the kernel's filesystem tests;
# those variables let a small test image through.
XFS_SMALL = {"TEST_DIR": "/tmp", "TEST_DEV": "/dev/null", "QA_CHECK_FS": "xfs"}


def run(command, env=ENV, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", env=env, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
    return result.stdout


def mkfs(filesystem, image, size, options):
    with open(image, "wb") as f:
        f.truncate(size)
    if filesystem == "ext4":
        run(["mkfs.ext4", "-q", "-F", "-U", UUID, "-E", f"hash_seed={UUID},root_owner=0:0",
             "-L", "mounted", *options, image])
    elif filesystem == "xfs":
        run(["mkfs.xfs", "-q", "-f", "-d", "agcount=4", "-m", f"uuid={UUID}", "-L", "mounted",
             *options, image], env=dict(ENV, **XFS_SMALL))
    elif filesystem == "btrfs":
        run(["mkfs.btrfs", "-q", "-f", "-U", UUID, "-L", "mounted", *options, image])
    elif filesystem == "ntfs":
        run(["mkntfs", "-F", "-f", "-T", "-q", "-L", "mounted", *options, image])
    elif filesystem == "fat32":
        os.remove(image)
        run(["mkfs.fat", "-F", "32", "-s", "1", "-i", "7a2b0c1d", "--invariant", "-n", "MOUNTED",
             "-C", image, str(size // 1024)])
    elif filesystem == "exfat":
        run(["mkfs.exfat", "-L", "mounted", image])
        run(["tune.exfat", "-I", "0x7a2b0c1d", image])  # mkfs.exfat's serial is the time
    else:
        raise ValueError(filesystem)


class Mount:
    """The image mounted read-write (or read-only) at `folder` by the driver a Linux machine
    uses for it; unmounting waits until the driver has written everything and ended."""

    def __init__(self, filesystem, image, folder, read_only=False):
        self.filesystem, self.image, self.folder = filesystem, image, folder
        self.read_only = read_only
        self.loop = None
        self.driver = None

    def __enter__(self):
        ro = ["-o", "ro"] if self.read_only else []
        if self.filesystem in POSIX:
            run(["mount", "-t", self.filesystem, "-o", "loop" + (",ro" if self.read_only else ""),
                 self.image, self.folder])
            return self
        if self.filesystem == "ntfs":
            command = ["ntfs-3g", "-o", "no_detach" + (",ro" if self.read_only else ""),
                       self.image, self.folder]
        elif self.filesystem == "fat32":
            command = ["fusefat", "-f", "-o", "ro" if self.read_only else "rw+", self.image,
                       self.folder]
        else:  # exfat-fuse wants a block device
            self.loop = run(["losetup", "-f", "--show", *(["-r"] if self.read_only else []),
                             self.image]).strip()
            command = ["mount.exfat-fuse", "-d", *ro, self.loop, self.folder]
        # The drivers in the foreground print as they go: into a file, never a pipe that
        # nobody empties while they run.
        self.log = tempfile.TemporaryFile()
        self.driver = subprocess.Popen(command, stdout=self.log, stderr=subprocess.STDOUT, env=ENV)
        deadline = time.monotonic() + 60
        while not os.path.ismount(self.folder):
            if self.driver.poll() is not None:
                self.log.seek(0)
                raise RuntimeError(f"{command[0]} ended with {self.driver.returncode} before "
                                   f"mounting: {self.log.read().decode(errors='replace')}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"{command[0]} has not mounted {self.image} in 60 s")
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        os.sync()
        run(["umount", self.folder])
        if self.driver is not None:
            try:
                self.driver.wait(timeout=120)
            finally:
                if self.driver.poll() is None:
                    self.driver.kill()
                self.log.close()
        if self.loop:
            run(["losetup", "-d", self.loop])
        return False


def space(folder):
    """Returns (blocks in use, blocks in use or free for files, block size): the space that files
    can have, as the filesystem counts it (without the blocks reserved for root, or those that
    Btrfs keeps for its metadata)."""
    stat = os.statvfs(folder)
    used = stat.f_blocks - stat.f_bfree
    return used, used + stat.f_bavail, stat.f_frsize


def used_fraction(folder):
    used, capacity, _ = space(folder)
    return used / capacity


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def fill(filesystem, root, target, seed, size):
    """Writes the image's files through the mount at `root` until about `target` of the space is
    in use, with the deletions, rewrites and growth a running system leaves. What is written
    depends on the seed and on the space the new filesystem offers, never on how the driver
    happens to allocate, so the content is the same on every machine."""
    rng = random.Random(seed)
    posix = filesystem in POSIX
    used, capacity, block = space(root)
    if capacity == 0:  # fusefat tells nothing of its space: FAT32's own use is small
        used, capacity, block = 0, size * 0.97, 1
    # The bytes of files to keep: the target share of the space, less what the new filesystem
    # already uses, less a margin for the files' own metadata and the last block of each.
    budget = int((target * capacity - used) * block * 0.9)
    live = 0

    def put(name, data):
        nonlocal live
        write(os.path.join(root, name), data)
        live += len(data)

    def remove(name):
        nonlocal live
        path = os.path.join(root, name)
        live -= os.path.getsize(path)
        os.remove(path)

    # A folder of many files with long names, some then deleted: hash-indexed on ext4, a node
    # directory on XFS, several leaves on Btrfs.
    many = [f"many/{'a-longer-file-name-of-a-report-' if n % 2 else 'entry-'}{n:04}.txt"
            for n in range(360)]
    for name in many:
        put(name, corpus.text(rng, rng.randrange(100, 1500)))
    for name in many[::5]:
        remove(name)
    # A folder grown and emptied again: its blocks stay, its entries are deleted.
    for n in range(120):
        put(f"spool/job-{n:03}.tmp", corpus.text(rng, 200))
    for n in range(120):
        remove(f"spool/job-{n:03}.tmp")
    put("deep/er/and/deeper/note.txt", b"four folders down\n")
    for name, data in corpus.texts():
        if live + len(data) > budget * 0.4:
            break
        put(name, data)
    # Binaries to about two thirds of the budget, every third one deleted, then the space
    # written again: later files fill the holes, in pieces.
    binaries = []
    for n, size in enumerate(corpus.random_sizes(rng, max(0, int(budget * 0.65) - live))):
        binaries.append(f"bin/random-{n:03}.bin")
        put(binaries[-1], rng.randbytes(size))
    os.sync()
    for name in binaries[::3]:
        remove(name)
    os.sync()
    # Two logs grown side by side in small appends: many extents each.
    os.makedirs(os.path.join(root, "log"), exist_ok=True)
    logs = [open(os.path.join(root, f"log/{name}.log"), "ab") for name in ("system", "app")]
    with logs[0], logs[1]:
        for n in range(400):
            data = corpus.text(rng, 3000 + rng.randrange(3000))
            if live + len(data) > budget * 0.85:
                break
            logs[n % 2].write(data)
            logs[n % 2].flush()
            live += len(data)
            if n % 16 == 15:
                os.sync()
    n = 0
    while live < budget:
        size = min(rng.choice([4096, 65536, 262144, 1 << 20]), budget - live)
        put(f"later/fill-{n:03}.bin", rng.randbytes(size))
        n += 1
    if posix:
        os.makedirs(os.path.join(root, "bin"), exist_ok=True)
        os.symlink("../deep/er/and/deeper/note.txt", os.path.join(root, "bin/short-link"))
        os.symlink("/" + "/".join(f"folder-with-a-long-name-{k}" for k in range(6)),
                   os.path.join(root, "bin/long-link"))
        os.link(os.path.join(root, "deep/er/and/deeper/note.txt"),
                os.path.join(root, "deep/hard-link.txt"))
        for name in [many[n] for n in range(1, 60, 7) if n % 5]:
            os.setxattr(os.path.join(root, name), "user.comment",
                        corpus.text(rng, 40 + rng.randrange(60)))
        os.setxattr(os.path.join(root, many[3]), "user.large", rng.randbytes(700))
    for folder, dirs, files in os.walk(root, topdown=False):
        for name in dirs + files + ([] if folder != root else ["."]):
            path = os.path.join(folder, name)
            if os.path.islink(path) or (not posix and os.path.isdir(path)):
                continue  # fusefat ends when a folder's times are set
            if posix:
                os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
            os.utime(path, (EPOCH, EPOCH))


def manifest(root):
    """The SHA-256 of every file's path, size and bytes under `root`, in sorted order."""
    digest = hashlib.sha256()
    for folder, dirs, files in sorted(os.walk(root)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            if os.path.islink(path):
                digest.update(f"{os.path.relpath(path, root)} -> {os.readlink(path)}\n".encode())
                continue
            with open(path, "rb") as f:
                data = f.read()
            digest.update(f"{os.path.relpath(path, root)} {len(data)}\n".encode())
            digest.update(hashlib.sha256(data).digest())
    return digest.hexdigest()


def check_filesystem(filesystem, image):
    result = subprocess.run([*CHECKERS[filesystem], image], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    return result.returncode == 0, result.stdout


def recipe_key(name):
    digest = hashlib.sha256()
    digest.update(json.dumps([name, *RECIPES[name]]).encode())
    for module in (__file__, corpus.__file__):
        with open(os.path.abspath(module), "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()[:16]


def used(filesystem, image, folder):
    with Mount(filesystem, image, folder, read_only=True):
        content = manifest(folder)
        if filesystem == "fat32":  # fusefat tells nothing of its space, fsck.fat does
            return corpus.used_fraction(filesystem, image), content
        return used_fraction(folder), content


def image(name, cache=None):
    """Returns (path, fraction in use, content's SHA-256) of the named image, building it first
    when the cache has none."""
    filesystem, size_mib, target, seed, options = RECIPES[name]
    cache = cache or corpus.default_cache()
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, f"mounted-{name}-{recipe_key(name)}.img")
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with tempfile.TemporaryDirectory(prefix=f"mounted-{name}-", dir=cache) as work:
            folder = os.path.join(work, "mnt")
            os.makedirs(folder)
            if not os.path.exists(path):
                for old in os.listdir(cache):
                    if old.startswith(f"mounted-{name}-") and old.endswith(".img"):
                        os.remove(os.path.join(cache, old))
                partial = os.path.join(work, "image")
                mkfs(filesystem, partial, size_mib * MIB, options)
                with Mount(filesystem, partial, folder):
                    fill(filesystem, folder, target, seed, size_mib * MIB)
                passed, output = check_filesystem(filesystem, partial)
                if not passed:
                    raise RuntimeError(f"{name}: the image fails {CHECKERS[filesystem][0]}:\n"
                                       f"{output}")
                os.rename(partial, path)
            fraction, content = used(filesystem, path, folder)
    return path, fraction, content


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", default=corpus.default_cache())
    parser.add_argument("names", nargs="*", default=list(RECIPES))
    args = parser.parse_args(argv)
    if os.geteuid() != 0:
        print("mounted.py: writing through a mount needs root", file=sys.stderr)
        return 77
    differ = []
    for name in args.names:
        path, fraction, content = image(name, args.cache)
        print(f"{name}: {path} ({os.path.getsize(path) // MIB} MiB, {fraction:.0%} in use, "
              f"content {content})")
        target = RECIPES[name][2]
        if not target - 0.1 <= fraction <= target + 0.1:
            differ.append(f"{name}: {fraction:.0%} in use, {target:.0%} asked for")
        if content != MANIFESTS.get(name):
            differ.append(f"{name}: content {content}, held {MANIFESTS.get(name, 'none')}")
    if differ:
        print("Images that differ from what mounted.py holds:\n  " + "\n  ".join(differ),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
