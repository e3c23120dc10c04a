"""The sample UI module with a window, built as a module author builds it (against the
installed kit and a Qt 5 with Widgets: the system's on Linux, the Qt GUI kit for MinGW on
Windows) and started by the launcher on an X display of the test's own (Xvfb; under wine on
Windows): its window appears, every library the process loads from the application comes
from bin (copies of the plugins beside the launcher and in Qt's build prefix, where Qt looks
by default, stay unloaded; on Windows so do the libraries planted beside the
launcher), and closing the window ends the process with the module's status.
QtTakesNoOrdersTest puts decoy plugins where a standard user can put them or name them (beside
the launcher, behind a qt.conf, Qt's options and variables): none is loaded. TextsTest reads
the sample's buttons in Chinese and in English. On Windows, QtDeploymentTest checks what
vemora_deploy_qt deploys for a module with more to deploy.
On Windows, PackagesTest packages the application with the module's bin in place of the
sample module's, and starts it in a fresh wine prefix from a copy of the ZIP archive and
from the installations of the setup program and of the Windows Installer package.

    window_module_test.py --cmake CMAKE --build-tree DIR --module-source DIR --decoy-source DIR
                          [--qt-prefix DIR --wine-prefix DIR --wine-runner FILE --planted-library FILE
                           --system-imports-only FILE --cpack CPACK --source DIR --toolchain-file FILE
                           --version A.B.C.D --deployment-source DIR] [--prepared DIR] [TEST...]

What the tests start from (the sample built, the decoys, on Windows the packages) is made by
each run, or once with --prepared DIR --prepare WindowTestCase for runs of single tests side
by side, each given the same --prepared DIR.
"""

import argparse
import contextlib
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

import prepared_tests
import wine
from planted_libraries import PREFERRED_TO_WINES_OWN, SIDE_LOADED_NAMES, loaded_plants, plant, unplant_what_wine_loads_itself
from wine import WINE, WINESERVER, on_drive_z

OPTIONS = None  # set in main()
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools")
TITLE = "Vemora sample UI"
APPLICATION = "sample_ui_window-application"  # as the sample's build lays it out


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
    return {path[len(directory):].replace("\\", os.sep) for path in wine.loaded_libraries(trace) if path.startswith(directory)}


# What the product loads from its application directory with the window sample: the launcher,
# and from bin the module, its Qt with the C and C++ runtimes they share, the platform plugin,
# the style, the SVG icon engine (the window icon) and the JPEG image format (the picture).
LOADED_ON_WINDOWS = {"vemora.exe"} | {os.path.join("bin", name) for name in (
    "ui_main.dll", "qt5core.dll", "qt5gui.dll", "qt5widgets.dll", "qt5svg.dll",
    "libgcc_s_dw2-1.dll", "libstdc++-6.dll", "libwinpthread-1.dll",
    os.path.join("platforms", "qwindows.dll"), os.path.join("styles", "qwindowsvistastyle.dll"),
    os.path.join("iconengines", "qsvgicon.dll"), os.path.join("imageformats", "qjpeg.dll"))}
# On Linux, of the application directory: the launcher, the module, and from bin the plugins
# (Debian's Qt loads every image format as it starts reading one).
MAPPED_ON_LINUX = {"Vemora", os.path.join("bin", "ui_main.dll")} | {os.path.join("bin", name) for name in (
    os.path.join("platforms", "libqxcb.so"), os.path.join("iconengines", "libqsvgicon.so"),
    *(os.path.join("imageformats", f"libq{format}.so") for format in ("jpeg", "gif", "ico", "svg")))}


def processes_from(pid):
    """The process and those it started, and theirs (Linux)."""
    found, unvisited = set(), [pid]
    while unvisited:
        current = unvisited.pop()
        found.add(current)
        for task in glob.glob(f"/proc/{current}/task/*/children"):
            try:
                with open(task) as children:
                    unvisited += [int(child) for child in children.read().split()]
            except OSError:  # ended meanwhile
                pass
    return found


