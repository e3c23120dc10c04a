"""Two builds of the same source give the same image: a second build tree, at another path,
configured as the first one (--configure-option), builds Vemora again, and its image must
equal the first byte for byte; for a timestamped signed image, all but the timestamp.

    reproducible_test.py --cmake CMAKE --source DIR --toolchain-file FILE --image FILE
                         [--configure-option=-DNAME=VALUE]...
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
    def test_another_build_tree_gives_the_same_image(self):
        root = tempfile.mkdtemp(prefix="vemora-reproducible-")
        self.addCleanup(shutil.rmtree, root)
        build = os.path.join(root, "another build tree")
        for command in (
            ["-S", OPTIONS.source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_TOOLCHAIN_FILE={OPTIONS.toolchain_file}", "-DBUILD_TESTING=OFF", *OPTIONS.configure_option],
            ["--build", build, "--target", "Vemora"],
        ):
            result = subprocess.run([OPTIONS.cmake, *command], capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        image = os.path.join(build, "app", os.path.basename(OPTIONS.image))
        if any(option.startswith("-DVEMORA_SIGNING_TIMESTAMP_URL=") and option.split("=", 1)[1]
               for option in OPTIONS.configure_option):
            # Each timestamp is the authority's answer of the moment.
            self.assertTrue(signed_parts(OPTIONS.image) == signed_parts(image), f"{OPTIONS.image} and {image} differ")
        else:
            self.assertTrue(filecmp.cmp(OPTIONS.image, image, shallow=False), f"{OPTIONS.image} and {image} differ")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--toolchain-file", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--configure-option", action="append", default=[], help="a setting of the first tree")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
