#!/usr/bin/env python3
"""Bad input to check, assemble and detect: members that are absent, unreadable, short, or too
many or too few for the layout or the disks; layouts that do not fit; an output that cannot be written (/dev/full, a
full tmpfs, a file-size limit, a folder that does not exist). Each gives a clear message on
stderr and a non-zero exit, and leaves no volume that looks complete: no FILE, no FILE.part.

    test_bad_input.py PATH_TO_TARNOVEX_CLI [unittest options]
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import xserver  # noqa: E402

NOBODY = 65534


class ProgramEnded(AssertionError):
    pass


class BadInputTest(arrays.ArrayTestCase):
    # A near-empty array for most cases; a populated one where the output must not fit.
    ARRAY_NAMES = ["la3-1m-empty", "hp-ls4-16k", "pl3-8k-tail"]

    def refused(self, array, command, members, *options, codes=(1,), names=(), out=None, layout=None, **kwargs):
        """Runs check or assemble expecting a refusal; returns the result. `layout` replaces
        the array's own layout options."""
        folder = self.scratch()
        if command == "assemble" and out is None:
            out = os.path.join(folder, "volume.img")
        arguments = [command, *(array.layout_options() if layout is None else layout), *options, *members]
        if command == "assemble":
            arguments += ["-o", out]
        result = self.tarnovex(*arguments, array=array, **kwargs)
        what = " ".join(str(a) for a in arguments)
        self.assertIn(result.returncode, codes, f"{what}: exit {result.returncode}; stderr: {result.stderr}")
        message = result.stderr.strip()
        self.assertTrue(message, f"{what}: no message on stderr")
        self.assertLess(len(message.splitlines()), 20, f"{what}: not a clear message: {message}")
        self.assertNotIn("AddressSanitizer", message)
        for name in names:
            self.assertIn(name, message, f"{what}: the message does not name {name}")
        if out is not None and out != "/dev/full":
            self.assertFalse(os.path.exists(out), f"{what}: {out} exists after a failure")
            self.assertFalse(os.path.exists(out + ".part"), f"{what}: {out}.part left behind")
        if command == "check" and result.stdout:
            self.assertNotIn('"disagree": 0,', result.stdout, f"{what}: a failure reported as agreement")
        return result

    def both(self, array, members, *options, codes=(1,), names=()):
        for command in ("check", "assemble"):
            with self.subTest(command=command):
                self.refused(array, command, members, *options, codes=codes, names=names)

    def test_absent_member(self):
        array = self.arrays["la3-1m-empty"]
        members = list(array.members)
        members[1] = os.path.join(self.scratch(), "WD-GONE.img")
        self.both(array, members, names=["WD-GONE.img"])

    def test_folder_as_member(self):
        array = self.arrays["la3-1m-empty"]
        members = list(array.members)
        members[2] = self.scratch()
        self.both(array, members, names=[members[2]])

    def test_unreadable_member(self):
        array = self.arrays["la3-1m-empty"]
        shared = self.scratch()
        os.chmod(shared, 0o777)
        locked = os.path.join(shared, "locked.img")
        shutil.copyfile(array.members[0], locked)
        os.chmod(locked, 0)
        members = [locked] + array.members[1:]
        kwargs = {}
        if os.geteuid() == 0:
            # root reads any file: run as nobody, for whom the rest stays readable.
            if not shutil.which("setpriv"):
                self.skipTest("running as root without setpriv: an unreadable file cannot be made")
            for folder in (self.folder, os.path.dirname(array.members[0])):
                os.chmod(folder, 0o755)
            kwargs["preexec_fn"] = lambda: (os.setgroups([]), os.setgid(NOBODY), os.setuid(NOBODY))
        for command in ("check", "assemble", "detect"):
            with self.subTest(command=command):
                out = os.path.join(shared, "volume.img") if command == "assemble" else None
                layout = [] if command == "detect" else None
                self.refused(array, command, members, names=["locked.img"], out=out, layout=layout, **kwargs)

    def test_short_member(self):
        # Parity-last: member 1 holds data only, the NTFS boot sector's copy at the end among it.
        array = self.arrays["pl3-8k-tail"]
        short = os.path.join(self.scratch(), "short.img")
        shutil.copyfile(array.members[1], short)
        cut = os.path.getsize(short) - 2 * array.recipe.block * arrays.SECTOR - 7 * arrays.SECTOR
        os.truncate(short, cut)
        members = [array.members[0], short, array.members[2]]
        # check proves nothing past a member's end: it names the short member.
        self.refused(array, "check", members, names=["short.img"])
        zero_filled = arrays.destripe(members, array.recipe.layout, array.recipe.block, 1, array.recipe.starts(),
                                      array.stripes)
        with open(array.source, "rb") as f:
            self.assertNotEqual(zero_filled[:array.source_size], f.read(),
                                "the cut lost nothing: the case shows nothing")

        # assemble rebuilds what the short member lacks from parity, asked for zeros or not.
        for flags in ([], ["--short-as-zeros"]):
            with self.subTest(flags=flags):
                out = os.path.join(self.scratch(), "volume.img")
                result = self.tarnovex("assemble", *array.layout_options(), *members, "-o", out, *flags,
                                       array=array)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("short.img", result.stderr)
                self.assertIn("rebuilt from parity", result.stderr)
                self.assertVolume(array, out)

        # Two members short at the same stripes: parity rebuilds neither, both are named.
        shorter = os.path.join(self.scratch(), "shorter.img")
        shutil.copyfile(array.members[2], shorter)
        os.truncate(shorter, cut - 3 * array.recipe.block * arrays.SECTOR)
        self.refused(array, "assemble", [array.members[0], short, shorter], names=["short.img", "shorter.img"])

    def test_members_and_disks_disagree(self):
        array = self.arrays["hp-ls4-16k"]
        for members, options in ((array.members[:3], ["--disks", "4"]), (array.members, ["--disks", "5"]),
                                 (array.members + [array.members[0]], ["--disks", "4"])):
            with self.subTest(members=len(members), options=options):
                self.both(array, members, *options, codes=(1, 2))

    def test_detect_refuses(self):
        # detect takes no layout: what it is given must still make an array.
        array = self.arrays["hp-ls4-16k"]
        gone = os.path.join(self.scratch(), "WD-GONE.img")
        folder = self.scratch()
        cases = [
            ([array.members[0], gone, *array.members[2:]], [], (1,), [gone]),
            ([*array.members[:3], folder], [], (1,), [folder]),
            (array.members[:2], [], (1, 2), []),  # two of its members as if every one: no level holds
            (array.members[:2], ["--disks", "3"], (1, 2), []),  # one disk of three given
            (array.members[:3], ["--disks", "5"], (1, 2), []),  # two disks missing
            (array.members, ["--disks", "3"], (1, 2), []),  # more members than disks
            (array.members, ["--disks", "0"], (1, 2), []),
            (array.members, ["--max-read", "0"], (1, 2), []),
            (array.members, ["--max-read", "lots"], (1, 2), ["lots"]),
            (array.members, ["--max-read", "-1M"], (1, 2), []),
        ]
        for members, options, codes, names in cases:
            with self.subTest(members=[os.path.basename(m) for m in members], options=options):
                result = self.refused(array, "detect", members, *options, codes=codes, names=names, layout=[])
                self.assertNotIn('"verdict": "unique"', result.stdout, "a refusal with a unique answer")

    def test_two_members_missing(self):
        array = self.arrays["hp-ls4-16k"]
        members = array.member_arguments(missing=1)
        members[3] = "missing"
        self.refused(array, "assemble", members, codes=(1, 2))

    def test_layouts_that_do_not_fit(self):
        array = self.arrays["hp-ls4-16k"]
        size = os.path.getsize(array.members[0]) // arrays.SECTOR
        layout = {"--layout": "ls", "--block": "32", "--delay": "16", "--start": "2048"}
        cases = [
            ({"--start": str(size)}, (1,)),  # the striped area starts at the members' end
            ({"--start": str(size - 1)}, (1,)),  # no whole block after the start
            ({"--start": "0,0"}, (1, 2)),  # two starts for four members
            ({"--block": "0"}, (1, 2)),
            ({"--block": str(size)}, (1,)),  # a block longer than any member
            ({"--delay": "0"}, (1, 2)),
            ({"--layout": "diagonal"}, (1, 2)),  # no such name, nor a layout file
        ]
        for change, codes in cases:
            options = [word for option, value in {**layout, **change}.items() for word in (option, value)]
            with self.subTest(options=change):
                self.refused(array, "assemble", array.members, codes=codes, layout=options)

    def test_full_device(self):
        array = self.arrays["pl3-8k-tail"]
        self.refused(array, "assemble", array.members, out="/dev/full")

    def test_full_tmpfs(self):
        array = self.arrays["pl3-8k-tail"]  # 17 MiB that are not zero: no sparse file fits in 1 MiB
        tiny = os.path.join(self.scratch(), "tiny")
        os.mkdir(tiny)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tarnovex-test", tiny],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"a tmpfs cannot be mounted here ({mounted.stdout.strip()}); the file-size limit stands in")
        self.addCleanup(subprocess.run, ["umount", tiny])
        self.refused(array, "assemble", array.members, out=os.path.join(tiny, "volume.img"))
        self.assertEqual(os.listdir(tiny), [], "something is left on the full tmpfs")

    def test_file_size_limit(self):
        array = self.arrays["la3-1m-empty"]

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write fails with EFBIG instead
            resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))

        self.refused(array, "assemble", array.members, preexec_fn=limited)

    def test_interrupted(self):
        # Ctrl-C in the middle of a run. strace pauses each write for 0.3 s so that the run can
        # be caught while NAME.part exists (reads are left alone: there may be thousands).
        if not shutil.which("strace"):
            self.skipTest("strace is missing: a run cannot be slowed down to be interrupted")
        array = self.arrays["pl3-8k-tail"]
        out = os.path.join(self.scratch(), "volume.img")
        calls = "write,pwrite64,writev,pwritev,pwritev2"
        process = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={calls}",
                                    "-e", f"inject={calls}:delay_enter=300000", arrays.CLI, "assemble",
                                    *array.layout_options(), *array.members, "-o", out],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=arrays.traced_environment())
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))

        def started():
            if process.poll() is not None:
                raise ProgramEnded(f"the run ended with {process.returncode} before it was interrupted: "
                                   f"{process.stderr.read().decode(errors='replace')}")
            with open(f"/proc/{process.pid}/task/{process.pid}/children") as f:
                children = f.read().split()
            return children and os.path.exists(out + ".part") and int(children[0])

        program = xserver.wait_until(started, timeout=arrays.RUN_TIMEOUT, interval=0.005,
                                     what=f"{out}.part to appear", seen=lambda: os.listdir(os.path.dirname(out)),
                                     error=AssertionError, retry_on=OSError, never_retry=(ProgramEnded,))
        os.kill(program, signal.SIGINT)
        try:
            _, errors = process.communicate(timeout=arrays.RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"assemble still runs {arrays.RUN_TIMEOUT:.0f} s after Ctrl-C")
        self.assertNotEqual(process.returncode, 0, "an interrupted run reported success")
        self.assertFalse(os.path.exists(out), f"{out} exists after Ctrl-C")
        self.assertFalse(os.path.exists(out + ".part"), f"{out}.part left behind after Ctrl-C")
        self.assertNotIn(b"AddressSanitizer", errors)
        self.assertEqual(array.changed_members(), [])

    def test_output_folder_absent(self):
        array = self.arrays["la3-1m-empty"]
        out = os.path.join(self.scratch(), "no-such-folder", "volume.img")
        self.refused(array, "assemble", array.members, out=out, names=["no-such-folder"])


if __name__ == "__main__":
    arrays.main()