class WindowTestCase(unittest.TestCase):
    """An X display of the test's own, the sample built into an application laid out by its
    build, copied into a temporary directory (where a test may put decoys beside it), and on
    Windows a wine prefix of the class's own."""

    @classmethod
    def prepare(cls, root):
        """What the tests start from, made in root: the module-author kit installed, the sample
        built with it (its application laid out by the build) and the decoy plugins built
        against the same Qt; on Windows also the application packaged with the sample's bin,
        and a fresh wine prefix."""
        windows = OPTIONS.wine_prefix is not None
        kit = os.path.join(root, "kit")
        cmake("--install", OPTIONS.build_tree, "--component", "module-kit", "--prefix", kit)
        qt_options = [f"-DCMAKE_PREFIX_PATH={kit}"]
        if windows:
            qt_options = [qt_options[0] + ";" + OPTIONS.qt_prefix, "--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake")]
        build = os.path.join(root, "build")
        cmake("-S", OPTIONS.module_source, "-B", build, "-G", "Ninja", *qt_options)
        cmake("--build", build)
        decoys = os.path.join(root, "decoys")
        cmake("-S", OPTIONS.decoy_source, "-B", decoys, "-G", "Ninja", *qt_options)
        cmake("--build", decoys)
        # A module with Qt Core and Network only; on Linux, one with a QML engine.
        for fixture in ["qt-network-module"] + ([] if windows else ["qt-quick-module"]):
            cmake("-S", os.path.join(FIXTURES, fixture), "-B", os.path.join(root, fixture), "-G", "Ninja", *qt_options)
            cmake("--build", os.path.join(root, fixture))
        if windows:
            # The module with more to deploy, and the library of someone else's it links.
            cmake("-S", os.path.join(OPTIONS.deployment_source, "greeting"), "-B", os.path.join(root, "greeting"),
                  "-G", "Ninja", *qt_options[1:])
            cmake("--build", os.path.join(root, "greeting"))
            deployment = os.path.join(root, "deployment")
            cmake("-S", OPTIONS.deployment_source, "-B", deployment, "-G", "Ninja", *qt_options,
                  f"-DGREETING_DIR={os.path.join(root, 'greeting')}")
            cmake("--build", deployment)
            tree = os.path.join(root, "packaging")
            cmake("-S", OPTIONS.source, "-B", tree, "-G", "Ninja", "--toolchain", OPTIONS.toolchain_file,
                  f"-DVEMORA_VERSION={OPTIONS.version}", "-DBUILD_TESTING=OFF",
                  f"-DVEMORA_UI_MODULE_BIN_DIR={os.path.join(build, APPLICATION, 'bin')}")
            cmake("--build", tree)
            result = subprocess.run([OPTIONS.cpack, "-G", "ZIP;NSIS;External", "-B", os.path.join(root, "packages")],
                                    cwd=tree, capture_output=True, text=True)
            if result.returncode != 0:
                raise AssertionError(result.stdout + result.stderr)
            wine.copy_prefix(OPTIONS.wine_prefix, os.path.join(root, "fresh-prefix"))

    @classmethod
    def setUpClass(cls):
        # Cleaned up also when a set-up fails: the display server would outlive the test.
        cls.prepared = prepared_tests.directory(cls, WindowTestCase, OPTIONS)
        # The class's own files, beside those of the classes that run at the same time (and
        # on the file system of the prepared prefix, whose copies share wine's libraries).
        cls.root = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=cls.prepared)
        cls.addClassCleanup(shutil.rmtree, cls.root)
        server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                  stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(lambda: (server.terminate(), server.wait(timeout=60), server.stdout.close()))
        cls.display_name = ":" + server.stdout.readline().strip()
        cls.display = display.Display(cls.display_name)
        cls.addClassCleanup(cls.display.close)
        cls.windows = OPTIONS.wine_prefix is not None
        if cls.windows:
            # A prefix of the class's own, a copy of the prepared one.
            cls.prefix = os.path.join(cls.root, "prefix")
            wine.copy_prefix(os.path.join(cls.prepared, "fresh-prefix"), cls.prefix)
            cls.addClassCleanup(wine.stop_server, cls.environment())
        cls.application = os.path.join(cls.root, APPLICATION)
        shutil.copytree(os.path.join(cls.prepared, "build", APPLICATION), cls.application, symlinks=True)
        cls.bin = os.path.join(cls.application, "bin")
        cls.decoys = os.path.join(cls.prepared, "decoys", "decoy-plugins")

    @classmethod
    def environment(cls, qt_variables=None):
        """The launcher's environment, with these variables (under wine, QT_<name> passed as
        WINEQT_<name>, which wine hands on as QT_<name>)."""
        environment = dict(os.environ, DISPLAY=cls.display_name, LC_ALL="C.UTF-8")
        for variable in [name for name in environment if name.startswith(("QT_", "WINEQT_"))]:
            environment.pop(variable)
        if cls.windows:
            # Every library loaded, with its path.
            environment.update(WINEPREFIX=cls.prefix, WINEDEBUG="-all,+loaddll", WINEDLLOVERRIDES="mscoree,mshtml=")
        for name, value in (qt_variables or {}).items():
            environment[("WINE" if cls.windows and name.startswith("QT_") else "") + name] = value
        return environment

    def start(self, launcher, *arguments, qt_variables=None, file_trace=None):
        command = [WINE, launcher] if self.windows else [launcher]
        if file_trace:  # Linux: every file the process and its children open or look for
            command = ["strace", "-f", "-qq", "-e", "trace=%file", "-o", file_trace, *command]
        process = subprocess.Popen([*command, *arguments], env=self.environment(qt_variables),
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace")
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.communicate()))
        return process

    def run_until_closed(self, launcher, *arguments, qt_variables=None):
        """Windows: starts the launcher, and closes its window through the runner (which
        finds it with EnumWindows, in the same prefix) once it shows; returns the launcher's
        exit status, wine's loaddll trace and the launcher's output. A launcher that ends first
        fails the test at once."""
        process = self.start(launcher, *arguments, qt_variables=qt_variables)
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
        output, trace = process.communicate(timeout=300)
        return process.returncode, trace, output

    def window_of(self, process):
        """The process's top-level window with the sample's title, once it is shown."""
        net_wm_pid = self.display.intern_atom("_NET_WM_PID")
        for _ in range(300):
            self.assertIsNone(process.poll(), "the launcher ended before its window showed")
            for window in windows_under(self.display.screen().root):
                pid = window.get_full_property(net_wm_pid, X.AnyPropertyType)
                if pid and pid.value[0] in processes_from(process.pid) and window.get_wm_name() == TITLE \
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

    def run_application(self, *arguments, qt_variables=None, file_trace=None):
        """Starts the application's launcher with these arguments (and variables of Qt's),
        closes its window once it shows (under wine through the runner; on Linux as a window
        manager does); returns its exit status, what it loaded from the application's
        directory (wine's loaddll trace; the mapped files on Linux), its diagnostic output
        and its standard output."""
        if self.windows:
            status, trace, output = self.run_until_closed(os.path.join(self.application, "Vemora.exe"), *arguments,
                                                          qt_variables=qt_variables)
            return status, loaded_from(on_drive_z(self.application), trace), trace, output
        process = self.start(os.path.join(self.application, "Vemora"), *arguments, qt_variables=qt_variables,
                             file_trace=file_trace)
        window = self.window_of(process)
        loaded = self.mapped_from_the_application(process.pid)
        self.close(window)
        output, trace = process.communicate(timeout=60)
        return process.returncode, loaded, trace, output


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
            for plugin_type in ("platforms", "styles", "imageformats", "iconengines"):
                if os.path.isdir(os.path.join(plugins, plugin_type)):
                    shutil.copytree(os.path.join(plugins, plugin_type), os.path.join(root, plugin_type))

    @classmethod
    def environment(cls, qt_variables=None):
        environment = super().environment(qt_variables)
        if cls.windows:
            # The planted libraries preferred to wine's own, as Windows would.
            environment["WINEDLLOVERRIDES"] += ";" + PREFERRED_TO_WINES_OWN
        return environment

    def test_window_shows_and_closing_it_ends_with_the_modules_status(self):
        expected = LOADED_ON_WINDOWS if self.windows else MAPPED_ON_LINUX
        for arguments, status in (([], 0), (["--exit-status", "5"], 5), (["x é y", "--exit-status", "-3"], -3 & 255)):
            with self.subTest(arguments=arguments):
                returncode, loaded, trace, _ = self.run_application(*arguments)
                if self.windows:
                    self.assertEqual(loaded_plants(self.application), set())
                self.assertEqual(loaded, expected)
                self.assertEqual(returncode, status, trace[-3000:])


