"""What we ship, used as it is shipped: the archive of the application, unpacked anywhere,
runs; the module-author kit, installed from a build tree, builds the sample UI module out
of tree, which the installed launcher then runs; and the demo's view of a run reads right.

    install_test.py --cmake CMAKE --build-tree DIR --version A.B.C.D --sample-source DIR
                    --run-application FILE
                       [--toolchain-file FILE --wine-prefix DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

OPTIONS = None  # set in main()
WINE = "/usr/lib/wine/wine64"


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vemora-kit-test-")
        self.addCleanup(shutil.rmtree, self.root)

    def cmake(self, *arguments):
        result = subprocess.run([OPTIONS.cmake, *arguments], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def test_out_of_tree_module_runs_in_the_installed_application(self):
        application = os.path.join(self.root, "application")
        kit = os.path.join(self.root, "kit")
        self.cmake("--install", OPTIONS.build_tree, "--prefix", application)
        self.cmake("--install", OPTIONS.build_tree, "--component", "module-kit", "--prefix", kit)
        self.assertEqual(sorted(os.listdir(os.path.join(application, "bin"))), ["ui_main.dll"])
        self.assertFalse(os.path.exists(os.path.join(application, "include")), "the kit installs only on request")
        self.assertTrue(os.path.isfile(os.path.join(kit, "include", "vemora", "ui_module.h")))

        # The sample module's own project, configured against the installed kit alone.
        sample_build = os.path.join(self.root, "sample-build")
        configure = ["-S", OPTIONS.sample_source, "-B", sample_build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"]
        if OPTIONS.toolchain_file:
            # A cross build searches packages only under its root paths; name the kit's directly.
            configure += [f"-DCMAKE_TOOLCHAIN_FILE={OPTIONS.toolchain_file}",
                          f"-DVemoraModule_DIR={os.path.join(kit, 'lib', 'cmake', 'VemoraModule')}"]
        else:
            configure.append(f"-DCMAKE_PREFIX_PATH={kit}")
        self.cmake(*configure)
        self.cmake("--build", sample_build)
        shutil.copy2(os.path.join(sample_build, "ui_main.dll"), os.path.join(application, "bin", "ui_main.dll"))

        self.assert_runs_sample_module(application)

    def test_archive_unpacked_anywhere_runs(self):
        self.cmake("--build", OPTIONS.build_tree, "--target", "package")
        (archive,) = [name for name in os.listdir(OPTIONS.build_tree)
                      if name.startswith(f"Vemora-{OPTIONS.version}-") and name.endswith((".zip", ".tar.gz"))]
        unpacked = os.path.join(self.root, "somewhere else")
        if archive.endswith(".zip"):
            with zipfile.ZipFile(os.path.join(OPTIONS.build_tree, archive)) as package:
                package.extractall(unpacked)
        else:
            with tarfile.open(os.path.join(OPTIONS.build_tree, archive)) as package:
                package.extractall(unpacked)
        (top,) = os.listdir(unpacked)
        self.assertTrue(archive.startswith(top + "."), top)
        application = os.path.join(unpacked, top)
        launcher = os.path.basename(self.launcher_in(application))
        self.assertEqual(sorted(os.listdir(application)), sorted([launcher, "bin"]))
        self.assertEqual(os.listdir(os.path.join(application, "bin")), ["ui_main.dll"])
        self.assert_runs_sample_module(application)

    def test_demo_shows_arguments_the_diagnostic_and_the_command_line(self):
        application = os.path.join(self.root, "application")
        self.cmake("--install", OPTIONS.build_tree, "--prefix", application)
        env = dict(os.environ, LC_ALL="C.UTF-8")
        if OPTIONS.wine_prefix:
            env.update(WINEPREFIX=OPTIONS.wine_prefix, WINEDLLOVERRIDES="mscoree,mshtml=")
        result = subprocess.run([OPTIONS.run_application, application, "x é y"], env=env,
                                capture_output=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)
        # A Windows program's text output ends its lines with CR LF.
        stdout, stderr = (output.decode().replace("\r\n", "\n") for output in (result.stdout, result.stderr))
        self.assertIn("    [1] x é y\n", stdout)
        self.assertIn("exit status: 0\n", stderr)
        if OPTIONS.wine_prefix:
            # What the windowed launcher sent to the debugger, and the command line as
            # Windows has it, argument quoted.
            self.assertRegex(stderr, r"(?m)^launcher, to the debugger: Error Code: \d+$")
            self.assertRegex(stdout, r'(?m)^  command line: .*Vemora\.exe"? "x é y"$')
        else:
            self.assertRegex(stderr, r"(?m)^Error Code: \d+$")

    def launcher_in(self, application):
        (launcher,) = [name for name in os.listdir(application) if name.startswith("Vemora")]
        return os.path.join(application, launcher)

    def assert_runs_sample_module(self, application):
        command = [self.launcher_in(application), "first argument", "second"]
        env = dict(os.environ)
        if OPTIONS.wine_prefix:
            command.insert(0, WINE)
            env.update(WINEPREFIX=OPTIONS.wine_prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Sample UI module running", result.stdout)
        bin_directory = os.path.join(application, "bin")
        if OPTIONS.wine_prefix:
            bin_directory = "Z:" + bin_directory.replace("/", "\\")
        self.assertIn(f"plug-in path: {bin_directory}\n", result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("[1] first argument\n    [2] second"), result.stdout)

def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--sample-source", required=True)
    parser.add_argument("--version", required=True, help="the build's version")
    parser.add_argument("--run-application", required=True, help="tools/run-application.sh")
    parser.add_argument("--toolchain-file")
    parser.add_argument("--wine-prefix")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
