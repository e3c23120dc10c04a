"""What we ship, used as it is shipped: the archive of the application, unpacked anywhere,
runs; the module-author kit, installed from a build tree, builds the sample UI module out
of tree, which the installed launcher then runs; and the demo's view of a run reads right.

    install_test.py --cmake CMAKE --ctest CTEST --build-tree DIR --version A.B.C.D --sample-source DIR
                    --run-application FILE
                    --kit-toolchains DIR --kit-platform "SYSTEM PROCESSOR" [--wine-prefix DIR]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

from wine import WINE, on_drive_z

OPTIONS = None  # set in main()

# The module authors' guide: its module project and commands are what the tests here build
# and run, as they are written there.
GUIDE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "docs", "module-authors.md")


def guide_block(after):
    """The text of the first fenced block that follows the guide's line holding `after`."""
    with open(GUIDE, encoding="utf-8") as guide:
        text = guide.read()
    start = text.find(after)
    if start < 0:
        raise AssertionError(f"{GUIDE}: no line with {after!r}")
    block = re.search(r"^```[a-z]*\n(.*?)^```$", text[start:], re.MULTILINE | re.DOTALL)
    return block.group(1)


def guide_commands(after):
    """The shell commands of that block, one a line, continued lines joined, comments left out."""
    lines = guide_block(after).replace("\\\n", " ").splitlines()
    return [re.sub(r"\s+#.*$", "", line).strip() for line in lines if line.strip()]