class TextsTest(WindowTestCase):
    """The sample's buttons (a standard button box) in the system's language, from the Qt
    translations vemora_deploy_qt put into bin: Chinese under a Chinese user interface (wine,
    and Qt on Linux, take it from LC_ALL), English otherwise. What the buttons say is read from
    them (the sample prints it with --print-texts): wine shows no text of a window that Qt
    draws itself."""

    def test_buttons_in_the_systems_language(self):
        for language, texts in (("zh_CN.UTF-8", "关闭 | 帮助"), ("C.UTF-8", "Close | Help")):
            with self.subTest(language):
                type(self).language = language
                status, _, trace, output = self.run_application("--print-texts")
                self.assertEqual(status, 0, trace[-3000:])
                self.assertIn(f"buttons: {texts}\n", output.replace("\r\n", "\n"))

    @classmethod
    def environment(cls, qt_variables=None):
        environment = super().environment(qt_variables)
        environment["LC_ALL"] = getattr(cls, "language", "C.UTF-8")
        return environment


class QtTakesNoOrdersTest(WindowTestCase):
    """Qt plugins of every type (platform, platform theme, style, image format, generic), with
    keys the plugins in bin lack, wait where a standard user can put them or name them: beside
    the launcher, under a qt.conf beside it, behind Qt's command-line options and variables.
    The application shows its window and ends as asked, and no decoy is loaded."""

    def native(self, path):
        return on_drive_z(path) if self.windows else path

    def lay_out_decoys(self, directory, case):
        """The decoys, by type, in directory/<type>/, until the case ends."""
        for plugin_type in os.listdir(self.decoys):
            shutil.copytree(os.path.join(self.decoys, plugin_type), os.path.join(directory, plugin_type))
            case.callback(shutil.rmtree, os.path.join(directory, plugin_type))

    def loaded_decoys(self, directory):
        return [os.path.relpath(path, directory) for path in glob.glob(os.path.join(directory, "*", "*.loaded"))]

    def test_plugins_come_from_bin_alone(self):
        beside = self.application
        elsewhere = os.path.join(self.root, "users-directory")
        os.mkdir(elsewhere)
        ordinary = ["-style", "fusion", "-reverse", "-platform", "windows:dpiawareness=1" if self.windows else "xcb"]
        cases = [
            # name, where the decoys wait, the arguments, variables of Qt's
            ("beside the launcher", beside, [], {}),
            ("under a qt.conf beside the launcher", elsewhere, [], {}),
            ("-platformpluginpath", elsewhere, ["-platformpluginpath", self.native(os.path.join(elsewhere, "platforms"))], {}),
            ("-platformtheme", beside, ["-platformtheme", "decoy"], {}),
            ("-plugin", beside, ["-plugin", "decoy"], {}),
            ("-style", beside, ["-style", "decoy"], {}),
            ("QT_PLUGIN_PATH", elsewhere, [], {"QT_PLUGIN_PATH": self.native(elsewhere)}),
            ("QT_QPA_PLATFORM_PLUGIN_PATH", elsewhere, [],
             {"QT_QPA_PLATFORM_PLUGIN_PATH": self.native(os.path.join(elsewhere, "platforms"))}),
            ("QT_QPA_PLATFORMTHEME", beside, [], {"QT_QPA_PLATFORMTHEME": "decoy"}),
            ("QT_STYLE_OVERRIDE", beside, [], {"QT_STYLE_OVERRIDE": "decoy"}),
            ("Qt's options that load nothing", beside, ordinary, {}),
        ]
        for number, (name, directory, arguments, qt_variables) in enumerate(cases):
            with self.subTest(name), contextlib.ExitStack() as case:
                self.lay_out_decoys(directory, case)
                if name.startswith("under a qt.conf"):
                    configuration = os.path.join(beside, "qt.conf")
                    with open(configuration, "w") as qt_conf:
                        qt_conf.write(f"[Paths]\nPlugins={self.native(elsewhere)}\n")
                    case.callback(os.remove, configuration)
                status, _, trace, _ = self.run_application(*arguments, "--exit-status", str(number + 1), qt_variables=qt_variables)
                self.assertEqual(status, number + 1, trace[-3000:])
                self.assertEqual(self.loaded_decoys(directory), [])


    def test_qt_interprets_no_option_and_the_module_gets_every_argument(self):
        # Options that would change the elevated UI: its buttons' texts (a style sheet), its
        # window's title, its layout; and an argument outside the ANSI code page (1252 here).
        style_sheet = os.path.join(self.root, "decoy.qss")
        with open(style_sheet, "w") as decoy:
            decoy.write('QPushButton { qproperty-text: "decoy"; }\n')
        arguments = ["-stylesheet", self.native(style_sheet), "-qwindowtitle", "decoy", "-reverse",
                     "--qmljsdebugger=port:1234,block", "x 测试 y", "--print-texts"]
        status, _, trace, output = self.run_application(*arguments)
        self.assertEqual(status, 0, trace[-3000:])
        output = output.replace("\r\n", "\n")
        self.assertIn("buttons: Close | Help\n", output)
        self.assertIn(f"arguments: {' | '.join(arguments)}\n", output)


    def test_no_variable_or_option_qt_reads_changes_what_it_loads_or_shows(self):
        # Every variable and option Qt's source reads (tools/qt-inventory.py): those that name
        # a directory or a file name a directory of decoy plugins (of every type) that also
        # holds a style sheet and a library, the others the decoys' key; the options name the
        # style sheet; the numbers that size the UI, which are admitted, get a number.
        elsewhere = os.path.join(self.root, "named-by-everything")
        os.mkdir(elsewhere)
        style_sheet = os.path.join(elsewhere, "decoy.qss")
        with open(style_sheet, "w") as decoy:
            decoy.write('QPushButton { qproperty-text: "decoy"; }\n')
        library = os.path.join(elsewhere, "decoy.dll")
        if self.windows:
            shutil.copy(OPTIONS.planted_library, library)
        inventory = qt_inventory()
        # What the platforms' own programs need (under wine, Linux's are wine's own), and the
        # dynamic loader's, are left as they are.
        platform_needs = {name.upper() for name in ADMITTED_VARIABLES[True] | ADMITTED_VARIABLES[False]} - _SCALE
        variables = {}
        for name in inventory["variable"]:
            if name.upper() in platform_needs or name.startswith("LD_"):
                continue
            if name in _SCALE:
                variables[name] = "1"
            elif name.endswith(("_DLL", "_LIB")):
                variables[name] = self.native(library)
            elif name == "QT_QPA_PLATFORM_PLUGIN_PATH":
                variables[name] = self.native(os.path.join(elsewhere, "platforms"))
            elif any(part in name for part in ("PATH", "DIR", "HOME", "CONF", "FILE")):
                variables[name] = self.native(elsewhere)
            else:  # a plugin's key, a style's name, a switch: the decoys' key
                variables[name] = "decoy"
        values = {"-platformpluginpath": self.native(os.path.join(elsewhere, "platforms")),
                  **{option: "decoy" for option in ("-platform", "-platformtheme", "-plugin", "-style")}}
        arguments = []
        for option, takes_value in inventory["option"]:
            arguments += [option, values.get(option, self.native(style_sheet))] if takes_value else [option]
        file_trace = None if self.windows else os.path.join(self.root, "files.trace")
        with contextlib.ExitStack() as case:
            self.lay_out_decoys(elsewhere, case)
            status, _, trace, output = self.run_application(*arguments, "--print-texts", qt_variables=variables,
                                                            file_trace=file_trace)
        self.assertEqual(status, 0, trace[-3000:])
        self.assertIn("buttons: Close | Help\n", output.replace("\r\n", "\n"))
        self.assertEqual(self.loaded_decoys(elsewhere), [])
        self.assertFalse(os.path.exists(library + ".loaded"))
        if file_trace:
            with open(file_trace) as traced:
                named = set(re.findall(r'"(/[^"]*)"', traced.read()))
            # What the process opened or looked for outside bin and the system's directories,
            # for the record: X's, fontconfig's and the cursor theme's files in the user's home,
            # and the launcher's own Qt's qtlogging.ini.
            print("files outside bin and the system's directories:", *sorted(
                path for path in named if not path.startswith((self.bin + "/", "/usr/", "/lib", "/etc/", "/proc/",
                                                               "/sys/", "/dev/", "/var/cache/fontconfig/"))),
                  sep="\n  ", file=sys.stderr)
            # The launcher's own Qt looks for its logging rules under XDG_CONFIG_HOME, as
            # docs/security.md says (they steer where its one diagnostic line goes).
            logging_rules = {elsewhere, os.path.join(elsewhere, "QtProject", "qtlogging.ini")}
            self.assertEqual(sorted(path for path in named if path.startswith(elsewhere) and path not in logging_rules), [])


