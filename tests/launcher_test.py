"""End-to-end tests of the launcher on the real loader.

Each test lays out an application in a temporary directory (the launcher, a bin directory,
a trace module as bin/ui_main.dll), starts it and checks what the module saw, the exit
status and the diagnostic line. The same tests run against the Linux build natively and
against both Windows builds under wine64 (with --wine-runner); the i686 one through wine's
32-bit loader under qemu's i386 emulation.

    launcher_test.py --launcher FILE --module NAME=FILE... [wine options] [TestClass...]
"""

import argparse
import ntpath
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

from planted_libraries import PREFERRED_TO_WINES_OWN, SIDE_LOADED_NAMES, loaded_plants, plant, unplant_what_wine_loads_itself
from wine import WINE, WINE_32_BIT_LOADER, on_drive_z

OPTIONS = None  # set in main()


class TraceEvent:
    def __init__(self, line, platform):
        name, *fields = line.split(" ")
        self.name = name
        self.fields = fields
        self.platform = platform

    def path(self, index):
        return self.platform.trace_path(self.fields[index])

    def wide(self, index):
        return self.platform.wide_text(self.fields[index])

    def arguments(self):
        return [bytes(code_units(field)) for field in self.fields[2:]]


def code_units(field):
    return [] if field == "-" else [int(unit, 16) for unit in field.split(".")]


class Run:
    def __init__(self, status, diagnostics, trace_lines, platform):
        self.status = status
        self.diagnostics = diagnostics  # error codes of the "Error Code:" lines, in order
        self.events = [TraceEvent(line, platform) for line in trace_lines]

    def event_names(self):
        return [event.name for event in self.events]

    def event(self, name):
        (event,) = [event for event in self.events if event.name == name]
        return event


class NativePlatform:
    status_mask = 0xFF  # a POSIX exit status keeps the low 8 bits
    module_missing_error = 2  # ENOENT
    module_invalid_error = 8  # ENOEXEC
    non_ascii_argument = "é 中文 ✓"

    def run(self, executable, arguments, env, direct=False, wine=None):
        result = subprocess.run([executable, *arguments], env=env, capture_output=True, timeout=60)
        return result.returncode & 0xFF, result.stderr.decode("utf-8", "replace")

    def debug_messages(self, stderr):
        return stderr.splitlines()

    def diagnostic_lines(self, stderr):
        return [line for line in self.debug_messages(stderr) if "Error Code:" in line]

    def qt_variables(self, variables):
        return variables

    def module_path(self, path):
        return os.fsdecode(path)

    def trace_path(self, field):
        return os.fsdecode(bytes(code_units(field)))

    def wide_text(self, field):
        return "".join(chr(unit) for unit in code_units(field))

    def argument_bytes(self, argument):
        return os.fsencode(argument)

    def argv0(self, executable):
        return os.fsencode(executable)


