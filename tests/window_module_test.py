"""The sample UI module with a window, built as a module author builds it (against the
installed kit and a Qt 5 with Widgets: the system's on Linux, the Qt GUI kit for MinGW on
Windows) and started by the launcher on an X display of the test's own (Xvfb; under wine on
Windows): its window appears, every library the process loads from the application comes
from bin (copies of the plugins beside the launcher and in Qt's build prefix, where Qt looks
by default, stay unloaded; on Windows so do the libraries planted beside the
launcher), and closing the window ends the process with the module's status.
On Windows, PackagesTest packages the application with the module's bin in place of the
sample module's, and starts it in a fresh wine prefix from a copy of the ZIP archive and
from the installations of the setup program and of the Windows Installer package.

    window_module_test.py --cmake CMAKE --build-tree DIR --module-source DIR
                          [--qt-prefix DIR --wine-prefix DIR --wine-runner FILE --planted-library FILE
                           --system-imports-only FILE --cpack CPACK --source DIR --toolchain-file FILE
                           --version A.B.C.D] [LaidOutApplicationTest|PackagesTest]
"""

import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from Xlib import X, display, protocol

from planted_libraries import PREFERRED_TO_WINES_OWN, SIDE_LOADED_NAMES, loaded_plants, plant, unplant_what_wine_loads_itself
from wine import WINE, WINESERVER, on_drive_z

OPTIONS = None  # set in main()
TITLE = "Vemora sample UI"


def cmake(*arguments):
    result = subprocess.run([OPTIONS.cmake, *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)


def windows_under(window):
    for child in window.query_tree().children:
        yield child
        yield from windows_under(child)


def loaded_from(directory, trace):
    """What wine's loaddll trace says was loaded from under a directory (a Windows path), as
    lower-case paths relative to it."""
    directory = directory.lower().rstrip("\\") + "\\"
    # The trace writes each backslash twice.
    paths = [path.replace("\\\\", "\\").lower() for path in re.findall(r'Loaded L"([^"]*)"', trace)]
    return {path[len(directory):].replace("\\", os.sep) for path in paths if path.startswith(directory)}


# What the product loads from its application directory with the window sample: the launcher,
# and from bin the module, its Qt, the platform plugin and the style.
LOADED_ON_WINDOWS = {"vemora.exe"} | {os.path.join("bin", name) for name in (
    "ui_main.dll", "qt5core.dll", "qt5gui.dll", "qt5widgets.dll",
    os.path.join("platforms", "qwindows.dll"), os.path.join("styles", "qwindowsvistastyle.dll"))}


class WindowTestCase(unittest.TestCase):
    """An X display of the test's own, and the sample built into an application laid out by
    its build, in a temporary directory."""

    @classmethod
    def setUpClass(cls):
        # Cleaned up also when a set-up fails: the display server would outlive the test.
        cls.root = tempfile.mkdtemp(prefix="vemora-window-test-")
        cls.addClassCleanup(shutil.rmtree, cls.root)
        server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                  stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(lambda: (server.terminate(), server.wait(timeout=60), server.stdout.close()))
        cls.display_name = ":" + server.stdout.readline().strip()
        cls.display = display.Display(cls.display_name)
        cls.addClassCleanup(cls.display.close)
        cls.windows = OPTIONS.wine_prefix is not None
        if cls.windows:
            cls.prefix = os.path.join(cls.root, "prefix")
            cls.addClassCleanup(lambda: subprocess.run([WINESERVER, "-k"], env=cls.environment()))
        kit = os.path.join(cls.root, "kit")
        cmake("--install", OPTIONS.build_tree, "--component", "module-kit", "--prefix", kit)
        build = os.path.join(cls.root, "build")
        configure = ["-S", OPTIONS.module_source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={kit}"]
        if cls.windows:
            configure[-1] += ";" + OPTIONS.qt_prefix
            configure += ["--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake")]
        cmake(*configure)
        cmake("--build", build)
        cls.application = os.path.join(build, "sample_ui_window-application")
        cls.bin = os.path.join(cls.application, "bin")

    @classmethod
    def environment(cls):
        environment = dict(os.environ, DISPLAY=cls.display_name, LC_ALL="C.UTF-8")
        for variable in ("QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"):
            environment.pop(variable, None)
        if cls.windows:
            # Every library loaded, with its path.
            environment.update(WINEPREFIX=cls.prefix, WINEDEBUG="-all,+loaddll", WINEDLLOVERRIDES="mscoree,mshtml=")
        return environment

    def start(self, launcher, *arguments):
        command = [WINE, launcher] if self.windows else [launcher]
        process = subprocess.Popen([*command, *arguments], env=self.environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.communicate()))
        return process

    def run_until_closed(self, launcher, *arguments):
        """Windows: starts the launcher, and closes its window through the runner (which
        finds it with EnumWindows, in the same prefix) once it shows; returns the launcher's
        exit status and wine's loaddll trace. A launcher that ends first fails the test at once."""
        process = self.start(launcher, *arguments)
        closer = subprocess.Popen([WINE, OPTIONS.wine_runner, "--close-window", TITLE], env=self.environment(),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: closer.poll() is not None or (closer.kill(), closer.communicate()))
        while closer.poll() is None and process.poll() is None:
            time.sleep(0.2)
        try:
            closer.wait(timeout=10)  # the runner ending as the window it closed ends the launcher
        except subprocess.TimeoutExpired:
            pass
        if closer.returncode != 0:
            closer.kill()
            process.kill()
            _, trace = process.communicate()
            self.fail(f"no window; the launcher's status: {process.returncode}\n{closer.communicate()[1]}{trace[-3000:]}")
        _, trace = process.communicate(timeout=300)
        return process.returncode, trace