class QtDeploymentTest(WindowTestCase):
    """Windows: what vemora_deploy_qt puts into bin for a module that reads images of four
    formats and links a library of someone else's built with the shared MinGW runtime
    (tests/fixtures/qt-deployment-module/), and a build that stops where one of the DLLs it
    needs is nowhere to be found."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.deployed = os.path.join(cls.prepared, "deployment", "qt_deployment_module-application")

    def test_images_of_four_formats_and_a_library_with_the_shared_runtime(self):
        bin = os.path.join(self.deployed, "bin")
        self.assertEqual(sorted(os.listdir(self.deployed)), ["Vemora.exe", "bin"])  # nothing beside the launcher
        deployed = {os.path.relpath(os.path.join(parent, name), bin).lower()
                    for parent, _, names in os.walk(bin) for name in names}
        for name in ("libgreeting.dll", "libstdc++-6.dll", "libgcc_s_dw2-1.dll", "libwinpthread-1.dll", "qt5svg.dll",
                     os.path.join("imageformats", "qjpeg.dll"), os.path.join("imageformats", "qgif.dll"),
                     os.path.join("imageformats", "qico.dll"), os.path.join("imageformats", "qsvg.dll"),
                     os.path.join("iconengines", "qsvgicon.dll")):
            self.assertIn(name, deployed)
        result = wine.run([WINE, on_drive_z(os.path.join(self.deployed, "Vemora.exe"))], self.environment(), 180, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-3000:])
        formats = re.search(r"^formats: (.*)$", result.stdout, re.MULTILINE).group(1).split()
        self.assertTrue({"jpeg", "gif", "ico", "svg"} <= set(formats), formats)
        for name in ("picture.jpg: 128x96", "picture.gif: 16x16", "picture.ico: 16x16", "picture.svg: 96x96",
                     "greeting: hello, module", "caught: greeting: nobody to greet"):
            self.assertIn(name + "\n", result.stdout)

    def test_build_stops_where_a_dll_is_found_nowhere(self):
        # The library's DLL is not where its import library is, nor anywhere else searched.
        greeting = os.path.join(self.root, "greeting")
        shutil.copytree(os.path.join(self.prepared, "greeting"), greeting)
        os.remove(os.path.join(greeting, "libgreeting.dll"))
        build = os.path.join(self.root, "deployment")
        kit = os.path.join(self.prepared, "kit")
        subprocess.run([OPTIONS.cmake, "-S", OPTIONS.deployment_source, "-B", build, "-G", "Ninja",
                        f"-DCMAKE_PREFIX_PATH={kit};{OPTIONS.qt_prefix}",
                        "--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake"),
                        f"-DGREETING_DIR={greeting}"], check=True, capture_output=True)
        result = subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("libgreeting.dll, imported by ui_main.dll", result.stdout + result.stderr)


class PackagesTest(WindowTestCase):
    """Windows: the application packaged with the module's bin, started where each package
    puts it in a fresh prefix, which has no Qt but what the package brings."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        packages = os.path.join(cls.prepared, "packages")
        cls.packages = {extension: glob.glob(os.path.join(packages, f"Vemora-{OPTIONS.version}-windows-*.{extension}"))[0]
                        for extension in ("zip", "exe", "msi")}
        cls.drive_c = os.path.join(cls.prefix, "drive_c")

    def wine(self, *command):
        """The exit status of a command under wine, once every process it started has ended."""
        result = wine.run([WINE, *command], self.environment(), 180, text=True)
        wine.run([WINESERVER, "-w"], self.environment(), 180)
        return result.returncode

    def installation(self):
        """The installation in Program Files (or Program Files (x86)): its Unix and Windows paths."""
        (launcher,) = glob.glob(os.path.join(self.drive_c, "Program Files*", "Vemora", "Vemora.exe"))
        directory = os.path.dirname(launcher)
        return directory, "C:\\" + os.path.relpath(directory, self.drive_c).replace(os.sep, "\\")

    def assert_runs(self, directory):
        """The application in this directory (a Windows path) shows its window, loads its Qt
        from its bin, and ends with the module's status when the window is closed."""
        status, trace, _ = self.run_until_closed(directory + "\\Vemora.exe", "x é y", "--exit-status", "7")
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


