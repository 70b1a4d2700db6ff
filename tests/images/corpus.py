#!/usr/bin/env python3
"""The filesystem images the array tests stripe: real filesystems made by their own tools from
real files, without mounting anything.

    ext4        mke2fs -t ext4 -O metadata_csum -d DIR, 32 MiB, more than half full
    ext4-empty  the same, 16 MiB, a few small files
    ntfs        mkntfs -F -f, then ntfscp file by file, 24 MiB, more than half full
    ntfs-empty  the same, 16 MiB, a few small files
    fat32       mkfs.fat -F 32, then mmd and mcopy as mcopy -s, 40 MiB, more than half full
    fat32-empty the same, 40 MiB (about the smallest FAT32 with 512-byte clusters), a few small files

The files are texts written from a fixed seed (licences and packages' copyright notes, in
folders, of a few hundred bytes to a hundred KiB) and binaries of random bytes from the image's
seed: nothing comes from the machine, so every machine builds the same bytes. Each image is built
once per cache folder (the build folder's tests/images/cache) and kept under a name keyed by its
recipe and this file; building checks it with the filesystem's own checker. Whatever a tool would
take from the machine is fixed: UUIDs, volume ids and hash seeds; every time (mke2fs and debugfs
by E2FSPROGS_FAKE_TIME, mkntfs by -T, ntfscp, mmd and mcopy under faketime's stopped clock, as
they stamp what they write with the time of day); owners and modes (not the umask, nor who runs
it); the order files are written in (not the order the machine's folder lists them: mke2fs
sorts them, ntfscp and mcopy are given them one folder at a time); the time zone and collation
(UTC, C). Every image's SHA-256 is held below: a tool that writes other bytes is seen at once.

    corpus.py [--cache DIR] [NAME...]    builds (or finds) the images, checks their SHA-256 and
                                         prints their paths; exits 1 naming any that differs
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

# The filesystem tools live in sbin, which a plain user's PATH may lack.
for folder in ("/usr/sbin", "/sbin"):
    if folder not in os.environ.get("PATH", "").split(os.pathsep):
        os.environ["PATH"] = os.environ.get("PATH", "") + os.pathsep + folder

MIB = 1 << 20
EPOCH = 1700000000  # every file's time, and the tools' clock where they have one
FROZEN = "2023-11-14 22:13:20"  # EPOCH as faketime takes it, read in UTC
UUID = "5e1f0c2a-7d3b-4c55-9a0e-1f2e3d4c5b6a"
TEXT_SEED = 7  # the texts are the same in every image, as a system's licences would be

# name: (filesystem, size in MiB, fraction of it filled with files, seed, flat)
# NTFS is written file by file with ntfscp, which makes no folders: its files lie in the root.
RECIPES = {
    "ext4": ("ext4", 32, 0.62, 1, False),
    "ext4-empty": ("ext4", 16, 0.01, 2, False),
    "ntfs": ("ntfs", 24, 0.58, 3, True),
    "ntfs-empty": ("ntfs", 16, 0.01, 5, True),
    "fat32": ("fat32", 40, 0.6, 4, False),
    "fat32-empty": ("fat32", 40, 0.01, 6, False),
}

# The SHA-256 of each image as the tools of the machines this project builds on write it. The
# detect corpus's floors were measured on these bytes.
CHECKSUMS = {
    "ext4": "f2acd3441e3114d9a523db3ada31ce6ec8d2e2d3a00511090582799fd495a475",
    "ext4-empty": "9846ce09b24ed17341891e68b4d55e8304c10d76ef8ea919ee7d7ede96478e56",
    "ntfs": "1d6f06e0e5fed754d430bb89edd00d321708d519d002a951ee2b5bcd08fd1c77",
    "ntfs-empty": "8ea22b18059dd8d93183fd1ab994977e38bb03e0e95e98dce0e56531f688f0e2",
    "fat32": "5c52f6ecd0e95aef962ef9742327e8ed363898cb0f8a4d9066e03c5e1be691ca",
    "fat32-empty": "8c0b9ed1d6eb9fc7ccb2f1f3aa0a2d9c5e6d6c0b7e85a785845e06cf8d36bc26",
}

CHECKERS = {
    "ext4": ["e2fsck", "-fn"],
    "ntfs": ["ntfsfix", "-n"],
    "fat32": ["fsck.fat", "-n"],
}

# The tools' environment: no time zone, collation or clock of the machine's.
TOOL_ENV = dict(os.environ, LC_ALL="C", TZ="UTC", E2FSPROGS_FAKE_TIME=str(EPOCH),
                SOURCE_DATE_EPOCH=str(EPOCH), MTOOLS_SKIP_CHECK="1")
TOOL_ENV.pop("LANG", None)
TOOL_ENV.pop("MTOOLSRC", None)


def default_cache():
    return os.environ.get("TARNOVEX_IMAGES_CACHE") or os.path.join(tempfile.gettempdir(), "tarnovex-images-cache")


WORDS = """the a of to and or in any for with by this that is be not as on it all under you your
may shall must are other such from at no its which these those each who without terms software
program work works license licence copyright notice permission granted provided conditions
following source code binary form distribution distribute modify copy copies use redistribute
warranty liability damages author authors holders contributors derived merchantability fitness
particular purpose implied express limited including but event whether contract tort otherwise
arising out way even if advised possibility library package documentation file files version
later option published free foundation general public modification modified original recipient
rights patent patents claims grant royalty notices retain reproduce above list disclaimer
materials written prior specific promote products endorse name names third party parties
agreement entire subject applicable law jurisdiction court section clause paragraph means
covered combined larger object executable interfaces linking link dynamically statically
""".split()
FIELDS = ("Files", "Copyright", "License", "Comment", "Source", "Upstream-Name", "Upstream-Contact")


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randrange(6, 28))]
    return " ".join(words).capitalize() + rng.choice((".", ".", ".", ",", ";", ":"))


def text(rng, size):
    """Returns about `size` bytes of English-like ASCII: a header of fields, then paragraphs of
    sentences in lines of at most 72 columns, a blank line between paragraphs; it ends a line."""
    lines = [f"{rng.choice(FIELDS)}: {sentence(rng)}" for _ in range(rng.randrange(0, 6))]
    length = sum(len(line) + 1 for line in lines)
    while length < size:
        lines.append("")
        line = ""
        for _ in range(rng.randrange(1, 9)):
            for word in sentence(rng).split():
                if len(line) + 1 + len(word) > 72:
                    lines.append(line)
                    line = word
                else:
                    line = f"{line} {word}" if line else word
        lines.append(line)
        length = sum(len(line) + 1 for line in lines)
    data = ("\n".join(lines) + "\n").encode("ascii")
    return data[:data.rfind(b"\n", 0, max(size, 1)) + 1] or data


def package_name(rng):
    syllables = ("lib", "ka", "vor", "ne", "tal", "ix", "mo", "ru", "sen", "dro", "pa", "gul", "te",
                 "fin", "ost", "ba", "quel", "zi", "hor", "um")
    name = "".join(rng.choice(syllables) for _ in range(rng.randrange(2, 5)))
    return name + rng.choice(("", "", "", "-utils", "-common", "-data", "1", "3", "-bin", "-doc"))


def texts():
    """Returns the texts copied into the images, in order: (name in the image, bytes). Sizes spread
    evenly on a log scale from a few hundred bytes to a hundred KiB: a system's licences and its
    packages' copyright files, about 1 MB in all."""
    rng = random.Random(TEXT_SEED)
    names = [f"licenses/{name}" for name in (
        "Apache-2.0", "Artistic", "BSD", "CC0-1.0", "GFDL-1.2", "GFDL-1.3", "GPL-1", "GPL-2",
        "GPL-3", "LGPL-2", "LGPL-2.1", "LGPL-3", "MPL-1.1", "MPL-2.0")]
    packages = set()
    while len(packages) < 62:
        packages.add(package_name(rng))
    names += [f"doc/{package}/copyright" for package in sorted(packages)]
    # 2 ** (8.7 + k / 16) for k in 0..127: 415 bytes to 104 KiB, in a random order
    sizes = [int(2 ** (8.7 + rng.randrange(128) / 16)) for _ in names]
    return [(name, text(rng, size)) for name, size in zip(names, sizes)]