class WinePlatform:
    status_mask = 0xFFFFFFFF  # the runner reports the whole exit code
    module_missing_error = 126  # ERROR_MOD_NOT_FOUND
    module_invalid_error = 193  # ERROR_BAD_EXE_FORMAT
    non_ascii_argument = "é ü ß"  # the C runtime's argv is in the ANSI code page, 1252 here

    def __init__(self, runner, prefix, machine):
        self.runner = runner
        self.prefix = prefix
        # For a path over 260 characters: wine64 hands a 32-bit program to start.exe, which
        # cannot start it from there either, but wine's 32-bit loader itself can.
        self.direct_loader = WINE_32_BIT_LOADER if machine == "i386" else WINE
        self.env = dict(WINEPREFIX=prefix, WINEDEBUG="warn+seh", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")

    def run(self, executable, arguments, env, direct=False, wine=None):
        """wine: settings of wine's own (WINEDEBUG, WINEDLLOVERRIDES) for this run."""
        env = {**env, **self.env, **(wine or {})}
        if direct:
            # Wine's CreateProcessW refuses program paths over 260 characters; wine's loader
            # itself starts them, but reports only the low 8 bits of the status.
            result = subprocess.run([self.direct_loader, executable, *arguments], env=env, capture_output=True, timeout=120)
            return result.returncode & 0xFF, result.stderr.decode("utf-8", "replace")
        result = subprocess.run([WINE, self.runner, self.module_path(executable), *arguments], env=env, capture_output=True, timeout=120)
        match = re.search(rb"exit code (\d+)", result.stdout)
        if not match:
            raise AssertionError(f"the runner did not report an exit code: {result.stdout!r} {result.stderr!r}")
        return int(match.group(1)), result.stderr.decode("utf-8", "replace")

    def debug_messages(self, stderr):
        # A windowed program's debug messages go to OutputDebugString.
        lines = []
        for line in stderr.splitlines():
            match = re.search(r':OutputDebugStringA "(.*)"$', line)
            if match:
                lines.extend(match.group(1).replace("\\n", "\n").splitlines())
        return lines

    def diagnostic_lines(self, stderr):
        return [line for line in self.debug_messages(stderr) if "Error Code:" in line]

    def qt_variables(self, variables):
        # Wine passes no QT_ variable into a Windows program, but hands it WINEQT_<NAME>
        # as QT_<NAME>; paths in them are Windows paths.
        return {"WINE" + name: value for name, value in variables.items()}

    def module_path(self, path):
        """The Windows path of a file: on drive C: inside the wine prefix, else on Z:."""
        path = os.fsdecode(path)
        drive_c = os.path.join(self.prefix, "drive_c")
        if path.startswith(drive_c + os.sep):
            return "C:" + path[len(drive_c):].replace("/", "\\")
        return on_drive_z(path)

    def trace_path(self, field):
        return self.wide_text(field)

    def wide_text(self, field):
        return b"".join(unit.to_bytes(2, "little") for unit in code_units(field)).decode("utf-16-le", "surrogatepass")

    def argument_bytes(self, argument):
        return argument.encode("cp1252")

    def argv0(self, executable):
        return self.module_path(executable).encode("cp1252")


class LauncherTestCase(unittest.TestCase):
    platform = None  # set in main()

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vemora-test-")
        self.addCleanup(shutil.rmtree, self.root)
        self.trace_file = os.path.join(self.root, "trace.txt")

    def make_application(self, directory=None, module=None, bin_directory=True):
        """Lays out the launcher in directory (under the test's root) and returns its path."""
        directory = os.path.join(self.root, directory or "app")
        os.makedirs(directory, exist_ok=True)
        executable = os.path.join(directory, os.path.basename(OPTIONS.launcher))
        shutil.copy2(OPTIONS.launcher, executable)
        if bin_directory:
            os.makedirs(os.path.join(directory, "bin"), exist_ok=True)
        if module:
            shutil.copy2(OPTIONS.modules[module], os.path.join(directory, "bin", "ui_main.dll"))
        return executable

    def launch(self, executable, arguments=(), exit_status=0, env=None, direct=False, wine=None):
        env = dict(env or os.environ, VEMORA_TRACE_FILE=self.trace_file, VEMORA_TRACE_EXIT_STATUS=str(exit_status))
        if os.path.exists(self.trace_file):
            os.remove(self.trace_file)
        status, stderr = self.platform.run(executable, list(arguments), env, direct, wine)
        self.stderr = stderr
        diagnostics = []
        for line in self.platform.diagnostic_lines(stderr):
            match = re.fullmatch(r"Error Code: (\d+)", line)
            self.assertIsNotNone(match, f"unexpected diagnostic line {line!r}")
            diagnostics.append(int(match.group(1)))
        trace_lines = []
        if os.path.exists(self.trace_file):
            with open(self.trace_file, encoding="ascii") as trace:
                trace_lines = trace.read().splitlines()
        return Run(status, diagnostics, trace_lines, self.platform)

    def expected_status(self, value):
        return value & self.platform.status_mask

    def bin_path(self, executable):
        return self.platform.module_path(os.path.join(os.path.dirname(executable), "bin"))


class ModuleUnusableTest(LauncherTestCase):
    def test_module_not_loaded(self):
        no_bin = ("no bin directory", dict(bin_directory=False), self.platform.module_missing_error)
        no_module = ("bin without the module", dict(), self.platform.module_missing_error)
        not_a_library = ("module that is not a library", dict(module_bytes=b"not a library\n"), self.platform.module_invalid_error)
        empty = ("empty module file", dict(module_bytes=b""), self.platform.module_invalid_error)
        cases = [no_bin, no_module, not_a_library, empty]
        if "other-architecture" in OPTIONS.modules:
            cases.append(("module of the other architecture", dict(module="other-architecture"), self.platform.module_invalid_error))
        for name, layout, error in cases:
            with self.subTest(name):
                executable = self.make_application(name.replace(" ", "-"), module=layout.get("module"),
                                                   bin_directory=layout.get("bin_directory", True))
                if "module_bytes" in layout:
                    with open(os.path.join(os.path.dirname(executable), "bin", "ui_main.dll"), "wb") as module:
                        module.write(layout["module_bytes"])
                run = self.launch(executable, ["an argument"])
                self.assertEqual(run.status, self.expected_status(-1))
                self.assertEqual(run.diagnostics, [error])
                self.assertEqual(run.events, [])

    def test_bin_that_is_a_file(self):
        executable = self.make_application(bin_directory=False)
        with open(os.path.join(os.path.dirname(executable), "bin"), "w") as not_a_directory:
            not_a_directory.write("a file where the bin directory should be\n")
        run = self.launch(executable)
        self.assertEqual(run.status, self.expected_status(-1))
        self.assertEqual(len(run.diagnostics), 1)
        self.assertNotEqual(run.diagnostics[0], 0)

    def test_executable_path_unknown(self):
        # Without /proc the launcher cannot read its own path. It must not fall back to a bin
        # under the directory it was started from, which here holds a module.
        if not isinstance(self.platform, NativePlatform):
            self.skipTest("a Linux launcher reads its path from /proc")
        if not shutil.which("unshare") or subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode:
            self.skipTest("no mount namespace to hide /proc in")
        executable = self.make_application(module="both")
        # A relative bin, entered, and a relative module path below it.
        directory = os.path.dirname(executable)
        os.makedirs(os.path.join(directory, "bin", "bin"))
        shutil.copy2(OPTIONS.modules["both"], os.path.join(directory, "bin", "bin", "ui_main.dll"))
        hide_proc = 'mount -t tmpfs none /proc && exec "$0" "$@"'
        env = dict(os.environ, VEMORA_TRACE_FILE=self.trace_file, VEMORA_TRACE_EXIT_STATUS="0")
        result = subprocess.run(["unshare", "-rm", "sh", "-c", hide_proc, executable, "an argument"],
                                cwd=directory, env=env, capture_output=True, timeout=60)
        self.assertEqual(result.returncode, self.expected_status(-1))
        self.assertEqual(self.platform.diagnostic_lines(result.stderr.decode()), [f"Error Code: {self.platform.module_missing_error}"])
        self.assertFalse(os.path.exists(self.trace_file))

    def test_module_lacking_entry_points(self):
        cases = [
            ("no-exports", ["load", "unload"]),
            ("run-main-only", ["load", "unload"]),
            ("set-plugin-path-only", ["load", "setPluginPath", "unload"]),
        ]
        for module, events in cases:
            with self.subTest(module):
                executable = self.make_application(module, module=module)
                run = self.launch(executable, exit_status=7)
                self.assertEqual(run.status, self.expected_status(-1))
                self.assertEqual(run.event_names(), events)
                self.assertEqual(run.event("unload").fields, ["freed"])
                self.assertEqual(len(run.diagnostics), 1)
                if "setPluginPath" in events:
                    self.assertEqual(run.event("setPluginPath").wide(0), self.bin_path(executable))


class ModuleRunsTest(LauncherTestCase):
    def test_entry_points_called_in_order_from_the_bin_directory(self):
        executable = self.make_application(module="both")
        run = self.launch(executable, exit_status=3)
        self.assertEqual(run.event_names(), ["load", "setPluginPath", "runMain", "unload"])
        bin_path = self.bin_path(executable)
        module_path = self.platform.module_path(os.path.join(os.path.dirname(executable), "bin", "ui_main.dll"))
        self.assertEqual(run.event("load").path(0), module_path)
        set_plugin_path = run.event("setPluginPath")
        self.assertEqual(set_plugin_path.wide(0), bin_path)  # no trailing separator
        self.assertEqual(set_plugin_path.path(1), bin_path)  # the working directory
        self.assertEqual(run.event("runMain").path(1), bin_path)
        self.assertEqual(run.event("unload").fields, ["freed"])  # by the launcher, not at exit
        self.assertEqual(run.status, 3)
        self.assertEqual(len(run.diagnostics), 1)  # after a successful load too

    def test_exit_status_is_run_mains_result(self):
        executable = self.make_application(module="both")
        values = [0, 1, 42, 255, 256, -1, -2, 2**31 - 1, -(2**31)]
        for value in values:
            with self.subTest(value=value):
                run = self.launch(executable, exit_status=value)
                self.assertEqual(run.status, self.expected_status(value))
                self.assertEqual(run.event_names(), ["load", "setPluginPath", "runMain", "unload"])

    def test_arguments_reach_run_main_unchanged(self):
        executable = self.make_application(module="both")
        cases = [
            [],
            ["one"],
            ["with spaces", "two  spaces"],
            ["", "after an empty one", ""],
            ['with "quotes"', "back\\slash", "trailing\\"],
            ["--flag=value", "-x", "/y"],
            [self.platform.non_ascii_argument],
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                run = self.launch(executable, arguments)
                run_main = run.event("runMain")
                self.assertEqual(int(run_main.fields[0]), len(arguments) + 1)
                expected = [self.platform.argv0(executable)] + [self.platform.argument_bytes(a) for a in arguments]
                self.assertEqual(run_main.arguments(), expected)

    def test_install_path_with_non_ascii_characters(self):
        executable = self.make_application("Vemora 应用 é", module="both")
        run = self.launch(executable)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.event("setPluginPath").wide(0), self.bin_path(executable))
        self.assertEqual(run.event("setPluginPath").path(1), self.bin_path(executable))

    def test_executable_path_longer_than_260_characters(self):
        # Every ancestor holds a decoy module: a path cut short would name one of them.
        components = ["d" * 40 + str(level) for level in range(7)]
        directory = os.path.join(*components)
        for level in range(1, len(components)):
            decoy = self.make_application(os.path.join(*components[:level]), module="both")
            os.remove(decoy)
        executable = self.make_application(directory, module="both")
        self.assertGreater(len(self.platform.module_path(executable)), 300)
        run = self.launch(executable, ["long"], exit_status=5, direct=True)
        self.assertEqual(run.event_names(), ["load", "setPluginPath", "runMain", "unload"])
        self.assertEqual(run.event("setPluginPath").wide(0), self.bin_path(executable))
        self.assertEqual(run.status, 5)

    def test_invalid_utf8_in_install_path(self):
        if not isinstance(self.platform, NativePlatform):
            self.skipTest("Windows paths are UTF-16 text")
        # Each byte that does not start a well-formed sequence becomes U+FFFD.
        cases = [
            (b"lone-\xff", "lone-\ufffd"),
            (b"cut-\xe4\xb8", "cut-\ufffd\ufffd"),
            (b"overlong-\xc0\xaf", "overlong-\ufffd\ufffd"),
            (b"surrogate-\xed\xa0\x80", "surrogate-\ufffd\ufffd\ufffd"),
            (b"beyond-\xf4\x90\x80\x80", "beyond-\ufffd\ufffd\ufffd\ufffd"),
            (b"four-bytes-\xf0\x9f\x98\x80", "four-bytes-\U0001F600"),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                executable = self.make_application(os.fsdecode(name), module="both")
                run = self.launch(executable)
                self.assertEqual(run.status, 0)
                bin_path = self.bin_path(executable)
                expected_path = bin_path.replace(os.fsdecode(name), expected)
                self.assertEqual(run.event("setPluginPath").wide(0), expected_path)


class DiagnosticTest(LauncherTestCase):
    """Qt's message handling decides what becomes of the diagnostic line, steered by QT_
    variables of the user's environment."""

    def run_with_qt_variables(self, executable, variables):
        env = dict(os.environ, **self.platform.qt_variables(variables))
        return self.platform.run(executable, [], env)

    def test_diagnostic_is_a_debug_message_without_source_location(self):
        executable = self.make_application(module="both")
        pattern = "%{category}|%{type}|%{file}|%{line}|%{function}|%{message}"
        status, stderr = self.run_with_qt_variables(executable, {"QT_MESSAGE_PATTERN": pattern})
        self.assertEqual(status, 0)
        (message,) = self.platform.debug_messages(stderr)
        self.assertRegex(message, r"\Adefault\|debug\|unknown\|0\|unknown\|Error Code: \d+\Z")

    def test_message_pattern_bytes_pass_through_unchanged(self):
        if not isinstance(self.platform, NativePlatform):
            self.skipTest("a Windows program's environment is UTF-16 text")
        executable = self.make_application(module="both")
        cases = [
            ("C.UTF-8", "诊断 ✓ %{message}".encode()),
            ("C", b"caf\xe9 %{message}"),
            ("C.UTF-8", b"not UTF-8 \xff\xc0\xaf %{message}"),
        ]
        for locale, pattern in cases:
            with self.subTest(locale=locale, pattern=pattern):
                env = {**os.environb, b"LC_ALL": locale.encode(), b"QT_MESSAGE_PATTERN": pattern}
                result = subprocess.run([executable], env=env, capture_output=True, timeout=60)
                prefix = pattern.replace(b"%{message}", b"")
                self.assertRegex(result.stderr, rb"\A" + re.escape(prefix) + rb"Error Code: \d+\n\Z")

    def test_debug_messages_switched_off_by_logging_rules(self):
        executable = self.make_application(module="both")
        rules_file = os.path.join(self.root, "qtlogging.ini")
        with open(rules_file, "w") as rules:
            rules.write("[Rules]\ndefault.debug=false\n")
        cases = [{"QT_LOGGING_RULES": "*.debug=false"}, {"QT_LOGGING_CONF": self.platform.module_path(rules_file)}]
        for variables in cases:
            with self.subTest(variables=variables):
                status, stderr = self.run_with_qt_variables(executable, variables)
                self.assertEqual(self.platform.diagnostic_lines(stderr), [])
                self.assertEqual(status, 0)


class ElevatedProcessTest(LauncherTestCase):
    """The launcher runs with administrator rights, maybe from a directory that anyone can
    write to: it loads no library and reads no Qt configuration planted there, or at a path
    of the machine it was built on. The Windows builds, under wine."""

    # Libraries on the search path before wine's own, as Windows does it.
    PLANTS_PREFERRED = {"WINEDLLOVERRIDES": "mscoree,mshtml=;" + PREFERRED_TO_WINES_OWN}

    def plant_beside(self, executable, names=SIDE_LOADED_NAMES):
        """Plants libraries beside the launcher, but for those that wine's own system
        libraries load from a program's directory as it starts, where Windows maps a known
        DLL's dependencies from the system directory: what a program that only imports the
        launcher's libraries loads is not the launcher's doing."""
        def imports(image):
            return {entry.dll.decode().lower() for entry in pefile.PE(image).DIRECTORY_ENTRY_IMPORT}

        def run(calibration):
            status, _ = self.platform.run(calibration, [], dict(os.environ), wine=self.PLANTS_PREFERRED)
            self.assertEqual(status, 0)

        self.assertEqual(imports(OPTIONS.system_imports_only), imports(OPTIONS.launcher))
        directory = os.path.dirname(executable)
        plant(OPTIONS.planted_library, directory, names)
        unplant_what_wine_loads_itself(directory, OPTIONS.system_imports_only, run)

    def test_libraries_planted_beside_the_launcher_are_not_loaded(self):
        executable = self.make_application(module="both")
        self.plant_beside(executable)
        run = self.launch(executable, ["planted"], wine=self.PLANTS_PREFERRED)
        self.assertEqual(run.event_names(), ["load", "setPluginPath", "runMain", "unload"])
        self.assertEqual(run.status, 0)
        self.assertEqual(loaded_plants(os.path.dirname(executable)), set())

    def test_what_the_module_loads_later_comes_from_bin_and_the_system(self):
        # Once it runs, a UI loads libraries by name: the common controls load uxtheme.dll,
        # a Qt plugin's imports (wtsapi32.dll) are looked for, the module loads one of its
        # own. Each name is planted beside the launcher, the module's own lies in bin too.
        executable = self.make_application(module="user-interface")
        directory = os.path.dirname(executable)
        dependency = os.path.basename(OPTIONS.module_dependency)
        shutil.copy2(OPTIONS.module_dependency, os.path.join(directory, "bin", dependency))
        self.plant_beside(executable, SIDE_LOADED_NAMES + [os.path.splitext(dependency)[0]])

        run = self.launch(executable, wine=self.PLANTS_PREFERRED)
        self.assertEqual(run.event_names(), ["load", "setPluginPath", "runMain", "userInterface", "unload"])
        self.assertEqual(run.status, 0)
        self.assertEqual(loaded_plants(directory), set())
        uxtheme, own, system = (run.event("userInterface").path(index).lower() for index in range(3))
        system_directories = {"c:\\windows\\system32", "c:\\windows\\syswow64"}
        self.assertIn(ntpath.dirname(uxtheme), system_directories)
        self.assertEqual(own, self.bin_path(executable).lower() + "\\" + dependency.lower())
        self.assertIn(ntpath.dirname(system), system_directories)

    def test_module_dependencies_load_from_bin_not_beside_the_launcher(self):
        # The module imports a library that lies in bin beside it. A library of the same
        # name, with the same export, planted beside the launcher is never loaded.
        module = OPTIONS.modules["with-dependency"]
        dependency = os.path.basename(OPTIONS.module_dependency)
        self.assertIn(dependency.lower(), {entry.dll.decode().lower() for entry in pefile.PE(module).DIRECTORY_ENTRY_IMPORT})
        executable = self.make_application(module="with-dependency")
        directory = os.path.dirname(executable)
        shutil.copy2(OPTIONS.module_dependency, os.path.join(directory, "bin", dependency))
        shutil.copy2(OPTIONS.planted_library, os.path.join(directory, dependency))
        run = self.launch(executable)
        self.assertEqual(loaded_plants(directory), set())
        self.assertEqual(run.event_names(), ["load", "setPluginPath", "runMain", "unload"])
        self.assertEqual(run.status, 0)
        self.assertEqual(len(run.diagnostics), 1)

    def test_qt_configuration_read_only_from_its_documented_places(self):
        # Installed on drive C:, where a path of the build machine without a drive, such as
        # Qt's configured prefix, would name a directory any user of the machine can create.
        self.root = tempfile.mkdtemp(prefix="vemora-test-", dir=os.path.join(OPTIONS.wine_prefix, "drive_c"))
        self.addCleanup(shutil.rmtree, self.root)
        self.trace_file = os.path.join(self.root, "trace.txt")
        executable = self.make_application(module="both")
        silencing_rules = "[Rules]\ndefault.debug=false\n"
        planted = os.path.join(OPTIONS.wine_prefix, "drive_c", OPTIONS.qt_kit.lstrip("/"), "qtlogging.ini")
        os.makedirs(os.path.dirname(planted))
        self.addCleanup(shutil.rmtree, os.path.join(OPTIONS.wine_prefix, "drive_c", OPTIONS.qt_kit.lstrip("/").split("/")[0]))
        with open(planted, "w") as rules:
            rules.write(silencing_rules)

        run = self.launch(executable, wine={"WINEDEBUG": "warn+seh,trace+file"})
        self.assertEqual(run.status, 0)
        self.assertEqual(len(run.diagnostics), 1, "rules planted at the build machine's path were read")
        looked_up = {name for line in self.stderr.splitlines() if ":file:" in line
                     for name in re.findall(r'L"([^"]*)"', line)
                     if re.search(r"(qtlogging\.ini|qt\.conf)$", name, re.IGNORECASE)}
        self.assertNotEqual(looked_up, set())
        installation = self.platform.module_path(os.path.dirname(executable)).lower() + "\\"
        for name in looked_up:
            # Wine's trace doubles backslashes; NT and long-path prefixes go, and a name
            # relative to a directory handle is relative to the root of drive C: here.
            path = re.sub(r"^\\(\?\?|\\\?)\\", "", name.replace("\\\\", "\\")).lower()
            if not re.match(r"[a-z]:\\", path):
                path = "c:\\" + path.lstrip("\\")
            with self.subTest(path=path):
                self.assertTrue(path.startswith((installation, "c:\\users\\", "c:\\programdata\\")))

        # The same rules in the installation are Qt's to read.
        with open(os.path.join(os.path.dirname(executable), "qtlogging.ini"), "w") as rules:
            rules.write(silencing_rules)
        run = self.launch(executable)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.diagnostics, [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--module", action="append", default=[], help="name=path of a trace module")
    parser.add_argument("--wine-runner")
    parser.add_argument("--wine-prefix")
    parser.add_argument("--machine", help="the Windows launcher's machine type: i386 or amd64")
    parser.add_argument("--module-dependency", help="the library that the with-dependency module imports")
    parser.add_argument("--planted-library", help="a library that records its own load")
    parser.add_argument("--system-imports-only", help="a program importing the launcher's libraries")
    parser.add_argument("--qt-kit", help="where the Qt kit lay on the build machine")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    OPTIONS.modules = dict(module.split("=", 1) for module in OPTIONS.module)
    if OPTIONS.wine_runner:
        LauncherTestCase.platform = WinePlatform(OPTIONS.wine_runner, OPTIONS.wine_prefix, OPTIONS.machine)
    else:
        LauncherTestCase.platform = NativePlatform()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