class ChildEnvironmentTest(WindowTestCase):
    """A program the module starts (tests/fixtures/qt-network-module starts the system's
    command interpreter, or env, with --environment-of) inherits the environment the module's
    Qt was left with: the platform's own variables, the UI's scale, what the module admits
    (VEMORA_ADMITTED), and PATH made of bin and the system's directories; nothing else the
    user had set. The program is the system's, by full path: a program of that name beside
    the launcher does not run."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.network_application = os.path.join(cls.root, "qt_network_module-application")
        shutil.copytree(os.path.join(cls.prepared, "qt-network-module", "qt_network_module-application"),
                        cls.network_application)

    def test_a_started_program_inherits_only_what_is_admitted(self):
        directory = "C:\\users\\Public\\Downloads" if self.windows else self.root
        qt_variables = {"QT_PLUGIN_PATH": directory, "QT_QPA_PLATFORM_PLUGIN_PATH": directory,
                        "QT_QUICK_CONTROLS_STYLE_PATH": directory, "QT_SCALE_FACTOR": "1"}
        environment = self.environment(qt_variables)
        environment.update(QML2_IMPORT_PATH=directory, OPENSSL_CONF=directory, VEMORA_UNTOUCHED="as it was",
                           VEMORA_ADMITTED="as it was", TEMP=directory)
        if self.windows:  # the system's directories and command interpreter, named by the user
            environment.update(SystemRoot=directory, windir=directory, ComSpec=directory + "\\cmd.exe",
                               ProgramFiles=directory)
        application = self.network_application
        if self.windows:
            # A command interpreter of the user's beside the launcher, which a bare name would run.
            shutil.copy(OPTIONS.system_imports_only, os.path.join(application, "cmd.exe"))
            result = wine.run([WINE, on_drive_z(os.path.join(application, "Vemora.exe")), "--environment-of", "cmd.exe",
                               "/c", "set"], environment, 180, text=True)
        else:
            result = subprocess.run([os.path.join(application, "Vemora"), "--environment-of", "env"],
                                    env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-3000:])
        inherited = dict(line.split("=", 1) for line in re.findall(r"^child: (.+=.*)$", result.stdout, re.MULTILINE))
        # Wine adds its own (WINECONFIGDIR, WINELOADER, ...) to every process it starts, and
        # wine's command interpreter its PROMPT.
        names = {name.upper() for name in inherited if not name.upper().startswith("WINE")} - {"PROMPT"}
        self.assertIn("VEMORA_ADMITTED", names, result.stdout)
        self.assertIn("QT_SCALE_FACTOR", names, result.stdout)
        self.assertEqual(names - ADMITTED_VARIABLES[self.windows], set(), result.stdout)
        values = {name.upper(): value for name, value in inherited.items()}
        if self.windows:
            self.assertEqual([values["SYSTEMROOT"].lower(), values["WINDIR"].lower(), values["COMSPEC"].lower()],
                             ["c:\\windows", "c:\\windows", "c:\\windows\\system32\\cmd.exe"])
            self.assertIn(values["PROGRAMFILES"].lower(), ("c:\\program files", "c:\\program files (x86)"))
        path = values["PATH"]
        bin_directory = on_drive_z(os.path.join(application, "bin")) if self.windows else os.path.join(application, "bin")
        system = ["C:\\windows\\system32", "C:\\windows"] if self.windows else ["/usr/bin", "/bin"]
        self.assertEqual(path.lower().split(os.pathsep if not self.windows else ";"),
                         [directory.lower() for directory in [bin_directory, *system]])


class ExitTest(WindowTestCase):
    """A Qt module that names its organization and itself with QStringLiteral and writes its
    QSettings, as applications do, ends with runMain's status: the system's Qt, which stays
    loaded after the launcher unloads the module, reads those texts again at exit."""

    def test_status_is_run_mains_whatever_qt_keeps(self):
        application = os.path.join(self.prepared, "qt-network-module", "qt_network_module-application")
        environment = dict(self.environment(), HOME=os.path.join(self.root, "home"))
        os.mkdir(environment["HOME"])
        if self.windows:
            result = wine.run([WINE, on_drive_z(os.path.join(application, "Vemora.exe")), "--remember", "kept"],
                              environment, 180, text=True)
        else:
            result = subprocess.run([os.path.join(application, "Vemora"), "--remember", "kept"], env=environment,
                                    capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-3000:])
        if not self.windows:
            with open(os.path.join(environment["HOME"], ".config", "Vemora tests", "network module.conf")) as settings:
                self.assertIn("remembered=kept", settings.read())


def qt_inventory():
    """What the kit's Qt source reads (tools/qt-inventory.py): {"variable": [name...],
    "option": [(name, takes a value)...]}."""
    with open(os.path.join(OPTIONS.qt_kit, ".recipe")) as recipe:
        words = recipe.read().split()
    version = words[words.index("qtbase-opensource-src") + 1]
    patches = words[words.index("patches") + 1]
    work = os.path.join(os.path.dirname(OPTIONS.qt_kit), "work")
    sources = [os.path.join(work, f"qtbase-{version}-patched-{patches}", "src")]
    sources += glob.glob(os.path.join(work, "qtsvg-*", "src"))
    result = subprocess.run([sys.executable, os.path.join(TOOLS, "qt-inventory.py"), *sources],
                            capture_output=True, text=True, check=True)
    inventory = {"variable": [], "option": []}
    for line in result.stdout.splitlines():
        kind, name, *rest = line.split("\t")
        if kind == "variable":
            inventory["variable"].append(name)
        elif kind == "option":
            inventory["option"].append((name, rest[0] == "value"))
    return inventory


def openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True)


def certificate_authority(name, directory):
    """A certificate authority's key and certificate (name.key, name.crt)."""
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN=Vemora test {name}",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", f"{name}.key", "-out", f"{name}.crt", cwd=directory)


