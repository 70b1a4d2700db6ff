#!/usr/bin/env python3
"""The filesystem images the array tests stripe: real filesystems made by their own tools from
real files, without mounting anything.

    ext4        mke2fs -t ext4 -O metadata_csum -d DIR, 32 MiB, more than half full
    ext4-empty  the same, 16 MiB, a few small files
    ntfs        mkntfs -F -f, then ntfscp file by file, 24 MiB, more than half full
    ntfs-empty  the same, 16 MiB, a few small files
    fat32       mkfs.fat -F 32, then mcopy -s, 40 MiB, more than half full
    fat32-empty the same, 40 MiB (about the smallest FAT32 with 512-byte clusters), a few small files

The files are texts from /usr/share (the licences, packages' copyright files) and binaries of
random bytes from a fixed seed. Each image is built once per cache folder (the build folder's
tests/images/cache) and kept under a name keyed by its recipe, this file and the list of system
files it copies; building checks it with the filesystem's own checker. UUIDs, volume ids, hash
seeds and times are fixed where the tool takes them (mkntfs seeds its serial number from the
time, which -T fixes; ntfscp and mcopy stamp the files they write with today's time).

    corpus.py [--cache DIR] [NAME...]    builds (or finds) the images and prints their paths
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
UUID = "5e1f0c2a-7d3b-4c55-9a0e-1f2e3d4c5b6a"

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

CHECKERS = {
    "ext4": ["e2fsck", "-fn"],
    "ntfs": ["ntfsfix", "-n"],
    "fat32": ["fsck.fat", "-n"],
}


def default_cache():
    return os.environ.get("TARNOVEX_IMAGES_CACHE") or os.path.join(tempfile.gettempdir(), "tarnovex-images-cache")


def system_texts():
    """Returns the text files copied into the populated images: (path, name in the image)."""
    files = []
    licenses = "/usr/share/common-licenses"
    if os.path.isdir(licenses):
        for name in sorted(os.listdir(licenses)):
            path = os.path.join(licenses, name)
            if os.path.isfile(path):
                files.append((path, f"licenses/{name}"))
    doc = "/usr/share/doc"
    if os.path.isdir(doc):
        for package in sorted(os.listdir(doc))[:60]:
            path = os.path.join(doc, package, "copyright")
            if os.path.isfile(path):
                files.append((path, f"doc/{package}/copyright"))
    return files


def random_sizes(rng, budget):
    """Yields the sizes of the random binaries: from one byte short of a sector to a few MiB."""
    shapes = [511, 4096, 4097, 65536, 100003, 262144, 1048576 + 17, 3 * 1048576 + 1234]
    while budget > 0:
        size = min(rng.choice(shapes), budget)
        budget -= size
        yield size


def populate(root, budget, seed, flat):
    """Writes the image's files into `root`, about `budget` bytes in all; returns the bytes."""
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
    for path, name in system_texts():
        if total >= budget:
            break
        with open(path, "rb") as f:
            put(name, f.read())
    # A file with a long run of zeros inside it: stripes of it are all zero, others are not.
    put("bin/holey.dat", rng.randbytes(70000) + bytes(600000) + rng.randbytes(5000))
    for n, size in enumerate(random_sizes(rng, budget - total)):
        put(f"bin/random-{n:03}.bin", rng.randbytes(size))
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            os.utime(os.path.join(folder, name), (EPOCH, EPOCH))
    return total


def run(command, **kwargs):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            errors="replace", **kwargs)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} exited with {result.returncode}:\n{result.stdout}")
    return result.stdout


def make_ext4(image, size, files):
    env = dict(os.environ, E2FSPROGS_FAKE_TIME=str(EPOCH), SOURCE_DATE_EPOCH=str(EPOCH))
    run(["mke2fs", "-q", "-F", "-t", "ext4", "-O", "metadata_csum", "-U", UUID,
         "-E", f"hash_seed={UUID},root_owner=0:0", "-L", "corpus", "-d", files, image, f"{size // 1024}k"],
        env=env)
    # mke2fs copies each file's change and access times, which no one can set: fix them after.
    stamps = []
    for folder, dirs, names in os.walk(files):
        for name in ["."] + dirs + names:
            relative = os.path.relpath(os.path.join(folder, name), files)
            inside = "/" if relative == "." else "/" + relative
            stamps += [f"set_inode_field {inside} {field} @{EPOCH}\n" for field in ("ctime", "atime")]
    commands = os.path.join(os.path.dirname(image), "stamps")
    with open(commands, "w") as f:
        f.writelines(stamps)
    run(["debugfs", "-w", "-f", commands, image], env=env)


def make_ntfs(image, size, files):
    with open(image, "wb") as f:
        f.truncate(size)
    run(["mkntfs", "-F", "-f", "-T", "-q", "-L", "corpus", image])
    for name in sorted(os.listdir(files)):
        run(["ntfscp", "-f", "-t", "-q", image, os.path.join(files, name), name])


def make_fat32(image, size, files):
    run(["mkfs.fat", "-F", "32", "-s", "1", "-i", "7a2b0c1d", "--invariant", "-n", "CORPUS", "-C",
         image, str(size // 1024)])
    entries = [os.path.join(files, name) for name in sorted(os.listdir(files))]
    run(["mcopy", "-i", image, "-s", "-m", "-Q", *entries, "::/"], env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))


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
    filesystem, size, fill, seed, flat = RECIPES[name]
    digest = hashlib.sha256()
    digest.update(json.dumps([name, filesystem, size, fill, seed, flat]).encode())
    with open(os.path.abspath(__file__), "rb") as f:
        digest.update(f.read())
    for path, _ in system_texts():
        digest.update(f"{path}\0{os.path.getsize(path)}\0".encode())
    return digest.hexdigest()[:16]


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
            MAKERS[filesystem](partial, size, files)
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
    for name in args.names:
        path = image(name, args.cache)
        filesystem = RECIPES[name][0]
        print(f"{name}: {path} ({os.path.getsize(path) // MIB} MiB, "
              f"{used_fraction(filesystem, path):.0%} in use)")


if __name__ == "__main__":
    main(sys.argv[1:])