def random_sizes(rng, budget):
    """Yields the sizes of the random binaries: from one byte short of a sector to a few MiB."""
    shapes = [511, 4096, 4097, 65536, 100003, 262144, 1048576 + 17, 3 * 1048576 + 1234]
    while budget > 0:
        size = min(rng.choice(shapes), budget)
        budget -= size
        yield size


def populate(root, budget, seed, flat):
    """Writes the image's files into `root`, about `budget` bytes in all; returns the bytes.
    Files are 0644 and folders 0755, whatever the umask; every time is EPOCH."""
    rng = random.Random(seed)
    total = 0

    def put(name, data):
        nonlocal total
        if flat:
            name = name.replace("/", "-")
        path = os.path.join(root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        total += len(data)

    put("empty", b"")
    put("deep/er/and/deeper/note.txt", b"four folders down\n")
    for name, data in texts():
        if total >= budget:
            break
        put(name, data)
    # A file with a long run of zeros inside it: stripes of it are all zero, others are not.
    put("bin/holey.dat", rng.randbytes(70000) + bytes(600000) + rng.randbytes(5000))
    for n, size in enumerate(random_sizes(rng, budget - total)):
        put(f"bin/random-{n:03}.bin", rng.randbytes(size))
    for folder, dirs, files in os.walk(root, topdown=False):
        for name in dirs + files + ([] if folder != root else ["."]):
            path = os.path.join(folder, name)
            os.chmod(path, 0o755 if os.path.isdir(path) else 0o644)
            for attribute in os.listxattr(path):  # mke2fs copies what the machine labels files with
                os.removexattr(path, attribute)
            os.utime(path, (EPOCH, EPOCH))
    return total


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", env=TOOL_ENV, **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
    return result.stdout


def frozen(command):
    """The command under faketime's clock stopped at EPOCH (in UTC, as TOOL_ENV has it), for
    the tools that stamp what they write with the time of day."""
    if not shutil.which("faketime"):
        raise RuntimeError("faketime is needed to fix the times ntfscp and mcopy write "
                           "(Debian package faketime; scripts/install-deps.sh installs it)")
    return ["faketime", "--exclude-monotonic", "-f", FROZEN, *command]


def tree(files):
    """Yields (folder relative to `files`, its sub-folders, its files), every list sorted, folders
    before what they hold."""
    for folder, dirs, names in os.walk(files):
        dirs.sort()
        relative = os.path.relpath(folder, files)
        yield ("" if relative == "." else relative), dirs, sorted(names)


def make_ext4(image, size, files, seed):
    # mke2fs adds each folder's files in sorted order (C collation).
    run(["mke2fs", "-q", "-F", "-t", "ext4", "-O", "metadata_csum", "-U", UUID,
         "-E", f"hash_seed={UUID},root_owner=0:0", "-L", "corpus", "-d", files, image,
         f"{size // 1024}k"])
    # mke2fs copies each file's owner and change and access times, which differ from machine
    # to machine: set them after.
    inodes = ["/"]
    for folder, dirs, names in tree(files):
        inodes += ["/" + os.path.join(folder, name) for name in dirs + names]
    stamps = []
    for inode in inodes:
        stamps += [f"set_inode_field {inode} {field} @{EPOCH}\n"
                   for field in ("atime", "ctime", "mtime", "crtime")]
        stamps += [f"set_inode_field {inode} {field} 0\n" for field in ("uid", "gid")]
    commands = os.path.join(os.path.dirname(image), "stamps")
    with open(commands, "w") as f:
        f.writelines(stamps)
    run(["debugfs", "-w", "-f", commands, image])


def make_ntfs(image, size, files, seed):
    with open(image, "wb") as f:
        f.truncate(size)
    run(["mkntfs", "-F", "-f", "-T", "-q", "-L", "corpus", image])
    for folder, _, names in tree(files):
        for name in names:
            target = os.path.join(folder, name)
            run(frozen(["ntfscp", "-f", "-t", "-q", image, os.path.join(files, target), target]))


def make_fat32(image, size, files, seed):
    run(["mkfs.fat", "-F", "32", "-s", "1", "-i", "7a2b0c1d", "--invariant", "-n", "CORPUS", "-C",
         image, str(size // 1024)])
    # As mcopy -s copies a tree: depth first, each folder made just before what it holds, its
    # entries in the order the folder lists them. That order is a machine's (a hash of the
    # names, on ext4): here it is shuffled from the image's seed instead.
    def copy(folder):
        entries = sorted(os.listdir(os.path.join(files, folder)))
        random.Random(f"{seed}/{folder}").shuffle(entries)
        names = []
        for name in entries + [None]:
            inside = os.path.join(folder, name or "")
            if name is None or os.path.isdir(os.path.join(files, inside)):
                if names:
                    run(frozen(["mcopy", "-i", image, "-m", "-Q", *names, f"::/{folder}"]))
                    names = []
                if name is not None:
                    run(frozen(["mmd", "-i", image, f"::/{inside}"]))
                    copy(inside)
            else:
                names.append(os.path.join(files, inside))

    copy("")


MAKERS = {"ext4": make_ext4, "ntfs": make_ntfs, "fat32": make_fat32}


def check_filesystem(filesystem, image):
    """Runs the filesystem's own read-only checker on an image; returns (passed, its output)."""
    result = subprocess.run([*CHECKERS[filesystem], image], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    return result.returncode == 0, result.stdout


def used_fraction(filesystem, image):
    """Returns the fraction of the filesystem's space in use, as its own tools count it."""
    if filesystem == "ext4":
        fields = {}
        for line in run(["dumpe2fs", "-h", image]).splitlines():
            key, _, value = line.partition(":")
            fields[key.strip()] = value.strip()
        return 1 - int(fields["Free blocks"]) / int(fields["Block count"])
    if filesystem == "fat32":
        # "N files, USED/TOTAL clusters"
        out = run(["fsck.fat", "-n", image])
        used, total = out.strip().splitlines()[-1].split(",")[1].split()[0].split("/")
        return int(used) / int(total)
    # "Space in use       : 3 MB (10.2%)"
    for line in run(["ntfsresize", "--info", "--force", image]).splitlines():
        if line.startswith("Space in use"):
            return float(line.rsplit("(", 1)[1].rstrip("%)")) / 100
    raise RuntimeError(f"ntfsresize --info says nothing of the space in use on {image}")


def recipe_key(name):
    """The image's cache key: its recipe and this file, nothing of the machine's."""
    digest = hashlib.sha256()
    digest.update(json.dumps([name, *RECIPES[name]]).encode())
    with open(os.path.abspath(__file__), "rb") as f:
        digest.update(f.read())
    return digest.hexdigest()[:16]


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(MIB), b""):
            digest.update(chunk)
    return digest.hexdigest()


def image(name, cache=None):
    """Returns the path of the named image, building it first when the cache has none."""
    filesystem, size_mib, fill, seed, flat = RECIPES[name]
    cache = cache or default_cache()
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, f"{name}-{recipe_key(name)}.img")
    # One builder at a time: tests started side by side wait for the first to finish.
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(path):
            return path
        for old in os.listdir(cache):
            if old.startswith(f"{name}-") and old.endswith(".img"):
                os.remove(os.path.join(cache, old))
        size = size_mib * MIB
        with tempfile.TemporaryDirectory(prefix=f"{name}-", dir=cache) as work:
            files = os.path.join(work, "files")
            os.makedirs(files)
            written = populate(files, int(size * fill), seed, flat)
            partial = os.path.join(work, "image")
            MAKERS[filesystem](partial, size, files, seed)
            if os.path.getsize(partial) != size:
                raise RuntimeError(f"{name}: {os.path.getsize(partial)} bytes, expected {size}")
            passed, output = check_filesystem(filesystem, partial)
            if not passed:
                raise RuntimeError(f"{name}: the new image fails {CHECKERS[filesystem][0]}:\n{output}")
            used = used_fraction(filesystem, partial)
            if (fill >= 0.5 and used < 0.5) or (fill < 0.1 and used > 0.25):
                raise RuntimeError(f"{name}: {used:.0%} in use ({written} bytes of files)")
            os.rename(partial, path)
    return path


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", default=default_cache())
    parser.add_argument("names", nargs="*", default=list(RECIPES))
    args = parser.parse_args(argv)
    differ = []
    for name in args.names:
        path = image(name, args.cache)
        filesystem = RECIPES[name][0]
        checksum = sha256(path)
        print(f"{name}: {path} ({os.path.getsize(path) // MIB} MiB, "
              f"{used_fraction(filesystem, path):.0%} in use, sha256 {checksum})")
        if checksum != CHECKSUMS.get(name):
            differ.append(f"{name}: sha256 {checksum}, held {CHECKSUMS.get(name, 'none')}")
    if differ:
        print("Images whose bytes differ from those held in corpus.py (a tool that writes other "
              "bytes, or a recipe changed without its checksum):\n  " + "\n  ".join(differ),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