def server_certificate(name, host, directory, issuer=None):
    """A TLS server's key and certificate for host (name.key, name.crt), issued by the
    authority issuer, or signed by itself."""
    extensions = f"subjectAltName=DNS:{host}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n"
    with open(os.path.join(directory, f"{name}.ext"), "w") as file:
        file.write(extensions)
    if issuer is None:
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={host}",
                "-addext", f"subjectAltName=DNS:{host}", "-keyout", f"{name}.key", "-out", f"{name}.crt", cwd=directory)
        return
    openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout", f"{name}.key",
            "-out", f"{name}.csr", cwd=directory)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{issuer}.crt", "-CAkey", f"{issuer}.key", "-CAcreateserial",
            "-days", "2", "-extfile", f"{name}.ext", "-out", f"{name}.crt", cwd=directory)


class HttpsServer:
    """An HTTPS server on 127.0.0.1 with this certificate, answering every GET with one line,
    until stopped."""

    BODY = b"hello over TLS\n"

    def __init__(self, certificate, key):
        import http.server
        import ssl
        import threading

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(HttpsServer.BODY)))
                self.end_headers()
                self.wfile.write(HttpsServer.BODY)

            def log_message(self, *_):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(timeout=30)


# Every name Qt 5.15's OpenSSL back end loads OpenSSL's libraries by, for either architecture.
# What the environment of a Qt module's process may hold: on Windows (True) and on Linux,
# the variables a program of the platform needs, PATH, the UI's scale, and what the network
# fixture admits.
_SCALE = {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
          "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI", "QT_DEVICE_PIXEL_RATIO"}
ADMITTED_VARIABLES = {
    True: {"ALLUSERSPROFILE", "APPDATA", "COMMONPROGRAMFILES", "COMMONPROGRAMFILES(X86)", "COMMONPROGRAMW6432",
           "COMPUTERNAME", "COMSPEC", "HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "LOGONSERVER", "NUMBER_OF_PROCESSORS",
           "OS", "PATHEXT", "PROCESSOR_ARCHITECTURE", "PROCESSOR_ARCHITEW6432", "PROCESSOR_IDENTIFIER", "PROCESSOR_LEVEL",
           "PROCESSOR_REVISION", "PROGRAMDATA", "PROGRAMFILES", "PROGRAMFILES(X86)", "PROGRAMW6432", "PUBLIC",
           "SESSIONNAME", "SYSTEMDRIVE", "SYSTEMROOT", "TEMP", "TMP", "USERDOMAIN", "USERDOMAIN_ROAMINGPROFILE",
           "USERNAME", "USERPROFILE", "WINDIR", "WINEUSERNAME", "PATH", "VEMORA_ADMITTED", "QML_DISABLE_DISK_CACHE"} | _SCALE,
    False: {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "XDG_SESSION_TYPE", "HOME", "USER", "LOGNAME",
            "LANG", "LANGUAGE", "LC_ALL", "LC_ADDRESS", "LC_COLLATE", "LC_CTYPE", "LC_IDENTIFICATION", "LC_MEASUREMENT",
            "LC_MESSAGES", "LC_MONETARY", "LC_NAME", "LC_NUMERIC", "LC_PAPER", "LC_TELEPHONE", "LC_TIME", "TZ", "TMPDIR",
            "PATH", "VEMORA_ADMITTED", "QML_DISABLE_DISK_CACHE"} | _SCALE,
}
OPENSSL_NAMES = [f"lib{library}-{version}{suffix}" for library in ("ssl", "crypto") for version in ("1_1", "3")
                 for suffix in ("", "-x64")]


