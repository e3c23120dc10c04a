"""The sample UI module with a window, built as a module author builds it (against the
installed kit and the system's Qt 5 Widgets) and started by the launcher on an X display of
the test's own (Xvfb): its window appears, every library it maps from the application comes
from bin (copies of the platform plugins beside the launcher, where Qt looks by default,
stay unloaded), and closing the window ends the process with the module's status.

    window_module_test.py --cmake CMAKE --build-tree DIR --source DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, display, protocol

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


class WindowModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vemora-window-test-")
        kit = os.path.join(cls.root, "kit")
        cmake("--install", OPTIONS.build_tree, "--component", "module-kit", "--prefix", kit)
        build = os.path.join(cls.root, "build")
        cmake("-S", OPTIONS.source, "-B", build, "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={kit}")
        cmake("--build", build)
        cls.application = os.path.join(build, "sample_ui_window-application")
        cls.bin = os.path.join(cls.application, "bin")
        # Where Qt looks for plugins unless told otherwise: beside the program.
        for decoys in ("platforms", os.path.join("plugins", "platforms")):
            shutil.copytree(os.path.join(cls.bin, "platforms"), os.path.join(cls.application, decoys))
        cls.server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                      stdout=subprocess.PIPE, text=True)
        cls.display_name = ":" + cls.server.stdout.readline().strip()
        cls.display = display.Display(cls.display_name)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        cls.server.terminate()
        cls.server.wait(timeout=60)
        cls.server.stdout.close()
        shutil.rmtree(cls.root)

    def start(self, *arguments):
        environment = dict(os.environ, DISPLAY=self.display_name, LC_ALL="C.UTF-8")
        for variable in ("QT_QPA_PLATFORM", "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"):
            environment.pop(variable, None)
        process = subprocess.Popen([os.path.join(self.application, "Vemora"), *arguments], env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.communicate()))
        return process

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
        return sorted(os.path.relpath(path, self.application) for path in paths
                      if path.startswith(self.application + os.sep))

    def test_window_shows_and_closing_it_ends_with_the_modules_status(self):
        for arguments, status in (([], 0), (["--exit-status", "5"], 5), (["x é y", "--exit-status", "-3"], -3 & 255)):
            with self.subTest(arguments=arguments):
                process = self.start(*arguments)
                window = self.window_of(process)
                # The launcher, its module and the platform plugin from bin; no copy beside them.
                self.assertEqual(self.mapped_from_the_application(process.pid),
                                 ["Vemora", os.path.join("bin", "platforms", "libqxcb.so"), os.path.join("bin", "ui_main.dll")])
                self.close(window)
                _, errors = process.communicate(timeout=60)
                self.assertEqual(process.returncode, status, errors)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--source", required=True, help="the sample UI module with a window")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