# The guide's kit directory is the windows-x86 kit's; the others are named for theirs.
KIT_DIRECTORIES = {"Windows i686": "vemora-kit-x86", "Windows x86_64": "vemora-kit-x64", "Linux x86_64": "vemora-kit-linux"}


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
        self.assertTrue(os.path.isfile(os.path.join(kit, "include", "vemora", "entry_points.h")))
        return kit

    def new_author(self):
        """The environment of a new author: a home of their own, nothing of wine's set, the
        CMake of this build first on PATH."""
        home = os.path.join(self.root, "home")
        os.makedirs(home, exist_ok=True)
        env = {name: value for name, value in os.environ.items() if not name.startswith("WINE")}
        tools = [os.path.dirname(OPTIONS.cmake), os.path.dirname(OPTIONS.ctest)]
        env.update(HOME=home, PATH=os.pathsep.join([*tools, env.get("PATH", "")]))
        return env

    def run_as_written(self, command, env, timeout=None):
        """One of the guide's commands, run by the shell in the directory that holds my-ui:
        for this build tree's platform (its build tree, its kit's directory) and, for Linux,
        without --toolchain, as the guide says."""
        command = command.replace("build/windows-x86", OPTIONS.build_tree)
        command = command.replace("vemora-kit-x86", KIT_DIRECTORIES[OPTIONS.kit_platform])
        if not OPTIONS.wine_prefix:
            command = re.sub(r" --toolchain \S+", "", command)
        return subprocess.run(["bash", "-c", command], cwd=self.root, env=env, capture_output=True, text=True,
                              timeout=timeout)

    def install_kit_as_written(self, env):
        """The kit installed from this build tree with the guide's command."""
        (install,) = [command for command in guide_commands("The module-author kit is installed from a build")
                      if " --install " in command]
        result = self.run_as_written(install, env)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        kit = os.path.join(env["HOME"], KIT_DIRECTORIES[OPTIONS.kit_platform])
        self.assertTrue(os.path.isfile(os.path.join(kit, "include", "vemora", "entry_points.h")))

    def test_kit_installs_what_module_authors_need(self):
        # The guide's command; here everything is installed already, so it only checks.
        env = self.new_author()
        self.install_kit_as_written(env)
        (command,) = guide_commands("What the machine needs, on Debian 12")
        result = self.run_as_written(command, env, timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)

    def module_build(self, source, kit):
        """Configures and builds a module project against the installed kit alone, as the
        guide's commands do; returns the build directory."""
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

    def module_project(self, extra=""):
        """The guide's module project, my-ui, with these lines more; returns its source
        directory."""
        source = os.path.join(self.root, "my-ui")
        os.mkdir(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as project:
            project.write(guide_block("A module project, `my-ui/CMakeLists.txt`") + extra)
        with open(os.path.join(source, "main.cpp"), "w") as module:
            module.write(guide_block("and `my-ui/main.cpp`"))
        return source

    def test_build_stops_where_an_entry_point_is_not_exported(self):
        # A Qt application's main() kept in place of runMain, and a definition without the
        # export macro: either builds a library the launcher would end with -1 on, saying
        # nothing of why; the build stops naming what is missing.
        kit = self.install_kit()
        source = self.module_project()
        cases = [
            ("main() in place of runMain", "#include <vemora/entry_points.h>\n"
                                           "VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring&) {}\n"
                                           "int main(int, char**) { return 0; }\n", "runMain"),
            ("neither exported", "#include <string>\n"
                                 "void setPluginPath(const std::wstring&) {}\n"
                                 "int runMain(int, char**) { return 0; }\n", "setPluginPath and runMain"),
        ]
        for name, definitions, missing in cases:
            with self.subTest(name):
                with open(os.path.join(source, "main.cpp"), "w") as module:
                    module.write(definitions)
                build = os.path.join(self.root, "missing-" + missing.replace(" ", "-"))
                configure = ["-S", source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={kit}"]
                if OPTIONS.wine_prefix:
                    configure += ["--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake")]
                self.cmake(*configure)
                result = subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(f"does not export {missing}, which the launcher calls", " ".join(result.stdout.split()))

    def test_build_warns_of_a_qt_gui_module_without_the_kits_application(self):
        # Linux, with the system's Qt: a module of Qt Gui that makes its QGuiApplication itself.
        if OPTIONS.wine_prefix:
            self.skipTest("the system's Qt is Linux's")
        kit = self.install_kit()
        source = self.module_project('find_package(Qt5 5.15 REQUIRED COMPONENTS Gui)\n'
                                     'target_link_libraries(my_ui PRIVATE Qt5::Gui)\n')
        with open(os.path.join(source, "main.cpp"), "w") as module:
            module.write("#include <vemora/entry_points.h>\n#include <QGuiApplication>\n"
                         "VEMORA_UI_MODULE_EXPORT void setPluginPath(const std::wstring&) {}\n"
                         "VEMORA_UI_MODULE_EXPORT int runMain(int argc, char* argv[])\n"
                         "{ QGuiApplication application(argc, argv); return 0; }\n")
        build = os.path.join(self.root, "own-application")
        self.cmake("-S", source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={kit}")
        output = " ".join(self.cmake("--build", build).split())
        self.assertIn("links Qt Gui but makes no vemora::QtApplication", output)

    def test_module_tests_run_the_module_under_the_kits_launcher(self):
        # One test that must pass and one that expects a wrong status and must fail.
        # As a new author runs them: the kit and the project as the guide has them, built and
        # tested with its commands as written.
        env = self.new_author()
        home = env["HOME"]
        self.install_kit_as_written(env)
        source = self.module_project('vemora_add_module_test(my_ui_wrong_status MODULE my_ui ARGS hello EXPECT_EXIT 3)\n')
        build = os.path.join(source, "build")
        configure, build_command, test = guide_commands("Built and tested for 32-bit Windows")
        for command in (configure, build_command):
            result = self.run_as_written(command, env)
            self.assertEqual(result.returncode, 0, command + "\n" + result.stdout + result.stderr)
        result = self.run_as_written(test, env, timeout=900)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, r"my_ui_runs \.+ +Passed")
        self.assertRegex(result.stdout, r"my_ui_wrong_status \.+\*+Failed")
        self.assertIn("50% tests passed, 1 tests failed out of 2", result.stdout)
        if OPTIONS.wine_prefix:
            # Wine made its prefix there, told not to offer Mono and Gecko, whatever else the
            # author's own WINEDLLOVERRIDES says.
            self.assertTrue(os.path.isdir(os.path.join(home, ".wine", "drive_c")))
            tests = subprocess.run([OPTIONS.ctest, "--test-dir", build, "--show-only=json-v1"], capture_output=True,
                                   text=True, check=True)
            for test in json.loads(tests.stdout)["tests"]:
                properties = {entry["name"]: entry["value"] for entry in test["properties"]}
                self.assertEqual(properties.get("ENVIRONMENT_MODIFICATION"),
                                 ["WINEDLLOVERRIDES=string_prepend:mscoree,mshtml=;"], test["name"])

    def test_kit_for_another_platform_is_rejected(self):
        # A module built for another platform than the kit's launcher would not load in it.
        kit = self.install_kit()
        source = self.module_project()
        toolchains = {"Linux x86_64": None,
                      "Windows x86_64": os.path.join(OPTIONS.kit_toolchains, "windows-x64.cmake"),
                      "Windows i686": os.path.join(OPTIONS.kit_toolchains, "windows-x86.cmake")}
        for platform, toolchain in toolchains.items():
            if platform == OPTIONS.kit_platform:
                continue
            with self.subTest(platform=platform):
                configure = ["-S", source, "-B", os.path.join(self.root, platform.replace(" ", "-")), "-G", "Ninja",
                             f"-DCMAKE_PREFIX_PATH={kit}"]
                if toolchain:
                    configure += ["--toolchain", toolchain]
                result = subprocess.run([OPTIONS.cmake, *configure], capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                message = " ".join(result.stderr.split())  # CMake wraps its messages
                self.assertIn(f"a kit for {OPTIONS.kit_platform}: this build is for {platform}", message)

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
        if OPTIONS.wine_prefix:
            # Beside the packages: the versions of the tools that wrote them.
            with open(os.path.join(OPTIONS.build_tree, archive[: -len(".zip")] + ".tools")) as tools:
                self.assertRegex(tools.read(), r"\Amakensis v3\.\S+\nwixl \d\S*\n")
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

    def test_run_application_names_a_library_that_is_missing(self):
        # Windows: a module whose library is not in bin fails to load with 126; the command
        # shows wine's own line naming the library, which the status alone does not.
        if not OPTIONS.wine_prefix:
            self.skipTest("Windows: wine names the library")
        application = os.path.join(self.root, "application")
        self.cmake("--install", OPTIONS.build_tree, "--prefix", application)
        shutil.copy(os.path.join(OPTIONS.build_tree, "tests", "trace_module_with_dependency.dll"),
                    os.path.join(application, "bin", "ui_main.dll"))
        result = subprocess.run([OPTIONS.run_application, application], env=self.environment(),
                                capture_output=True, text=True, errors="replace", timeout=900)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("launcher, to the debugger: Error Code: 126\n", result.stderr)
        self.assertRegex(result.stderr, r"(?m)^wine: Library module_dependency\.dll .*not found$")
        self.assertIn("exit status: 255", result.stderr)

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
            bin_directory = on_drive_z(bin_directory)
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
    parser.add_argument("--kit-toolchains", required=True, help="module-kit/toolchains")
    parser.add_argument("--kit-platform", required=True, help="the kit's CMAKE_SYSTEM_NAME and CMAKE_SYSTEM_PROCESSOR")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