class HttpsTest(WindowTestCase):
    """Windows: a module of the Qt GUI kit (tests/fixtures/qt-network-module) speaks HTTPS
    through Windows' own TLS, to servers on 127.0.0.1 whose certificates are issued by an
    authority the machine's root store trusts (as an administrator's policy makes it trusted),
    by one only the module trusts (QSslConfiguration::setCaCertificates), by one only the
    user's own root store trusts, by nobody (itself), and by the trusted authority for another
    host name: the first two are read, the others fail with Qt's SSL error. Libraries under every name Qt's OpenSSL back
    end loads wait beside the launcher and in a directory on PATH, and are never loaded."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.application = os.path.join(cls.root, "qt_network_module-application")
        shutil.copytree(os.path.join(cls.prepared, "qt-network-module", "qt_network_module-application"), cls.application)
        certificates = os.path.join(cls.root, "certificates")
        os.mkdir(certificates)
        certificate_authority("policy-ca", certificates)
        certificate_authority("module-ca", certificates)
        certificate_authority("user-ca", certificates)
        server_certificate("trusted", "localhost", certificates, issuer="policy-ca")
        server_certificate("module-trusted", "localhost", certificates, issuer="module-ca")
        server_certificate("self-signed", "localhost", certificates)
        server_certificate("other-host", "elsewhere.test", certificates, issuer="policy-ca")
        server_certificate("user-trusted", "localhost", certificates, issuer="user-ca")
        for authority, trust in (("policy-ca", "--trust-certificate"), ("user-ca", "--trust-certificate-for-the-user")):
            openssl("x509", "-in", f"{authority}.crt", "-outform", "DER", "-out", f"{authority}.der", cwd=certificates)
            trusted = wine.run([WINE, OPTIONS.wine_runner, trust, on_drive_z(os.path.join(certificates, f"{authority}.der"))],
                               cls.environment(), 180, text=True)
            assert trusted.returncode == 0, trusted.stderr
        cls.module_ca = on_drive_z(os.path.join(certificates, "module-ca.crt"))
        cls.servers = {}
        for name in ("trusted", "module-trusted", "self-signed", "other-host", "user-trusted"):
            server = HttpsServer(os.path.join(certificates, f"{name}.crt"), os.path.join(certificates, f"{name}.key"))
            cls.addClassCleanup(server.stop)
            cls.servers[name] = f"https://localhost:{server.port}/"
        # The decoys: beside the launcher, and in a directory on PATH (as a user's own PATH
        # names one).
        cls.on_path = os.path.join(cls.prefix, "drive_c", "users", "Public", "tools")
        os.makedirs(cls.on_path)
        for directory in (cls.application, cls.on_path):
            plant(OPTIONS.planted_library, directory, OPENSSL_NAMES)

    @classmethod
    def environment(cls, qt_variables=None):
        environment = super().environment(qt_variables)
        environment.update(WINEPATH="C:\\users\\Public\\tools", WINEDLLOVERRIDES=environment["WINEDLLOVERRIDES"] + ";"
                           + ",".join(OPENSSL_NAMES) + "=n")
        return environment

    def get(self, *arguments):
        """The module's output for these arguments; asserts it ended with 0 and loaded no
        decoy, nor any TLS library but the system's."""
        result = wine.run([WINE, on_drive_z(os.path.join(self.application, "Vemora.exe")), *arguments],
                          self.environment(), 180, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-3000:])
        self.assertEqual(loaded_plants(self.application) | loaded_plants(self.on_path), set())
        loaded = [os.path.basename(path).lower() for path in wine.loaded_libraries(result.stderr)]
        self.assertEqual([name for name in loaded if name.startswith(("libssl", "libcrypto"))], [])
        self.assertRegex(result.stdout, r"^tls: Secure Channel", result.stdout)
        return result.stdout

    def test_https_through_windows_own_tls(self):
        trusted, module_trusted = self.servers["trusted"], self.servers["module-trusted"]
        cases = [
            # name, arguments, the URL, what came of it
            ("an authority the system trusts", ["--get", trusted], trusted, "body hello over TLS"),
            ("an authority the module trusts", ["--ca-certificates", self.module_ca, "--get", module_trusted],
             module_trusted, "body hello over TLS"),
            ("an authority the system does not trust", ["--get", module_trusted], module_trusted,
             "error SslHandshakeFailedError"),
            ("an authority only the user trusts", ["--get", self.servers["user-trusted"]], self.servers["user-trusted"],
             "error SslHandshakeFailedError"),
            ("a certificate signed by itself", ["--get", self.servers["self-signed"]], self.servers["self-signed"],
             "error SslHandshakeFailedError"),
            ("a trusted certificate of another host", ["--get", self.servers["other-host"]], self.servers["other-host"],
             "error SslHandshakeFailedError"),
            # (Windows' TLS adds the module's authorities to the system's; OpenSSL replaces them.)
            ("the system's authority, the module's own added", ["--ca-certificates", self.module_ca, "--get", trusted],
             trusted, "body hello over TLS"),
        ]
        for name, arguments, url, outcome in cases:
            with self.subTest(name):
                output = self.get(*arguments)
                self.assertIn(f"{url}: {outcome}", output)
                if outcome.startswith("body"):
                    self.assertIn(f"{url}: protocol TLS 1.2\n", output)  # Qt 5.15 asks Schannel for 1.2 at most


class OpenSslAtRunTimeRefusedTest(WindowTestCase):
    """Windows: vemora_deploy_qt refuses a module whose Qt Network loads OpenSSL at run time,
    whether the module links it or a DLL it deploys imports it. The stand-in for such a Qt is the Qt GUI kit with the configuration header of a Qt
    configured with -openssl-runtime."""

    def test_build_stops_with_what_to_use_instead(self):
        qt = os.path.join(self.root, "qt-openssl-at-run-time")
        shutil.copytree(OPTIONS.qt_prefix, qt, symlinks=True, copy_function=os.link)
        header = os.path.join(qt, "include", "QtNetwork", "qtnetwork-config.h")
        with open(header) as file:
            configuration = file.read()
        self.assertIn("#define QT_NO_OPENSSL", configuration)
        os.remove(header)  # (a hard link to the kit's)
        with open(header, "w") as file:
            # As configure writes it for -openssl-runtime: OpenSSL in, not linked, no Schannel.
            file.write(re.sub(r"#define QT_(NO_OPENSSL|SCHANNEL) true\n", "", configuration)
                       .replace("QT_FEATURE_schannel 1", "QT_FEATURE_schannel -1"))
        kit = os.path.join(self.prepared, "kit")
        cases = [
            # the module, and what it is configured with
            ("qt-network-module", []),  # it links Qt Network
            ("deploy-options", ["-DDEPLOY=NETWORK_DLL"]),  # a DLL it deploys imports Qt Network
        ]
        for fixture, options in cases:
            with self.subTest(fixture):
                build = os.path.join(self.root, fixture)
                subprocess.run([OPTIONS.cmake, "-S", os.path.join(FIXTURES, fixture), "-B", build, "-G", "Ninja",
                                f"-DCMAKE_PREFIX_PATH={kit};{qt}",
                                "--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake"), *options],
                               check=True, capture_output=True)
                result = subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0)
                message = " ".join((result.stdout + result.stderr).split())
                self.assertIn("this Qt's Network loads OpenSSL at run time", message)
                self.assertIn("-schannel", message)
                self.assertIn("-openssl-linked", message)


