"""Two builds of the same source give the same images: a second build tree, at another path,
configured as the first one (--configure-option), is built again, and each image given must
equal its counterpart byte for byte; for a timestamped signed image, all but the timestamp.

    reproducible_test.py --cmake CMAKE --source DIR --toolchain-file FILE --build-tree DIR
                         --image FILE [--image FILE]... [--configure-option=-DNAME=VALUE]...
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from authenticode import signed_parts

OPTIONS = None  # set in main()


class ReproducibleTest(unittest.TestCase):
    def test_another_build_tree_gives_the_same_images(self):
        root = tempfile.mkdtemp(prefix="vemora-reproducible-")
        self.addCleanup(shutil.rmtree, root)
        build = os.path.join(root, "another build tree")
        for command in (
            ["-S", OPTIONS.source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_TOOLCHAIN_FILE={OPTIONS.toolchain_file}", "-DBUILD_TESTING=OFF", *OPTIONS.configure_option],
            ["--build", build],
        ):
            result = subprocess.run([OPTIONS.cmake, *command], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        timestamped = any(option.startswith("-DVEMORA_SIGNING_TIMESTAMP_URL=") and option.split("=", 1)[1]
                          for option in OPTIONS.configure_option)
        for first in OPTIONS.image:
            with self.subTest(first):
                second = os.path.join(build, os.path.relpath(first, OPTIONS.build_tree))
                if timestamped and signed_parts(first) is not None:
                    # Each timestamp is the authority's answer of the moment.
                    self.assertTrue(signed_parts(first) == signed_parts(second), f"{first} and {second} differ")
                else:
                    self.assertTrue(filecmp.cmp(first, second, shallow=False), f"{first} and {second} differ")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--toolchain-file", required=True)
    parser.add_argument("--build-tree", required=True, help="the first build tree")
    parser.add_argument("--image", action="append", required=True, help="an image of the first build tree")
    parser.add_argument("--configure-option", action="append", default=[], help="a setting of the first tree")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
