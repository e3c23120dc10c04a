"""The sample UI module with a window, built as a module author builds it (against the
installed kit and a Qt 5 with Widgets: the system's on Linux, the Qt GUI kit for MinGW on
Windows) and started by the launcher on an X display of the test's own (Xvfb; under wine on
Windows): its window appears, every library the process loads from the application comes
from bin (copies of the platform plugins beside the launcher and in Qt's build prefix, where
Qt looks by default, stay unloaded; on Windows so do the libraries planted beside the
launcher), and closing the window ends the process with the module's status.

    window_module_test.py --cmake CMAKE --build-tree DIR --source DIR
                          [--qt-prefix DIR --wine-prefix DIR --wine-runner FILE --planted-library FILE
                           --system-imports-only FILE]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, display, protocol

from planted_libraries import PREFERRED_TO_WINES_OWN, SIDE_LOADED_NAMES, loaded_plants, plant, unplant_what_wine_loads_itself

OPTIONS = None  # set in main()
TITLE = "Vemora sample UI"
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"


def cmake(*arguments):
    result = subprocess.run([OPTIONS.cmake, *arguments], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)


def windows_under(window):
    for child in window.query_tree().children:
        yield child
        yield from windows_under(child)


class WindowModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vemora-window-test-")
        cls.server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                      stdout=subprocess.PIPE, text=True)
        cls.display_name = ":" + cls.server.stdout.readline().strip()
        cls.display = display.Display(cls.display_name)
        kit = os.path.join(cls.root, "kit")
        cmake("--install", OPTIONS.build_tree, "--component", "module-kit", "--prefix", kit)
        build = os.path.join(cls.root, "build")
        configure = ["-S", OPTIONS.source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={kit}"]
        cls.windows = OPTIONS.wine_prefix is not None
        if cls.windows:
            configure[-1] += ";" + OPTIONS.qt_prefix
            configure += ["--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake")]
        cmake(*configure)
        cmake("--build", build)
        cls.application = os.path.join(build, "sample_ui_window-application")
        cls.bin = os.path.join(cls.application, "bin")
        # Where Qt looks for plugins unless told otherwise: beside the program, and in Qt's
        # prefix (on Windows, where the kit was built, on the current drive).
        decoys = [os.path.join(cls.application, "platforms"), os.path.join(cls.application, "plugins", "platforms")]
        if cls.windows:
            cls.prefix = os.path.join(cls.root, "prefix")
            shutil.copytree(OPTIONS.wine_prefix, cls.prefix, symlinks=True)
            decoys.append(os.path.join(cls.prefix, "drive_c", OPTIONS.qt_prefix.lstrip("/"), "plugins", "platforms"))
            # Not msimg32: wine's own uxtheme, drawing the Windows style, delay-loads it, and
            # wine resolves delay loads in the default search order, the program's directory
            # first, whatever SetDefaultDllDirectories says (Windows' uxtheme does not import
            # it, and Windows' delay loads follow the process's default directories).
            plant(OPTIONS.planted_library, cls.application, [name for name in SIDE_LOADED_NAMES if name != "msimg32"])
            unplant_what_wine_loads_itself(cls.application, OPTIONS.system_imports_only,
                                           lambda program: subprocess.run([WINE, program], env=cls.environment(),
                                                                          check=True, capture_output=True))
        for directory in decoys:
            shutil.copytree(os.path.join(cls.bin, "platforms"), directory)

    @classmethod
    def tearDownClass(cls):
        if cls.windows:
            subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=cls.prefix))
        cls.display.close()
        cls.server.terminate()
        cls.server.wait(timeout=60)
        cls.server.stdout.close()
        shutil.rmtree(cls.root)

    @classmethod
    def environment(cls):
        environment = dict(os.environ, DISPLAY=cls.display_name, LC_ALL="C.UTF-8")
        for variable in ("QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"):
            environment.pop(variable, None)
        if cls.windows:
            # Every library loaded, with its path; the planted ones preferred to wine's own,
            # as Windows would.
            environment.update(WINEPREFIX=cls.prefix, WINEDEBUG="-all,+loaddll",
                               WINEDLLOVERRIDES="mscoree,mshtml=;" + PREFERRED_TO_WINES_OWN)
        return environment

    def start(self, *arguments):
        command = [WINE, os.path.join(self.application, "Vemora.exe")] if self.windows \
            else [os.path.join(self.application, "Vemora")]
        process = subprocess.Popen([*command, *arguments], env=self.environment(),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.communicate()))
        return process

    def windows_runner(self, *arguments):
        """The Windows side's view of the windows, through the runner, in the same prefix."""
        return subprocess.run([WINE, OPTIONS.wine_runner, *arguments], env=self.environment(), capture_output=True,
                              text=True, timeout=300)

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

    def loaded_from_the_application(self, trace):
        """What wine's loaddll trace says was loaded from the application's directory."""
        application = ("Z:" + self.application.replace("/", "\\") + "\\").lower()
        # The trace writes each backslash twice.
        paths = [path.replace("\\\\", "\\").lower() for path in re.findall(r'Loaded L"([^"]*)"', trace)]
        return {path[len(application):].replace("\\", os.sep) for path in paths if path.startswith(application)}

    def test_window_shows_and_closing_it_ends_with_the_modules_status(self):
        if self.windows:
            # The launcher, its module, its Qt, the platform plugin and the style, from bin.
            from_bin = {os.path.join("bin", name) for name in
                        ("ui_main.dll", "qt5core.dll", "qt5gui.dll", "qt5widgets.dll",
                         os.path.join("platforms", "qwindows.dll"), os.path.join("styles", "qwindowsvistastyle.dll"))}
            expected = {"vemora.exe"} | from_bin
        else:
            expected = {"Vemora", os.path.join("bin", "ui_main.dll"), os.path.join("bin", "platforms", "libqxcb.so")}
        for arguments, status in (([], 0), (["--exit-status", "5"], 5), (["x é y", "--exit-status", "-3"], -3 & 255)):
            with self.subTest(arguments=arguments):
                process = self.start(*arguments)
                if self.windows:
                    shown = self.windows_runner("--close-window", TITLE)
                    if shown.returncode != 0:
                        process.kill()
                        self.fail(shown.stderr + process.communicate()[1][-3000:])
                    _, trace = process.communicate(timeout=300)
                    loaded = self.loaded_from_the_application(trace)
                    self.assertEqual(loaded_plants(self.application), set())
                else:
                    window = self.window_of(process)
                    loaded = self.mapped_from_the_application(process.pid)
                    self.close(window)
                    _, trace = process.communicate(timeout=60)
                self.assertEqual(loaded, expected)
                self.assertEqual(process.returncode, status, trace[-3000:])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--source", required=True, help="the sample UI module with a window")
    parser.add_argument("--qt-prefix", help="Windows: the Qt GUI kit")
    parser.add_argument("--wine-prefix", help="Windows: the wine prefix to copy")
    parser.add_argument("--wine-runner", help="Windows: tests/windows_runner.cpp, built")
    parser.add_argument("--planted-library", help="Windows: a library that leaves <its path>.loaded when loaded")
    parser.add_argument("--system-imports-only", help="Windows: a program importing what the launcher imports")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