class QmlTest(WindowTestCase):
    """Linux: a module's QML engine confined to bin (tests/fixtures/qt-quick-module, with Qt
    Quick deployed into bin/qml) creates an item of its own QML module there, and does not
    import a QML module bin lacks from where a standard user can put or name one: beside the
    launcher, behind QML2_IMPORT_PATH and QML_IMPORT_PATH. The decoy's qmldir names a plugin
    that marks its loading. Nothing is compiled into QML's disk cache in the user's home."""

    def test_qml_comes_from_bin_alone(self):
        application = os.path.join(self.root, "qt_quick_module-application")
        shutil.copytree(os.path.join(self.prepared, "qt-quick-module", "qt_quick_module-application"), application)
        decoy = os.path.join(self.prepared, "qt-quick-module", "decoy", "Decoy")
        home = os.path.join(self.root, "home")
        os.mkdir(home)
        cases = [
            # name, where the decoy waits, its variable
            ("beside the launcher", application, None),
            ("QML2_IMPORT_PATH", os.path.join(self.root, "imports-2"), "QML2_IMPORT_PATH"),
            ("QML_IMPORT_PATH", os.path.join(self.root, "imports"), "QML_IMPORT_PATH"),
        ]
        for name, directory, variable in cases:
            with self.subTest(name), contextlib.ExitStack() as case:
                shutil.copytree(decoy, os.path.join(directory, "Decoy"))
                case.callback(shutil.rmtree, os.path.join(directory, "Decoy"))
                environment = self.environment()
                environment["HOME"] = home  # whose .cache QML's disk cache would write to
                if variable:
                    environment[variable] = directory
                result = subprocess.run([os.path.join(application, "Vemora")], env=environment,
                                        capture_output=True, text=True, timeout=60)
                self.assertIn("sample: hello from bin/qml\n", result.stdout, result.stderr[-3000:])
                self.assertIn("decoy: not imported\n", result.stdout)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr[-3000:])
                self.assertEqual(glob.glob(os.path.join(directory, "Decoy", "*.loaded")), [])
                self.assertEqual([directory for directory, _, _ in os.walk(home) if directory.endswith("qmlcache")], [])

    def test_qml_by_url_only_from_bin_and_the_resources(self):
        # A directory imported by URL (its qmldir names the decoy's plugin) and a component
        # made by URL, outside bin; a QtQuick/Controls.2 directory beside the launcher, where
        # Qt Quick Controls 2 would take styles from, stops the module.
        application = os.path.join(self.root, "qt_quick_module-application-by-url")
        shutil.copytree(os.path.join(self.prepared, "qt-quick-module", "qt_quick_module-application"), application)
        directory = os.path.join(self.root, "by-url", "Decoy")
        shutil.copytree(os.path.join(self.prepared, "qt-quick-module", "decoy", "Decoy"), directory)
        for option, url in (("--import", "file://" + directory), ("--create", f"file://{directory}/Marker.qml")):
            with self.subTest(option):
                result = subprocess.run([os.path.join(application, "Vemora"), option, url], env=self.environment(),
                                        capture_output=True, text=True, timeout=60)
                self.assertIn("url: not loaded\n", result.stdout, result.stderr[-3000:])
                self.assertIn("is neither in the resources nor in bin", result.stderr)
                self.assertEqual(glob.glob(os.path.join(directory, "*.loaded")), [])
        with self.subTest("QtQuick/Controls.2 beside the launcher"):
            os.makedirs(os.path.join(application, "QtQuick", "Controls.2", "Decoy"))
            result = subprocess.run([os.path.join(application, "Vemora")], env=self.environment(),
                                    capture_output=True, text=True, timeout=60)
            self.assertNotEqual(result.returncode, 0)
            self.assertIn("Controls.2 stands beside the launcher", result.stderr)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--module-source", required=True, help="the sample UI module with a window")
    parser.add_argument("--qt-prefix", help="Windows: the Qt GUI kit")
    parser.add_argument("--wine-prefix", help="Windows: a new wine prefix, which each test's is a copy of")
    parser.add_argument("--wine-runner", help="Windows: tests/windows_runner.cpp, built")
    parser.add_argument("--planted-library", help="Windows: a library that leaves <its path>.loaded when loaded")
    parser.add_argument("--system-imports-only", help="Windows: a program importing what the launcher imports")
    parser.add_argument("--cpack", help="Windows: CPack, for the packages")
    parser.add_argument("--source", help="Windows: the launcher's source, packaged with the module")
    parser.add_argument("--toolchain-file", help="Windows: the build tree's toolchain file")
    parser.add_argument("--version", help="Windows: the build tree's version")
    parser.add_argument("--decoy-source", required=True, help="tests/fixtures/qt-decoy-plugins")
    parser.add_argument("--qt-kit", required=True, help="a Qt kit of the project's, whose source tools/qt-inventory.py reads")
    parser.add_argument("--deployment-source", help="Windows: tests/fixtures/qt-deployment-module")
    prepared_tests.add_options(parser)
    OPTIONS, unittest_arguments = parser.parse_known_args()
    prepared_tests.main(OPTIONS, unittest_arguments, {WindowTestCase.__name__: WindowTestCase})


if __name__ == "__main__":
    main()
