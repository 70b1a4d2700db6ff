#!/usr/bin/env python3
"""The proof holds on every image of both corpora, whole and unstriped: those the image builders
write (corpus.py) and those written through a mount (mounted.py). Each is proven as a volume by
prove_image, which must recognise the filesystem the image holds and find every check it makes
holding. A check that fails on a sound volume written by the filesystem's own tools would make
detect fail on the true layout.

    test_proof.py PATH_TO_PROVE_IMAGE [unittest options]
"""

import json
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import arrays  # noqa: E402
import corpus  # noqa: E402
import mounted  # noqa: E402

PROVE_IMAGE = None


class ProofOfWholeImages(unittest.TestCase):
    def prove(self, path, filesystem, what):
        result = subprocess.run([PROVE_IMAGE, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                timeout=arrays.RUN_TIMEOUT)
        try:
            report = json.loads(result.stdout)
        except ValueError:
            self.fail(f"{what}: not JSON: {result.stdout!r}; stderr: {result.stderr}")
        self.assertEqual(report["filesystem"], filesystem, f"{what}: {report}")
        self.assertEqual(report["failed"], 0, f"{what}: {report}")
        self.assertGreater(report["checked"], 0, f"{what}: {report}")
        self.assertEqual(result.returncode, 0, f"{what}: {report}")

    def test_images_the_builders_write(self):
        for name, recipe in corpus.RECIPES.items():
            with self.subTest(image=name):
                self.prove(corpus.image(name), recipe[0], f"{name} (image builder)")

    def test_images_written_through_a_mount(self):
        if os.geteuid() != 0:
            self.skipTest("writing through a mount needs root")
        for name, recipe in mounted.RECIPES.items():
            with self.subTest(image=name):
                self.prove(mounted.image(name)[0], recipe[0], f"{name} (through a mount)")


if __name__ == "__main__":
    PROVE_IMAGE = sys.argv.pop(1)
    unittest.main()
