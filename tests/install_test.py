"""What we ship, used as it is shipped: the archive of the application, unpacked anywhere,
runs; the module-author kit, installed from a build tree, builds the sample UI module out
of tree, which the installed launcher then runs; and the demo's view of a run reads right.

    install_test.py --cmake CMAKE --ctest CTEST --build-tree DIR --version A.B.C.D --sample-source DIR
                    --run-application FILE
                    [--wine-prefix DIR]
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

# A module project as "Writing a UI module" in the README has it.
MODULE_PROJECT = """cmake_minimum_required(VERSION 3.25)
project(MyUi LANGUAGES CXX)
find_package(VemoraModule 1.0 REQUIRED)
vemora_add_ui_module(my_ui main.cpp)
enable_testing()
vemora_add_module_test(my_ui_runs MODULE my_ui ARGS hello)
"""
MODULE_SOURCE = """#include <vemora/ui_module.h>

VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring& path) { /* copy it */ }
VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[]) { /* run the UI */ return 0; }
"""


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vemora-kit-test-")
        self.addCleanup(shutil.rmtree, self.root)

    def environment(self, **variables):
        """This process's environment with these variables; under wine, with the build
        tree's prefix, quiet."""
        env = dict(os.environ, **variables)
        if OPTIONS.wine_prefix:
            env.update(WINEPREFIX=OPTIONS.wine_prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        return env

    def cmake(self, *arguments):
        result = subprocess.run([OPTIONS.cmake, *arguments], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def install_kit(self):
        kit = os.path.join(self.root, "kit")
        self.cmake("--install", OPTIONS.build_tree, "--component", "module-kit", "--prefix", kit)
        self.assertTrue(os.path.isfile(os.path.join(kit, "include", "vemora", "ui_module.h")))
        return kit

    def module_build(self, source, kit):
        """Configures and builds a module project against the installed kit alone, with the
        README's commands; returns the build directory."""
        build = os.path.join(self.root, os.path.basename(source) + "-build")
        configure = ["-S", source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={kit}"]
        if OPTIONS.wine_prefix:
            configure += ["--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake")]
        self.cmake(*configure)
        self.cmake("--build", build)
        return build

    def test_out_of_tree_module_runs_in_the_installed_application(self):
        application = os.path.join(self.root, "application")
        self.cmake("--install", OPTIONS.build_tree, "--prefix", application)
        self.assertEqual(sorted(os.listdir(os.path.join(application, "bin"))), ["ui_main.dll"])
        self.assertFalse(os.path.exists(os.path.join(application, "include")), "the kit installs only on request")

        # The sample module's own project, against the installed kit alone.
        sample_build = self.module_build(OPTIONS.sample_source, self.install_kit())
        shutil.copy2(os.path.join(sample_build, "ui_main.dll"), os.path.join(application, "bin", "ui_main.dll"))
        self.assert_runs_sample_module(application)
        # The build laid out an application of its own with the kit's launcher.
        self.assert_runs_sample_module(os.path.join(sample_build, "sample_ui_module-application"))

    def test_module_tests_run_the_module_under_the_kits_launcher(self):
        # A module as the README writes one, with one test that must pass and one that
        # expects a wrong status and must fail.
        source = os.path.join(self.root, "my-ui")
        os.mkdir(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as project:
            project.write(MODULE_PROJECT + 'vemora_add_module_test(my_ui_wrong_status MODULE my_ui ARGS hello EXPECT_EXIT 3)\n')
        with open(os.path.join(source, "main.cpp"), "w") as module:
            module.write(MODULE_SOURCE)
        build = self.module_build(source, self.install_kit())
        result = subprocess.run([OPTIONS.ctest, "--test-dir", build], env=self.environment(), capture_output=True, text=True,
                                timeout=900)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, r"my_ui_runs \.+ +Passed")
        self.assertRegex(result.stdout, r"my_ui_wrong_status \.+\*+Failed")
        self.assertIn("50% tests passed, 1 tests failed out of 2", result.stdout)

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
        result = subprocess.run([OPTIONS.run_application, application, "x é y"], env=self.environment(LC_ALL="C.UTF-8"),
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
        if OPTIONS.wine_prefix:
            command.insert(0, WINE)
        result = subprocess.run(command, env=self.environment(), capture_output=True, text=True, timeout=900)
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
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--sample-source", required=True)
    parser.add_argument("--version", required=True, help="the build's version")
    parser.add_argument("--run-application", required=True, help="tools/run-application.sh")
    parser.add_argument("--wine-prefix")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