class LaidOutApplicationTest(WindowTestCase):
    """The application as the module's build lays it out."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Where Qt looks for plugins unless told otherwise: beside the program, and in Qt's
        # prefix (on Windows, where the kit was built, on the current drive). Decoys there:
        # copies of the plugins deployed in bin (on Windows, of every plugin the kit has: the
        # platforms, the styles and the image formats).
        decoy_roots = [cls.application, os.path.join(cls.application, "plugins")]
        plugins = cls.bin
        if cls.windows:
            shutil.copytree(OPTIONS.wine_prefix, cls.prefix, symlinks=True)
            decoy_roots.append(os.path.join(cls.prefix, "drive_c", OPTIONS.qt_prefix.lstrip("/"), "plugins"))
            plugins = os.path.join(OPTIONS.qt_prefix, "plugins")
            # Not msimg32: wine's own uxtheme, drawing the Windows style, delay-loads it, and
            # wine resolves delay loads in the default search order, the program's directory
            # first, whatever SetDefaultDllDirectories says (Windows' uxtheme does not import
            # it, and Windows' delay loads follow the process's default directories).
            plant(OPTIONS.planted_library, cls.application, [name for name in SIDE_LOADED_NAMES if name != "msimg32"])
            unplant_what_wine_loads_itself(cls.application, OPTIONS.system_imports_only,
                                           lambda program: subprocess.run([WINE, program], env=cls.environment(),
                                                                          check=True, capture_output=True))
        for root in decoy_roots:
            for plugin_type in ("platforms", "styles", "imageformats"):
                if os.path.isdir(os.path.join(plugins, plugin_type)):
                    shutil.copytree(os.path.join(plugins, plugin_type), os.path.join(root, plugin_type))

    @classmethod
    def environment(cls):
        environment = super().environment()
        if cls.windows:
            # The planted libraries preferred to wine's own, as Windows would.
            environment["WINEDLLOVERRIDES"] += ";" + PREFERRED_TO_WINES_OWN
        return environment

    def window_of(self, process):
        """The process's top-level window with the sample's title, once it is shown."""
        net_wm_pid = self.display.intern_atom("_NET_WM_PID")
        for _ in range(300):
            self.assertIsNone(process.poll(), "the launcher ended before its window showed")
            for window in windows_under(self.display.screen().root):
                pid = window.get_full_property(net_wm_pid, X.AnyPropertyType)
                if pid and pid.value[0] == process.pid and window.get_wm_name() == TITLE \
                        and window.get_attributes().map_state == X.IsViewable:
                    return window
            time.sleep(0.1)
        self.fail(f'no window "{TITLE}" of the launcher\'s process')

    def close(self, window):
        """As a window manager closes a window: WM_DELETE_WINDOW."""
        protocols = self.display.intern_atom("WM_PROTOCOLS")
        delete = self.display.intern_atom("WM_DELETE_WINDOW")
        window.send_event(protocol.event.ClientMessage(window=window, client_type=protocols,
                                                       data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        self.display.flush()

    def mapped_from_the_application(self, pid):
        with open(f"/proc/{pid}/maps") as maps:
            paths = {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}
        return {os.path.relpath(path, self.application) for path in paths if path.startswith(self.application + os.sep)}

    def test_window_shows_and_closing_it_ends_with_the_modules_status(self):
        if self.windows:
            launcher, expected = os.path.join(self.application, "Vemora.exe"), LOADED_ON_WINDOWS
        else:
            launcher = os.path.join(self.application, "Vemora")
            expected = {"Vemora", os.path.join("bin", "ui_main.dll"), os.path.join("bin", "platforms", "libqxcb.so")}
        for arguments, status in (([], 0), (["--exit-status", "5"], 5), (["x é y", "--exit-status", "-3"], -3 & 255)):
            with self.subTest(arguments=arguments):
                if self.windows:
                    returncode, trace = self.run_until_closed(launcher, *arguments)
                    loaded = loaded_from(on_drive_z(self.application), trace)
                    self.assertEqual(loaded_plants(self.application), set())
                else:
                    process = self.start(launcher, *arguments)
                    window = self.window_of(process)
                    loaded = self.mapped_from_the_application(process.pid)
                    self.close(window)
                    _, trace = process.communicate(timeout=60)
                    returncode = process.returncode
                self.assertEqual(loaded, expected)
                self.assertEqual(returncode, status, trace[-3000:])


class PackagesTest(WindowTestCase):
    """Windows: the application packaged with the module's bin, started where each package
    puts it in a fresh prefix, which has no Qt but what the package brings."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        tree = os.path.join(cls.root, "packaging")
        cmake("-S", OPTIONS.source, "-B", tree, "-G", "Ninja", "--toolchain", OPTIONS.toolchain_file,
              f"-DVEMORA_VERSION={OPTIONS.version}", "-DBUILD_TESTING=OFF", f"-DVEMORA_UI_MODULE_BIN_DIR={cls.bin}")
        cmake("--build", tree)
        packages = os.path.join(cls.root, "packages")
        result = subprocess.run([OPTIONS.cpack, "-G", "ZIP;NSIS;External", "-B", packages], cwd=tree,
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(result.stdout + result.stderr)
        cls.packages = {extension: glob.glob(os.path.join(packages, f"Vemora-{OPTIONS.version}-windows-*.{extension}"))[0]
                        for extension in ("zip", "exe", "msi")}
        cls.drive_c = os.path.join(cls.prefix, "drive_c")
        subprocess.run([WINE, "wineboot", "-i"], env=cls.environment(), capture_output=True, timeout=600, check=True)

    def wine(self, *command):
        """The exit status of a command under wine, once every process it started has ended."""
        result = subprocess.run([WINE, *command], env=self.environment(), capture_output=True, text=True, timeout=600)
        subprocess.run([WINESERVER, "-w"], env=self.environment(), timeout=600)
        return result.returncode

    def installation(self):
        """The installation in Program Files (or Program Files (x86)): its Unix and Windows paths."""
        (launcher,) = glob.glob(os.path.join(self.drive_c, "Program Files*", "Vemora", "Vemora.exe"))
        directory = os.path.dirname(launcher)
        return directory, "C:\\" + os.path.relpath(directory, self.drive_c).replace(os.sep, "\\")

    def assert_runs(self, directory):
        """The application in this directory (a Windows path) shows its window, loads its Qt
        from its bin, and ends with the module's status when the window is closed."""
        status, trace = self.run_until_closed(directory + "\\Vemora.exe", "x é y", "--exit-status", "7")
        self.assertEqual(status, 7, trace[-3000:])
        self.assertEqual(loaded_from(directory, trace), LOADED_ON_WINDOWS)

    def test_from_a_copy_of_the_zip_archive(self):
        downloads = os.path.join(self.drive_c, "users", "Public", "Downloads")
        with zipfile.ZipFile(self.packages["zip"]) as archive:
            archive.extractall(downloads)
            (top,) = {name.split("/")[0] for name in archive.namelist()}
        self.assertEqual(sorted(os.listdir(os.path.join(downloads, top))), ["Vemora.exe", "bin"])
        self.assert_runs("C:\\users\\Public\\Downloads\\" + top)

    def test_installed_by_the_setup_program(self):
        self.assertEqual(self.wine(on_drive_z(self.packages["exe"]), "/S"), 0)
        directory, windows_directory = self.installation()
        self.assert_runs(windows_directory)
        self.assertEqual(self.wine(windows_directory + "\\Uninstall.exe", "/S"), 0)
        self.assertFalse(os.path.exists(directory), "the uninstaller left the installation behind")

    def test_installed_by_the_windows_installer_package(self):
        package = on_drive_z(self.packages["msi"])
        self.assertEqual(self.wine("msiexec", "/i", package, "/qn"), 0)
        directory, windows_directory = self.installation()
        self.assert_runs(windows_directory)
        self.assertEqual(self.wine("msiexec", "/x", package, "/qn"), 0)
        self.assertFalse(os.path.exists(directory), "the uninstall left the installation behind")


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--module-source", required=True, help="the sample UI module with a window")
    parser.add_argument("--qt-prefix", help="Windows: the Qt GUI kit")
    parser.add_argument("--wine-prefix", help="Windows: the wine prefix to copy")
    parser.add_argument("--wine-runner", help="Windows: tests/windows_runner.cpp, built")
    parser.add_argument("--planted-library", help="Windows: a library that leaves <its path>.loaded when loaded")
    parser.add_argument("--system-imports-only", help="Windows: a program importing what the launcher imports")
    parser.add_argument("--cpack", help="Windows: CPack, for the packages")
    parser.add_argument("--source", help="Windows: the launcher's source, packaged with the module")
    parser.add_argument("--toolchain-file", help="Windows: the build tree's toolchain file")
    parser.add_argument("--version", help="Windows: the build tree's version")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
