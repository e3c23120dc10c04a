"""The Windows setup program and the Windows Installer package, run as an administrator
deploying them would: silent installs into a fresh wine prefix, the installed application
started from there, its entry under Apps and Features read back in the registry view of its
architecture, upgrades, repairs and downgrades over an installed version, installs and
upgrades that cannot complete (the older version left as it was), installations of the other
installer and of the other architecture left alone, and a silent uninstall
(by the entry's QuietUninstallString, or msiexec /x) that leaves nothing of ours behind but
a file the user added, and that has ended when its process ends. SetupProgramTest and
WindowsInstallerPackageTest run one each; every test starts from a fresh copy of a prefix.

    installer_test.py --cpack CPACK --build-tree DIR --version A.B.C.D --machine i386|amd64
                      --wine-runner FILE --planted-library FILE
                      [--prepared DIR] [TEST...]

What the tests of a class start from (its packages and the prefix they copy) is made by each
run, or once with --prepared DIR --prepare CLASS for runs of single tests side by side, each
given the same --prepared DIR.
"""

import argparse
import glob
import hashlib
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

import prepared_tests
import wine
from planted_libraries import PREFERRED_TO_WINES_OWN, loaded_plants, plant
from wine import WINE, WINESERVER, WINE_32_BIT_LOADER, on_drive_z

OPTIONS = None  # set in main()
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vemora"
VENDOR_KEY = r"HKLM\Software\Vemora Software Co., Ltd."
INSTALLER_PACKAGE_KEY = VENDOR_KEY + r"\Vemora (Windows Installer)"
RT_MANIFEST = 24
NEWER_VERSION_INSTALLED = 1638
OTHER_ARCHITECTURE_INSTALLED = 3
INSTALL_FAILURE = 1603
FUNCTION_FAILED = 1627
PLATFORM_UNSUPPORTED = 1633
RESTART_REQUIRED = 3010
EXIT_DIRECTORY_OPEN_TO_OTHERS = 4
# An installation directory's access control list: administrators and the system may change
# it, users may read it.
ADMINISTRATORS_ALONE = "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
# The setup program's files: its uninstaller, the list of what it installed, the application.
APPLICATION_FILES = ["Uninstall.exe", "installed-files.txt", "Vemora.exe", os.path.join("bin", "ui_main.dll")]
MSI_FILES = ["Vemora.exe", os.path.join("bin", "ui_main.dll")]
OLDER_ONLY_FILE = "shipped-only-before.txt"
USER_FILE = "notes.txt"


def older_version(version):
    """A version just before this one: its last field that is not 0 one less."""
    fields = [int(field) for field in version.split(".")]
    last = max(index for index, field in enumerate(fields) if field)
    fields[last] -= 1
    return ".".join(str(field) for field in fields)


def wine_failed_the_program(stderr):
    """Whether wine itself ended the program whose standard error this is (on the 32-bit path
    under load, a program with a window now and then ends right after its first page with
    "wine client error: ... partial write", status 0 and nothing changed); says so, for the
    program to be run once more."""
    failure = re.search(r"^.*wine client error.*partial write.*$", stderr, re.MULTILINE)
    if failure:
        print(f"wine failed the program ({failure.group(0).strip()}): run once more", file=sys.stderr)
    return failure is not None


def wine_env(prefix):
    return dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")


def package(output, settings="", generator="NSIS"):
    """Makes a setup program (or with generator External, the Windows Installer package)
    from the build tree with CPack, with these CPack settings added to the tree's; returns
    its path."""
    os.makedirs(output)
    config = os.path.join(output, "CPackConfig.cmake")
    with open(config, "w") as file:
        file.write(f'include("{os.path.join(OPTIONS.build_tree, "CPackConfig.cmake")}")\n{settings}')
    result = subprocess.run([OPTIONS.cpack, "-G", generator, "--config", config, "-B", output], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(result.stdout + result.stderr)
    extension = "msi" if generator == "External" else "exe"
    (setup,) = glob.glob(os.path.join(output, f"Vemora-*-windows-*.{extension}"))
    return setup


class InstallerTestCase(unittest.TestCase):
    """Fresh wine prefixes, packages of this build and of an older version."""

    generator = "NSIS"

    @classmethod
    def prepare(cls, root):
        """What every test of the class starts from, made in root: a package of this build,
        one of an older version, and a fresh wine prefix, which each test copies."""
        package(os.path.join(root, "current"), generator=cls.generator)
        # An older version: the same application, one file more.
        older_files = os.path.join(root, "older-files")
        os.mkdir(older_files)
        with open(os.path.join(older_files, OLDER_ONLY_FILE), "w") as extra:
            extra.write("only in the older version\n")
        package(os.path.join(root, "older"),
                f'set(CPACK_PACKAGE_VERSION "{OLDER_VERSION}")\n'
                f'set(CPACK_INSTALLED_DIRECTORIES "{older_files};.")\n',
                generator=cls.generator)
        wine.copy_prefix(OPTIONS.wine_prefix, os.path.join(root, "pristine-prefix"))

    @classmethod
    def setUpClass(cls):
        cls.root = prepared_tests.directory(cls, cls, OPTIONS)
        extension = "msi" if cls.generator == "External" else "exe"
        (cls.setup_program,) = glob.glob(os.path.join(cls.root, "current", f"Vemora-*-windows-*.{extension}"))
        (cls.older_setup_program,) = glob.glob(os.path.join(cls.root, "older", f"Vemora-*-windows-*.{extension}"))
        cls.pristine_prefix = os.path.join(cls.root, "pristine-prefix")

    def setUp(self):
        # The registry views of the build's architecture and of the other one.
        self.view, self.other_view = ("64", "32") if OPTIONS.machine == "amd64" else ("32", "64")
        self.program_files = "Program Files" if OPTIONS.machine == "amd64" else "Program Files (x86)"
        self.default_installation = f"C:\\{self.program_files}\\Vemora"
        # The test's own files, beside those of the others of its class that run at the same time.
        self.scratch = tempfile.mkdtemp(prefix=self._testMethodName + "-", dir=self.root)
        self.addCleanup(shutil.rmtree, self.scratch)
        self.prefix = None
        self.addCleanup(self.release_prefix)
        self.use_fresh_prefix()

    def use_fresh_prefix(self):
        """A copy of the fresh prefix, in place of the one the test used so far (which stays
        until the test ends: the new one is never made where an ended server's was)."""
        self.release_prefix()
        self.prefix = os.path.join(tempfile.mkdtemp(prefix="prefix-", dir=self.scratch), "prefix")
        wine.copy_prefix(self.pristine_prefix, self.prefix)
        self.env = wine_env(self.prefix)
        wine.start_server(self.env)
        self.drive_c = os.path.join(self.prefix, "drive_c")
        self.start_menu_programs = os.path.join(self.drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs")

    def release_prefix(self):
        if self.prefix:
            wine.stop_server(self.env)
            self.prefix = None

    def wine(self, *command, timeout=180, wait_for_all=True):
        """Runs a command under wine and, unless told otherwise, waits until every program
        it started has ended."""
        result = wine.run([WINE, *command], self.env, timeout, text=True)
        if wait_for_all:
            wine.wait_for_programs(self.env, timeout)
        return result

    def run_and_report(self, program, command_line, wait_for_all=True):
        """Starts program with exactly this command line, as a deployment tool does; returns
        its whole exit status and the processes it started that were still running when it
        ended. A message box waiting for a click runs into the time-out."""
        result = self.wine(OPTIONS.wine_runner, "--command-line", program, command_line, wait_for_all=wait_for_all)
        match = re.search(r"exit code (\d+)", result.stdout)
        self.assertIsNotNone(match, f"the runner of {program} ended with {result.returncode}: {result.stdout}{result.stderr}")
        return int(match.group(1)), re.findall(r"^still running: (.*)$", result.stdout, re.MULTILINE)

    def run_command_line(self, program, command_line, wait_for_all=True):
        """The whole exit status of program started with exactly this command line."""
        status, _ = self.run_and_report(program, command_line, wait_for_all)
        return status

    def as_a_person(self, *runner_arguments):
        """The runner's --click-through or --read-window: a program with a window, driven as a
        person would; run once more where wine itself failed the program."""
        result = self.wine(OPTIONS.wine_runner, *runner_arguments, wait_for_all=False)
        if wine_failed_the_program(result.stderr):
            result = self.wine(OPTIONS.wine_runner, *runner_arguments, wait_for_all=False)
        return result

    def uninstall(self, uninstaller, command_line):
        """Runs the uninstaller as a deployment tool does, and returns its whole exit status,
        taken when its process has ended: by then, the uninstall has ended too."""
        status, still_running = self.run_and_report(uninstaller, command_line, wait_for_all=False)
        # Wine starts its desktop process, explorer.exe, from the first process of a session
        # that needs it; on Windows it is the session's, not part of the uninstall.
        still_running = [path for path in still_running if path.lower() != "c:\\windows\\system32\\explorer.exe"]
        self.assertEqual(still_running, [], "the uninstall went on after its process had ended")
        return status

    def install(self, setup_program, directory=None, wait_for_all=True):
        """A silent install, with /D= as typed (last and unquoted) when a directory is given."""
        program = on_drive_z(setup_program)
        command_line = f'"{program}" /S' + (f" /D={directory}" if directory else "")
        return self.run_command_line(program, command_line, wait_for_all)

    def hold(self, windows_path, current_directory=None, sharing_writes=False):
        """Keeps the file open, as a running program holds its image (or sharing writes, not
        deletion), until release() or the end of the test; the program holding it runs in
        that current directory."""
        holder = subprocess.Popen([WINE, OPTIONS.wine_runner, "--hold", windows_path] + ["--sharing-writes"] * sharing_writes,
                                  env=self.env, cwd=current_directory,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        release = lambda: (holder.stdin.close(), holder.wait(timeout=60), holder.stdout.close())
        self.addCleanup(lambda: holder.poll() is not None or release())
        self.assertEqual(holder.stdout.readline().strip(), "holding")
        return release

    def restart(self, wait_for_all=True):
        """Windows' next start, as wine makes it: what was left to it is renamed or deleted.
        Wine does the same at the start of each new session of the prefix."""
        self.wine("wineboot", "-r", wait_for_all=wait_for_all)

    def unix_path(self, windows_path):
        drive = {"C:": self.drive_c, "D:": os.path.join(self.prefix, "dosdevices", "d:")}[windows_path[:2]]
        self.assertEqual(windows_path[2], "\\", windows_path)
        return os.path.join(drive, *windows_path[3:].split("\\"))

    def registry_values(self, key, view=None):
        """The values of a key in the registry view of the build's architecture (or the one
        named); None when the key does not exist. Characters outside the console's code
        page come out as '?'."""
        view = view or self.view
        # A missing key is an answer; any other failure of reg is tried again, then reported.
        for _ in range(3):
            result = self.wine("reg", "query", key, "/reg:" + view, wait_for_all=False)
            missing = "Unable to find the specified registry key" in result.stdout + result.stderr
            if result.returncode == 0 or missing:
                break
        else:
            self.fail(f"reg query {key} failed: {result.stdout}{result.stderr}")
        if missing:
            return None
        values = {}
        for line in result.stdout.splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) >= 2 and fields[1].startswith("REG_"):
                values[fields[0]] = fields[2] if len(fields) == 3 else ""
        return values

    def as_printed(self, text):
        return "".join(character if ord(character) < 128 else "?" for character in text)

    def assert_runs(self, installation):
        """The installed launcher runs the sample module from where it was installed."""
        result = self.wine(installation + "\\Vemora.exe", "first argument", "second")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"plug-in path: {installation}\\bin\n", result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("[1] first argument\n    [2] second"), result.stdout)

    def check_over_the_other_architecture(self, check):
        """Runs check() in a fresh prefix for each way the other architecture's build shows as
        installed, by its setup program or its Windows Installer package (a registry value in
        the other view), each in a subtest of its own."""
        for key, value, data in ((UNINSTALL_KEY, "UninstallString", "C:\\Other\\Vemora\\Uninstall.exe"),
                                 (INSTALLER_PACKAGE_KEY, "InstallDir", "C:\\Other\\Vemora\\")):
            with self.subTest(key):
                self.use_fresh_prefix()
                self.wine("reg", "add", key, "/v", value, "/d", data, "/f", "/reg:" + self.other_view)
                self.assertIsNotNone(self.registry_values(key, self.other_view))
                check()

    def security(self, windows_path):
        """The file's owner and access control list as wine has them, in SDDL."""
        result = self.wine(OPTIONS.wine_runner, "--security", windows_path, wait_for_all=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.strip().removeprefix("security: ")

    def everyones(self, windows_path):
        """The rights wine shows Everyone as having (wine keeps no access control lists: it
        shows a file's Unix permissions as one, where Everyone stands for the others)."""
        return re.findall(r"\(A;[^;]*;([^;]*);;;WD\)", self.security(windows_path))

    def make_open_to_all(self, windows_path):
        """A directory (and its parents) that wine shows as Everyone's to change: mode 777."""
        os.makedirs(self.unix_path(windows_path), exist_ok=True)
        os.chmod(self.unix_path(windows_path), 0o777)

    def files_under(self, directory):
        return sorted(os.path.relpath(os.path.join(parent, name), directory)
                      for parent, _, names in os.walk(directory) for name in names)

    def assert_installed(self, installation, version, files):
        self.assertEqual(self.files_under(self.unix_path(installation)), sorted(files))
        entry = self.registry_values(UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual(entry["DisplayVersion"], version)
        self.assertEqual(entry["InstallLocation"], self.as_printed(installation))
        self.assertEqual(entry["UninstallString"], self.as_printed(f'"{installation}\\Uninstall.exe"'))
        self.assertEqual(entry["QuietUninstallString"], self.as_printed(f'"{installation}\\Uninstall.exe" /S'))
        # In the view of the build's architecture only.
        self.assertIsNone(self.registry_values(UNINSTALL_KEY, self.other_view))
        return entry


class SetupProgramTest(InstallerTestCase):
    """The NSIS setup program."""

    def test_setup_program_asks_for_administrator_rights(self):
        image = pefile.PE(self.setup_program)
        manifests = [entry for entry in image.DIRECTORY_ENTRY_RESOURCE.entries if entry.id == RT_MANIFEST]
        data = manifests[0].directory.entries[0].directory.entries[0].data.struct
        manifest = ElementTree.fromstring(image.get_data(data.OffsetToData, data.Size))
        levels = [element.get("level") for element in manifest.iter() if element.tag.endswith("requestedExecutionLevel")]
        self.assertEqual(levels, ["requireAdministrator"])

    def test_setup_program_carries_the_version(self):
        image = pefile.PE(self.setup_program)
        (fixed,) = image.VS_FIXEDFILEINFO
        fields = [int(field) for field in VERSION.split(".")]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (fields[0] << 16 | fields[1], fields[2] << 16 | fields[3]))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS), (fixed.FileVersionMS, fixed.FileVersionLS))
        strings = {key.decode(): value.decode() for info in image.FileInfo[0] if info.name == "StringFileInfo"
                   for table in info.StringTable for key, value in table.entries.items()}
        self.assertEqual((strings["ProductName"], strings["ProductVersion"], strings["FileVersion"]), ("Vemora", VERSION, VERSION))
        self.assertEqual(strings["CompanyName"], "Vemora Software Co., Ltd.")

    def test_silent_install_run_and_uninstall(self):
        before = set(self.files_under(self.drive_c))
        self.assertEqual(self.install(self.setup_program), 0)
        installation = self.default_installation
        entry = self.assert_installed(installation, VERSION, APPLICATION_FILES)
        start_menu = os.path.join(self.start_menu_programs, "Vemora")
        self.assertEqual(sorted(os.listdir(start_menu)), ["Uninstall.lnk", "Vemora.lnk"])
        self.assertEqual(entry["DisplayName"], "Vemora")
        self.assertEqual(entry["Publisher"], "Vemora Software Co., Ltd.")
        self.assertEqual(entry["DisplayIcon"], installation + "\\Vemora.exe")
        # EstimatedSize is in KiB.
        size = sum(os.path.getsize(os.path.join(self.unix_path(installation), name)) for name in APPLICATION_FILES)
        self.assertAlmostEqual(int(entry["EstimatedSize"], 16), size / 1024, delta=len(APPLICATION_FILES))

        self.assert_runs(installation)

        # The user's own file under the installation directory outlives the uninstall, which
        # runs as a deployment tool runs it: the entry's QuietUninstallString, as it stands.
        # Its status and what it left are read as soon as its process has ended.
        with open(os.path.join(self.unix_path(installation), USER_FILE), "w") as notes:
            notes.write("mine\n")
        uninstaller = installation + "\\Uninstall.exe"
        self.assertEqual(self.uninstall(uninstaller, entry["QuietUninstallString"]), 0)
        # It ran from a copy of itself in a directory of its own in the system's temporary
        # directory (where users cannot delete what is not theirs), and moved itself there;
        # Windows deletes both at the next restart (wine at the start of its next session).
        self.assertEqual(len(glob.glob(os.path.join(self.drive_c, "windows", "temp", "Vemora-uninstall-*",
                                                    "Uninstall-runner.exe"))), 1)
        self.assertEqual(self.files_under(self.unix_path(installation)), [USER_FILE])
        self.assertFalse(os.path.exists(start_menu))
        self.assertIsNone(self.registry_values(UNINSTALL_KEY))
        self.assertIsNone(self.registry_values(VENDOR_KEY))
        self.restart()
        left_behind = set(self.files_under(self.drive_c)) - before
        self.assertEqual(left_behind, {os.path.join(self.program_files, "Vemora", USER_FILE)})

    def test_64_bit_setup_program_refuses_32_bit_windows(self):
        if OPTIONS.machine != "amd64":
            self.skipTest("the i686 setup program installs on both")
        # A prefix of 32-bit Windows, where wine's 32-bit loader starts programs; it reports
        # the low 8 bits of a status.
        prefix = os.path.join(tempfile.mkdtemp(prefix="prefix-", dir=self.scratch), "prefix")
        env = dict(self.env, WINEPREFIX=prefix, WINEARCH="win32")
        self.addCleanup(wine.stop_server, env)
        subprocess.run([WINE_32_BIT_LOADER, "wineboot", "-i"], env=env, capture_output=True, timeout=600, check=True)
        result = wine.run([WINE_32_BIT_LOADER, self.setup_program, "/S"], env, 300)
        wine.run([WINESERVER, "-w"], env, 300)
        self.assertEqual(result.returncode, PLATFORM_UNSUPPORTED & 0xFF)
        self.assertEqual(os.listdir(os.path.join(prefix, "drive_c", "Program Files")).count("Vemora"), 0)

    def test_setup_over_an_installed_version(self):
        older, current = self.older_setup_program, self.setup_program
        chosen = "C:\\Apps\\Vemora 应用 x"
        scenarios = [
            # name, installed first (setup program, /D=), then run (setup program, /D=), its
            # exit status, and the version installed afterwards
            ("upgrade", older, None, current, None, 0, VERSION),
            ("upgrade in a chosen directory", older, chosen, current, chosen, 0, VERSION),
            ("upgrade without /D= goes where installed", older, chosen, current, None, 0, VERSION),
            ("repair", current, None, current, None, 0, VERSION),
            ("repair in a chosen directory", current, chosen, current, chosen, 0, VERSION),
            ("downgrade refused", current, None, older, None, NEWER_VERSION_INSTALLED, VERSION),
            ("downgrade refused in a chosen directory", current, chosen, older, chosen, NEWER_VERSION_INSTALLED, VERSION),
        ]
        for name, first, first_directory, then, then_directory, status, version in scenarios:
            with self.subTest(name):
                self.use_fresh_prefix()
                installation = first_directory or self.default_installation
                self.assertEqual(self.install(first, first_directory), 0)
                self.assert_installed(installation, OLDER_VERSION if first == older else VERSION,
                                      APPLICATION_FILES + ([OLDER_ONLY_FILE] if first == older else []))
                users_files = [USER_FILE, os.path.join("bin", USER_FILE)]
                for name in users_files:
                    pathlib.Path(self.unix_path(installation), name).write_text("mine\n")
                if first == then:  # a repair puts back what is missing
                    os.remove(os.path.join(self.unix_path(installation), "bin", "ui_main.dll"))

                self.assertEqual(self.install(then, then_directory), status)
                # Nothing of the older version is left, nothing is missing, the user's files stay.
                self.assert_installed(installation, version, APPLICATION_FILES + users_files)

    def test_start_menu_folder_kept_across_upgrades(self):
        # A folder chosen on the Start-menu page, recorded where the page records it.
        self.wine("reg", "add", VENDOR_KEY + "\\Vemora", "/v", "Start Menu Folder", "/d", "Tools\\Vemora", "/f",
                  "/reg:" + self.view)
        programs = self.start_menu_programs
        for setup_program in (self.older_setup_program, self.setup_program):
            with self.subTest(os.path.basename(setup_program)):
                self.assertEqual(self.install(setup_program), 0)
                self.assertEqual(sorted(os.listdir(os.path.join(programs, "Tools", "Vemora"))), ["Uninstall.lnk", "Vemora.lnk"])
                self.assertFalse(os.path.exists(os.path.join(programs, "Vemora")))

    def test_installation_in_use_stays_whole(self):
        # While the installed launcher runs, an upgrade stops before it changes anything,
        # and so does the uninstaller, each with a failure status. (Not waiting for every
        # process of the prefix: the holder is one.)
        self.assertEqual(self.install(self.older_setup_program), 0)
        installation = self.default_installation
        older_files = APPLICATION_FILES + [OLDER_ONLY_FILE]
        release = self.hold(installation + "\\Vemora.exe")
        self.assertEqual(self.install(self.setup_program, wait_for_all=False), 2)
        self.assert_installed(installation, OLDER_VERSION, older_files)
        # The uninstaller, as the entry says and as a setup program runs it (in place).
        uninstaller = installation + "\\Uninstall.exe"
        for command_line in (f'"{uninstaller}" /S', f'"{uninstaller}" /S _?={installation}'):
            with self.subTest(command_line):
                self.assertEqual(self.uninstall(uninstaller, command_line), 2)
                self.assert_installed(installation, OLDER_VERSION, older_files)

        release()
        self.assertEqual(self.install(self.setup_program), 0)
        self.assert_installed(installation, VERSION, APPLICATION_FILES)

    def test_uninstall_that_cannot_remove_a_file_fails(self):
        # A program holds bin\ui_main.dll open sharing reading and writing, not deletion: the
        # in-use check (opening it for writing) passes, and the file cannot be deleted. The
        # uninstall fails and keeps its entry; once the file is free, it completes.
        self.assertEqual(self.install(self.setup_program), 0)
        installation = self.default_installation
        uninstaller = installation + "\\Uninstall.exe"
        release = self.hold(installation + "\\bin\\ui_main.dll", sharing_writes=True)
        self.assertEqual(self.uninstall(uninstaller, f'"{uninstaller}" /S'), 2)
        self.assertIsNotNone(self.registry_values(UNINSTALL_KEY))
        self.assertIn(os.path.join("bin", "ui_main.dll"), self.files_under(self.unix_path(installation)))
        release()
        self.assertEqual(self.uninstall(uninstaller, f'"{uninstaller}" /S'), 0)
        self.assertIsNone(self.registry_values(UNINSTALL_KEY))
        self.assertFalse(os.path.exists(self.unix_path(installation)))

    def test_uninstall_completed_at_restart(self):
        # What the uninstaller cannot remove now goes at the next restart, and its status
        # says so: its own file when it cannot move itself out of the installation (installed
        # on D:, another file system than the temporary directory's), under a name of its
        # own, the installation directory while a program has it as its current directory.
        # Installed again before the restart, the new installation stays whole through it.
        volume = tempfile.mkdtemp(prefix="vemora-volume-d-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
        if volume is not None:
            self.addCleanup(shutil.rmtree, volume)
        for name, installation, held, left in (("installed on another volume", "D:\\Vemora", False, r"(?i)vun[0-9a-f]+\.tmp"),
                                               ("directory in use", self.default_installation, True, None)):
            for reinstalled in (False, True):
                with self.subTest(name, reinstalled_before_the_restart=reinstalled):
                    self.use_fresh_prefix()
                    if installation.startswith("D:"):
                        if volume is None or os.stat(volume).st_dev == os.stat(self.prefix).st_dev:
                            self.skipTest("no second file system to put drive D: on")
                        shutil.rmtree(os.path.join(volume, "Vemora"), ignore_errors=True)
                        os.symlink(volume, os.path.join(self.prefix, "dosdevices", "d:"))
                    self.assertEqual(self.install(self.setup_program, installation), 0)
                    entry = self.assert_installed(installation, VERSION, APPLICATION_FILES)
                    # One session of wine from the uninstall to the restart, as Windows runs.
                    end_session = self.hold(r"C:\windows\system.ini")
                    release = self.hold(r"C:\windows\win.ini", current_directory=self.unix_path(installation)) if held else None

                    uninstaller = installation + "\\Uninstall.exe"
                    self.assertEqual(self.uninstall(uninstaller, entry["QuietUninstallString"]), RESTART_REQUIRED)
                    files = self.files_under(self.unix_path(installation))
                    self.assertEqual(len(files), 1 if left else 0, files)
                    if left:
                        self.assertRegex(files[0], left)
                    self.assertIsNone(self.registry_values(UNINSTALL_KEY))
                    if release:
                        release()
                    if reinstalled:
                        self.assertEqual(self.install(self.setup_program, installation, wait_for_all=False), 0)
                    self.restart(wait_for_all=False)
                    end_session()
                    if reinstalled:
                        entry = self.assert_installed(installation, VERSION, APPLICATION_FILES)
                        self.assertEqual(self.uninstall(uninstaller, entry["QuietUninstallString"]),
                                         RESTART_REQUIRED if left else 0)
                    else:
                        self.assertFalse(os.path.exists(self.unix_path(installation)))

    def test_uninstaller_reads_its_command_line_as_nsis_does(self):
        # Each command line either uninstalls fully or is refused with nothing removed.
        installation = self.default_installation
        uninstaller = installation + "\\Uninstall.exe"
        cases = [
            ("silent", f'"{uninstaller}" /S', 0),
            ("a /D=, which NSIS would take for the rest", f'"{uninstaller}" /S /D=C:\\elsewhere', 2),
            ("a tab before _?=, which NSIS does not split at", f'"{uninstaller}" /S \t_?={installation}', 0),
            ("_?= not last", f'"{uninstaller}" _?={installation} /S', 2),
            ("_?= naming another directory", f'"{uninstaller}" /S _?=C:\\elsewhere', 2),
            ("in place", f'"{uninstaller}" /S _?={installation}\\', 0),
        ]
        for name, command_line, status in cases:
            with self.subTest(name):
                self.use_fresh_prefix()
                self.assertEqual(self.install(self.setup_program), 0)
                self.assertEqual(self.uninstall(uninstaller, command_line), status)
                if status == 0:
                    self.assertIsNone(self.registry_values(UNINSTALL_KEY))
                    in_place = "_?=" in command_line and "\t" not in command_line
                    # In place, as a setup program runs it, its own file is the caller's.
                    self.assertEqual(self.files_under(self.unix_path(installation)), ["Uninstall.exe"] if in_place else [])
                else:
                    self.assert_installed(installation, VERSION, APPLICATION_FILES)

    def test_uninstaller_elsewhere_than_the_registered_installation_changes_nothing(self):
        # A copy of the installed Uninstall.exe in a folder of the user's (a Downloads folder),
        # run as an administrator runs it: it is not the registered installation's, so it
        # removes nothing there nor of the installation (whose entry it would otherwise act
        # on); nor does the installation's own once the entry names another directory.
        self.assertEqual(self.install(self.setup_program), 0)
        installation = self.default_installation
        before = self.installation_as_it_stands(installation)
        downloads = os.path.join(self.drive_c, "users", "Public", "Downloads", "x")
        os.makedirs(downloads)
        shutil.copy2(os.path.join(self.unix_path(installation), "Uninstall.exe"), downloads)
        copy = "C:\\users\\Public\\Downloads\\x\\Uninstall.exe"
        self.assertEqual(self.uninstall(copy, f'"{copy}" /S'), 2)
        self.assertEqual(self.installation_as_it_stands(installation), before)
        self.assertEqual(os.listdir(downloads), ["Uninstall.exe"])
        os.makedirs(os.path.join(self.drive_c, "Elsewhere"))
        self.wine("reg", "add", UNINSTALL_KEY, "/v", "InstallLocation", "/d", "C:\\Elsewhere", "/f", f"/reg:{self.view}")
        uninstaller = installation + "\\Uninstall.exe"
        self.assertEqual(self.uninstall(uninstaller, f'"{uninstaller}" /S'), 2)
        self.assertEqual(self.files_under(self.unix_path(installation)), sorted(before[0]))
        # The same directory however the entry spells it: uninstalled.
        self.wine("reg", "add", UNINSTALL_KEY, "/v", "InstallLocation", "/d", installation.lower().replace("\\", "/") + "/",
                  "/f", f"/reg:{self.view}")
        self.assertEqual(self.uninstall(uninstaller, f'"{uninstaller}" /S'), 0)
        self.assertFalse(os.path.exists(self.unix_path(installation)))

    def test_private_directory_stays_in_place_while_the_uninstaller_runs(self):
        # The uninstaller, run by hand, waits on its confirmation page (on a display of the
        # test's own) from a copy in its directory under the system's temporary directory:
        # meanwhile, nobody can rename that directory and put another in its place.
        self.assertEqual(self.install(self.setup_program), 0)
        self.use_display()
        uninstaller = self.default_installation + "\\Uninstall.exe"
        running = subprocess.Popen([WINE, OPTIONS.wine_runner, "--command-line", uninstaller, f'"{uninstaller}"'],
                                   env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(running.wait, timeout=60)
        self.addCleanup(wine.stop_server, self.env)
        temporary = os.path.join(self.drive_c, "windows", "temp")
        for _ in range(600):
            copies = glob.glob(os.path.join(temporary, "Vemora-uninstall-*", "Uninstall.exe"))
            if copies or running.poll() is not None:
                break
            time.sleep(0.2)
        self.assertEqual(len(copies), 1, "the uninstaller's copy did not appear")
        private = os.path.dirname(copies[0])
        windows_path = "C:\\windows\\temp\\" + os.path.basename(private)
        self.wine("cmd", "/c", "move", windows_path, "C:\\windows\\temp\\taken", wait_for_all=False)
        self.assertTrue(os.path.isfile(copies[0]))
        self.assertFalse(os.path.exists(os.path.join(temporary, "taken")))
        self.assertIsNone(running.poll(), "the uninstaller did not wait on its page")

    def use_display(self):
        """An X display of the test's own (Xvfb), for programs' windows: wine's programs,
        its desktop among them, are started again on it."""
        server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp"], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.terminate(), server.wait(timeout=60), server.stdout.close()))
        self.env["DISPLAY"] = ":" + server.stdout.readline().strip()
        wine.stop_server(self.env)
        wine.start_server(self.env)

    def read_window(self, program, command_line, language):
        """Starts program with exactly this command line, in this user interface language (wine
        takes it from LC_ALL), reads the window it shows (its title, then the texts in it) and
        closes it; returns the texts and the program's exit status."""
        self.env["LC_ALL"] = language
        try:
            result = self.as_a_person("--read-window", program, command_line)
        finally:
            self.env["LC_ALL"] = "C.UTF-8"
        self.assertIn("window: ", result.stdout, f"the runner ended with {result.returncode}: {result.stderr}")
        texts = [text.strip() for text in re.findall(r"^(?:window|text): (.*)$", result.stdout, re.MULTILINE)]
        return texts, int(re.search(r"exit code (\d+)", result.stdout).group(1))

    def test_texts_in_the_users_language(self):
        # Pages, messages and the uninstaller's own in Windows' user interface language, or the
        # one /LANG= names; silent runs alike in both. Every page's foot names the product.
        self.use_display()
        chinese, english = "zh_CN.UTF-8", "C.UTF-8"
        setup = on_drive_z(self.setup_program)
        first_pages = [
            # name, language, option, the window's and the first page's title
            ("Chinese", chinese, "", "Vemora 安装", "选择安装位置"),
            ("English", english, "", "Vemora Setup", "Choose Install Location"),
            ("English chosen under Chinese", chinese, " /LANG=1033", "Vemora Setup", "Choose Install Location"),
            ("Chinese chosen under English", english, " /LANG=2052", "Vemora 安装", "选择安装位置"),
        ]
        for name, language, option, window_title, page_title in first_pages:
            with self.subTest("first page, " + name):
                texts, _ = self.read_window(setup, f'"{setup}"{option}', language)
                self.assertEqual(texts[0], window_title)
                self.assertIn(page_title, texts)
                # The foot of the page names the product, not the tool that made the program.
                self.assertIn(f"Vemora {VERSION}", texts)
                self.assertEqual([text for text in texts if "Nullsoft" in text], [])
                self.assertIsNone(self.registry_values(UNINSTALL_KEY))

        self.env["LC_ALL"] = chinese
        status = self.install(self.setup_program)
        self.env["LC_ALL"] = english
        self.assertEqual(status, 0, "silent install in Chinese")
        entry = self.assert_installed(self.default_installation, VERSION, APPLICATION_FILES)
        older = on_drive_z(self.older_setup_program)
        uninstaller = self.default_installation + "\\Uninstall.exe"
        messages = [
            # name, language, program, command line, the message, the exit status
            ("newer version installed, Chinese", chinese, older, f'"{older}"',
             f"已安装 Vemora {VERSION}，比此版本 {OLDER_VERSION} 更新。安装程序不会更改它。", NEWER_VERSION_INSTALLED),
            ("newer version installed, English", english, older, f'"{older}"',
             f"Vemora {VERSION} is installed, which is newer than this version, {OLDER_VERSION}. Setup leaves it as it is.",
             NEWER_VERSION_INSTALLED),
            ("the uninstaller's own, Chinese", chinese, uninstaller, f'"{uninstaller}" /D=C:\\elsewhere',
             f"卸载程序不接受 /D=：它只卸载其所在的安装 {self.default_installation}。", 2),
            ("the uninstaller's own, English", english, uninstaller, f'"{uninstaller}" /D=C:\\elsewhere',
             f"The uninstaller takes no /D=: it uninstalls the installation it lies in, {self.default_installation}.", 2),
        ]
        for name, language, program, command_line, message, status in messages:
            with self.subTest(name):
                texts, exit_status = self.read_window(program, command_line, language)
                self.assertIn(message, texts)
                self.assertEqual(exit_status, status)
                self.assert_installed(self.default_installation, VERSION, APPLICATION_FILES)

        self.env["LC_ALL"] = chinese
        status = self.uninstall(uninstaller, entry["QuietUninstallString"])
        self.env["LC_ALL"] = english
        self.assertEqual(status, 0, "silent uninstall in Chinese")
        self.assertIsNone(self.registry_values(UNINSTALL_KEY))
        self.assertFalse(os.path.exists(self.unix_path(self.default_installation)))

    def test_libraries_planted_in_the_temporary_directories_are_not_loaded(self):
        # The uninstaller runs NSIS's uninstaller from a directory of its own in the system's
        # temporary directory. Libraries planted there and in the user's, where any program
        # of the user can write, under the names programs look for beside themselves first,
        # stay unloaded, with wine told to prefer them, as Windows would.
        self.assertEqual(self.install(self.setup_program), 0)
        entry = self.assert_installed(self.default_installation, VERSION, APPLICATION_FILES)
        temporaries = [os.path.join(self.drive_c, "users", pwd.getpwuid(os.getuid()).pw_name, "Temp"),
                       os.path.join(self.drive_c, "windows", "temp")]
        for temporary in temporaries:
            os.makedirs(temporary, exist_ok=True)
            plant(OPTIONS.planted_library, temporary)
        self.env["WINEDLLOVERRIDES"] += ";" + PREFERRED_TO_WINES_OWN
        uninstaller = self.default_installation + "\\Uninstall.exe"
        status = self.uninstall(uninstaller, entry["QuietUninstallString"])
        for temporary in temporaries:
            self.assertEqual(loaded_plants(temporary), set(), temporary)
        self.assertEqual(status, 0)

    def test_silent_runs_load_no_library_from_a_temporary_directory(self):
        # No NSIS plug-in, a library unpacked into a temporary directory and loaded (the
        # uninstaller itself runs from a directory of its own there): not in a silent install,
        # nor in an upgrade (which runs the older version's uninstaller), nor in a silent
        # uninstall.
        self.env["WINEDEBUG"] = "-all,+loaddll"
        older, current = on_drive_z(self.older_setup_program), on_drive_z(self.setup_program)
        uninstaller = self.default_installation + "\\Uninstall.exe"
        runs = [("install", older, f'"{older}" /S'), ("upgrade", current, f'"{current}" /S'),
                ("uninstall", uninstaller, f'"{uninstaller}" /S')]
        for name, program, command_line in runs:
            with self.subTest(name):
                result = self.wine(OPTIONS.wine_runner, "--command-line", program, command_line)
                self.assertIn("exit code 0\n", result.stdout, result.stderr[-3000:])
                loaded = wine.loaded_libraries(result.stderr)
                self.assertIn(program.lower(), loaded)
                self.assertEqual([path for path in loaded if "\\temp\\" in path and path.endswith(".dll")], [])
        self.assertIsNone(self.registry_values(UNINSTALL_KEY))

    def test_interactive_install_loads_no_plug_in(self):
        # Run by a person, the setup program shows only pages NSIS has built in: it unpacks no
        # plug-in (a library) into the temporary directory of the account running it, where
        # that account's unelevated programs can write, and loads no library but the system's.
        self.use_display()
        self.env["WINEDEBUG"] = "-all,+loaddll"
        setup = on_drive_z(self.setup_program)
        result = self.as_a_person("--click-through", setup, f'"{setup}"', "Install", "Close")
        self.assertIn("clicked: Close\nexit code 0\n", result.stdout, result.stderr[-3000:])
        loaded = wine.loaded_libraries(result.stderr)
        self.assertIn(setup.lower(), loaded)
        system = tuple(f"c:\\windows\\{directory}\\" for directory in ("system32", "syswow64", "winsxs"))
        self.assertEqual([path for path in loaded if path.endswith(".dll") and not path.startswith(system)], [])
        self.env["WINEDEBUG"] = "-all"
        self.assert_installed(self.default_installation, VERSION, APPLICATION_FILES)
        self.assertEqual(sorted(os.listdir(os.path.join(self.start_menu_programs, "Vemora"))), ["Uninstall.lnk", "Vemora.lnk"])

    def test_uninstaller_without_its_uninstaller_changes_nothing(self):
        # Uninstall.exe cut short to the runner alone: a failure status, nothing removed.
        self.assertEqual(self.install(self.setup_program), 0)
        installation = self.default_installation
        uninstaller = installation + "\\Uninstall.exe"
        shutil.copy2(os.path.join(OPTIONS.build_tree, "installer", "uninstall_runner.exe"), self.unix_path(uninstaller))
        self.assertEqual(self.uninstall(uninstaller, f'"{uninstaller}" /S'), 2)
        self.assert_installed(installation, VERSION, APPLICATION_FILES)

    def test_silent_install_that_cannot_complete_fails(self):
        # A file where the installation needs its bin directory.
        os.makedirs(os.path.join(self.drive_c, "Blocked"))
        with open(os.path.join(self.drive_c, "Blocked", "bin"), "w") as in_the_way:
            in_the_way.write("not a directory\n")
        self.assertEqual(self.install(self.setup_program, "C:\\Blocked"), 2)
        self.assertIsNone(self.registry_values(UNINSTALL_KEY))

    def mount_drive_d(self):
        """Drive D: on a file system of its own (tmpfs), whose room a test can then shrink to
        what it holds and a little more; its mount point."""
        mount_point = tempfile.mkdtemp(prefix="drive-d-", dir=self.scratch)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m,mode=755", "tmpfs", mount_point],
                                capture_output=True, text=True)
        if result.returncode != 0:
            self.skipTest(f"cannot mount a file system for drive D: here: {result.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", mount_point])
        os.symlink(mount_point, os.path.join(self.prefix, "dosdevices", "d:"))
        return mount_point

    def installation_as_it_stands(self, installation):
        """Every file of the installation with its contents' hash, its uninstall entry, its key
        and its Start-menu shortcuts with theirs."""
        def contents(directory):
            return {name: hashlib.sha256(pathlib.Path(directory, name).read_bytes()).hexdigest()
                    for name in self.files_under(directory)}
        return (contents(self.unix_path(installation)), self.registry_values(UNINSTALL_KEY),
                self.registry_values(VENDOR_KEY + "\\Vemora"), contents(os.path.join(self.start_menu_programs, "Vemora")))

    def leave_too_little_room(self, mount_point):
        """Drive D: fills up once a little more is written to it than it holds."""
        usage = os.statvfs(mount_point)
        used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize
        subprocess.run(["mount", "-o", f"remount,size={used + 256 * 1024}", mount_point], check=True)

    def test_failed_upgrade_leaves_the_older_version_as_it_was(self):
        # Each upgrade fails, before or after it has changed anything; afterwards the older
        # version is installed as it was, runs, and uninstalls.
        too_little_room = self.leave_too_little_room

        def no_room_for_the_new_files(mount_point):
            # Room enough, but for two entries more: the new installation's directories.
            usage = os.statvfs(mount_point)
            subprocess.run(["mount", "-o", f"remount,nr_inodes={usage.f_files - usage.f_ffree + 2}", mount_point],
                           check=True)

        def file_in_the_way_of_bin(_):
            os.makedirs(os.path.join(self.drive_c, "Blocked"))
            with open(os.path.join(self.drive_c, "Blocked", "bin"), "w") as in_the_way:
                in_the_way.write("not a directory\n")

        cases = [
            # name, installed in, what goes wrong, the upgrade's /D=
            ("too little room on the drive", "D:\\Vemora", too_little_room, None),
            ("no room for the new files on the drive", "D:\\Vemora", no_room_for_the_new_files, None),
            ("into a directory where a file is in the way", self.default_installation, file_in_the_way_of_bin,
             "C:\\Blocked"),
        ]
        for name, installation, go_wrong, directory in cases:
            with self.subTest(name):
                self.use_fresh_prefix()
                mount_point = self.mount_drive_d() if installation.startswith("D:") else None
                self.assertEqual(self.install(self.older_setup_program, installation), 0)
                with open(os.path.join(self.unix_path(installation), USER_FILE), "w") as notes:
                    notes.write("mine\n")
                before = self.installation_as_it_stands(installation)
                self.assertEqual(before[0].keys(), set(APPLICATION_FILES + [OLDER_ONLY_FILE, USER_FILE]))
                go_wrong(mount_point)

                self.assertEqual(self.install(self.setup_program, directory), 2)
                self.assertEqual(self.installation_as_it_stands(installation), before)
                if directory:  # what was there stays
                    with open(os.path.join(self.unix_path(directory), "bin")) as in_the_way:
                        self.assertEqual(in_the_way.read(), "not a directory\n")
                self.assert_runs(installation)
                on_another_volume = installation.startswith("D:")
                self.assertEqual(self.uninstall(installation + "\\Uninstall.exe", before[1]["QuietUninstallString"]),
                                 RESTART_REQUIRED if on_another_volume else 0)
                self.assertIsNone(self.registry_values(UNINSTALL_KEY))

    def test_upgrade_into_another_directory_that_fails_after_its_entry(self):
        # The upgrade goes into a new directory (/D=) and fails once it has written its entry:
        # its launcher's shortcut cannot be written (a directory of its name in the way). The
        # directory made for it goes; the older version, where it was, is as it was.
        installation = self.default_installation
        self.assertEqual(self.install(self.older_setup_program), 0)
        pathlib.Path(self.unix_path(installation), USER_FILE).write_text("mine\n")
        before = self.installation_as_it_stands(installation)
        shortcut = os.path.join(self.start_menu_programs, "Vemora", "Vemora.lnk")
        os.remove(shortcut)
        os.mkdir(shortcut)
        # (Wine starts its menu builder for each shortcut written, in the setup program's
        # current directory, the new one, which it then holds: Windows has no such program.)
        self.env["WINEDLLOVERRIDES"] += ";winemenubuilder.exe=d"

        self.assertEqual(self.install(self.setup_program, "C:\\Apps\\Moved"), 2)
        contents, entry, key, _ = self.installation_as_it_stands(installation)
        self.assertEqual((contents, entry, key), before[:3])
        self.assertFalse(os.path.exists(self.unix_path("C:\\Apps\\Moved")))
        self.assert_runs(installation)

    def test_setup_that_cannot_complete_the_installation_fails(self):
        # Status 0 only when the installation is whole: its files, its uninstaller, its entry
        # and its shortcuts. Where one of them cannot be written, the status says so; the older
        # version, where there was one, is back as it was when that comes before it is gone.
        (staged,) = [path for path in glob.glob(os.path.join(self.root, "current", "_CPack_Packages", "*", "NSIS", "Vemora-*"))
                     if os.path.isdir(path)]

        def room_for_the_files_alone(mount_point):
            # Room for this version's files (beside the older version's), not for its uninstaller.
            pages = sum(-(-os.path.getsize(os.path.join(staged, name)) // 4096) * 4096
                        for name in MSI_FILES + ["installed-files.txt"])
            usage = os.statvfs(mount_point)
            used = (usage.f_blocks - usage.f_bfree) * usage.f_frsize
            subprocess.run(["mount", "-o", f"remount,size={used + pages + 4096}", mount_point], check=True)

        def directory_named_like_the_uninstaller(installation):
            os.makedirs(os.path.join(self.unix_path(installation), "Uninstall.exe"))

        def file_where_the_start_menu_folder_goes(_):
            pathlib.Path(self.start_menu_programs, "Vemora").write_text("not a folder\n")

        nothing = None
        cases = [
            # name, an older version installed first, where this one goes, what goes wrong
            ("the drive fills before the uninstaller is written", nothing, "D:\\Vemora", room_for_the_files_alone),
            ("the drive fills before the uninstaller is written, an older version installed", self.older_setup_program,
             "D:\\Vemora", room_for_the_files_alone),
            ("a directory named Uninstall.exe in the way", nothing, "C:\\Apps\\Vemora", directory_named_like_the_uninstaller),
            ("a file where the Start-menu folder goes", nothing, self.default_installation,
             file_where_the_start_menu_folder_goes),
        ]
        for name, older, installation, go_wrong in cases:
            with self.subTest(name):
                self.use_fresh_prefix()
                mount_point = self.mount_drive_d() if installation.startswith("D:") else None
                if older:
                    self.assertEqual(self.install(older, installation), 0)
                    before = self.installation_as_it_stands(installation)
                go_wrong(mount_point or installation)

                self.assertEqual(self.install(self.setup_program, installation), 2)
                if older:
                    self.assertEqual(self.installation_as_it_stands(installation), before)
                    self.assert_runs(installation)
                elif go_wrong is file_where_the_start_menu_folder_goes:
                    # Installed, but for its shortcuts: setup run again completes it.
                    self.assertFalse(os.path.isdir(os.path.join(self.start_menu_programs, "Vemora")))
                    os.remove(os.path.join(self.start_menu_programs, "Vemora"))
                    self.assertEqual(self.install(self.setup_program), 0)
                    self.assert_installed(installation, VERSION, APPLICATION_FILES)
                    self.assertEqual(sorted(os.listdir(os.path.join(self.start_menu_programs, "Vemora"))),
                                     ["Uninstall.lnk", "Vemora.lnk"])
                else:
                    self.assertIsNone(self.registry_values(UNINSTALL_KEY))
                    self.assertFalse(os.path.exists(os.path.join(self.start_menu_programs, "Vemora")))

    def test_installation_directory_is_administrators_alone(self):
        # Outside Program Files, where users may change what they create (as under C:\): the
        # installation directory, and each parent made for it, is made administrators' alone,
        # readable by users, before anything is written to it. A directory there already that
        # others may change is refused, with nothing changed: the installation directory, a
        # parent of it (others could move it away, installation and all, and put their own in
        # its place), the installed version's (its uninstaller runs, and the user's files are
        # taken back, from there), a link to elsewhere (a junction). Wine keeps no access control lists: it turns one into the
        # file's Unix permissions and shows those as one, where Everyone stands for the others.
        # A directory that is everyone's is one with the permissions 777; of the list the
        # setup helper gives a directory, wine keeps nothing for Everyone (a directory made as
        # its parent has it is readable by Everyone).
        everyones, make_open_to_all = self.everyones, self.make_open_to_all

        make_open_to_all("C:\\Open")
        self.assertEqual(everyones("C:\\Open"), ["0x1301ff"])  # read, write, execute and delete
        self.assertEqual(everyones("C:\\"), ["0x1200a9"])  # read and execute
        installation = "C:\\Apps\\Vemora"
        self.assertEqual(self.install(self.setup_program, installation), 0)
        self.assert_installed(installation, VERSION, APPLICATION_FILES)
        self.assertEqual(everyones("C:\\Apps"), [])
        self.assertEqual(everyones(installation), [])
        # The helper came and went: nothing of it is left in Program Files (the 32-bit one on
        # 64-bit Windows, as the setup program is a 32-bit program).
        self.assertEqual(glob.glob(os.path.join(self.drive_c, "Program Files*", "ns*.tmp")), [])
        self.assert_runs(installation)

        def make_link_to_elsewhere(windows_path):
            # (Wine shows a symbolic link as a reparse point, as Windows shows a junction.)
            elsewhere = tempfile.mkdtemp(prefix="elsewhere-", dir=self.scratch)
            os.chmod(elsewhere, 0o755)
            os.symlink(elsewhere, self.unix_path(windows_path))

        nothing = None
        for name, older_version_in, make, open_directory, directory in (
                ("the directory, nothing installed", nothing, make_open_to_all, "C:\\Open", "C:\\Open"),
                ("the directory, an older version installed", self.default_installation, make_open_to_all, "C:\\Open",
                 "C:\\Open"),
                ("a parent of it", nothing, make_open_to_all, "C:\\Open", "C:\\Open\\Vemora"),
                ("a bin in it", nothing, make_open_to_all, "C:\\Open\\bin", "C:\\Open"),
                ("the installed version's", "C:\\Vemora", make_open_to_all, "C:\\Vemora", None),
                ("a parent that is a link to elsewhere", nothing, make_link_to_elsewhere, "C:\\Linked",
                 "C:\\Linked\\Vemora")):
            with self.subTest(name):
                self.use_fresh_prefix()
                if older_version_in:
                    self.assertEqual(self.install(self.older_setup_program, older_version_in), 0)
                make(open_directory)
                before = os.listdir(self.unix_path(open_directory))
                if older_version_in:
                    installed_before = self.installation_as_it_stands(older_version_in)
                self.assertEqual(self.install(self.setup_program, directory), EXIT_DIRECTORY_OPEN_TO_OTHERS)
                self.assertEqual(os.listdir(self.unix_path(open_directory)), before)
                if older_version_in:
                    self.assertEqual(self.installation_as_it_stands(older_version_in), installed_before)
                else:
                    self.assertIsNone(self.registry_values(UNINSTALL_KEY))

    def test_upgrade_removes_the_older_version_by_its_list(self):
        # The older version's files go by the list it installed (installed-files.txt), not by
        # its uninstaller, which is not run: here one that fails when run (the test's runner).
        # An installation from before there was a list is taken to have this version's files:
        # those go, and what else is there stays, as the user's files do.
        installation = self.default_installation

        def uninstaller_that_fails():
            shutil.copy2(OPTIONS.wine_runner, os.path.join(self.unix_path(installation), "Uninstall.exe"))

        def no_list():
            os.remove(os.path.join(self.unix_path(installation), "installed-files.txt"))

        for name, change, kept in (("its uninstaller fails when run", uninstaller_that_fails, []),
                                   ("an installation from before there was a list", no_list, [OLDER_ONLY_FILE])):
            with self.subTest(name):
                self.use_fresh_prefix()
                self.assertEqual(self.install(self.older_setup_program), 0)
                pathlib.Path(self.unix_path(installation), USER_FILE).write_text("mine\n")
                change()

                self.assertEqual(self.install(self.setup_program), 0)
                self.assert_installed(installation, VERSION, APPLICATION_FILES + [USER_FILE] + kept)
                self.assert_runs(installation)

    def test_upgrade_never_frees_the_installations_name(self):
        # Another user, watching for the installation's name, makes a directory of it the
        # moment it is free: it never is. The upgrade sets the older version aside inside it.
        installation = self.default_installation
        self.assertEqual(self.install(self.older_setup_program), 0)
        watched = self.unix_path(installation)
        taken, done = [], threading.Event()

        def take_the_name():
            while not done.is_set():
                try:
                    os.mkdir(watched)
                    taken.append(watched)
                except FileExistsError:
                    pass

        watcher = threading.Thread(target=take_the_name)
        watcher.start()
        try:
            status = self.install(self.setup_program)
        finally:
            done.set()
            watcher.join()
        self.assertEqual(taken, [])
        self.assertEqual(status, 0)
        self.assert_installed(installation, VERSION, APPLICATION_FILES)

    def test_upgrade_with_a_file_held_sharing_writes_leaves_the_older_version_as_it_was(self):
        # Held open sharing reading and writing, not deletion, as a program that reads the
        # module might: the in-use check (opening it for writing) passes, the file cannot be
        # set aside. Nothing else moves; once it is free, the upgrade completes.
        installation = self.default_installation
        self.assertEqual(self.install(self.older_setup_program), 0)
        pathlib.Path(self.unix_path(installation), USER_FILE).write_text("mine\n")
        before = self.installation_as_it_stands(installation)
        release = self.hold(installation + "\\bin\\ui_main.dll", sharing_writes=True)
        self.assertEqual(self.install(self.setup_program, wait_for_all=False), 2)
        self.assertEqual(self.installation_as_it_stands(installation), before)
        release()
        self.assertEqual(self.install(self.setup_program), 0)
        self.assert_installed(installation, VERSION, APPLICATION_FILES + [USER_FILE])

    def older_version_and_a_file_in_the_way_of_bin(self):
        """The older version installed where it goes by default, with a file of the user's, and
        C:\\Blocked with a file where an installation there needs its bin directory, for a
        person's upgrade on a display of the test's own; the installation as it stands, and the
        setup program as the runner names it."""
        installation = self.default_installation
        self.assertEqual(self.install(self.older_setup_program), 0)
        pathlib.Path(self.unix_path(installation), USER_FILE).write_text("mine\n")
        before = self.installation_as_it_stands(installation)
        os.makedirs(os.path.join(self.drive_c, "Blocked"))
        pathlib.Path(self.drive_c, "Blocked", "bin").write_text("not a directory\n")
        self.use_display()
        return before, on_drive_z(self.setup_program)

    def test_abort_on_the_file_error_dialog_puts_the_older_version_back(self):
        # An upgrade run by a person into a directory where a file is in the way of bin: NSIS
        # asks what to do about the file it cannot write, and the person clicks Abort, then
        # Cancel. (Its pages: the directory, then the installation.) The older version is back where it was, as it was.
        installation = self.default_installation
        before, program = self.older_version_and_a_file_in_the_way_of_bin()
        result = self.as_a_person("--click-through", program, f'"{program}" /D=C:\\Blocked', "OK", "Install", "Abort", "Cancel")
        self.assertIn("clicked: Cancel\nexit code 2\n", result.stdout, result.stderr)
        self.assertEqual(self.installation_as_it_stands(installation), before)
        self.assert_runs(installation)

    def test_setup_ended_half_way_then_run_again(self):
        # An upgrade run by a person into another directory, where a file is in the way of bin,
        # is ended (every program of the prefix, as when the machine goes down) while NSIS asks
        # what to do about the file it cannot write: the older version's files are set aside.
        # Setup run again puts them back first, then upgrades where the older version is.
        installation = self.default_installation
        before, program = self.older_version_and_a_file_in_the_way_of_bin()
        command = [WINE, OPTIONS.wine_runner, "--click-through", program, f'"{program}" /D=C:\\Blocked', "OK", "Install",
                   "--until", "Abort"]
        for attempt in (1, 2):
            errors = tempfile.TemporaryFile("w+")
            self.addCleanup(errors.close)
            upgrade = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=errors, text=True)
            self.addCleanup(upgrade.stdout.close)
            self.addCleanup(lambda upgrade=upgrade: upgrade.poll() is not None or upgrade.kill())
            # NSIS asks what to do about the file it cannot write: the upgrade has begun.
            output = ""
            for line in upgrade.stdout:
                output += line
                if line == "showing: Abort\n":
                    break
            if output.endswith("showing: Abort\n"):
                break
            upgrade.wait(timeout=60)
            errors.seek(0)
            self.assertTrue(attempt == 1 and wine_failed_the_program(errors.read()),
                            f"the upgrade did not begin: {output}")
        self.assertTrue(os.path.isfile(os.path.join(self.unix_path(installation), ".upgrade", "new-files.txt")))
        wine.stop_server(self.env)  # every program of the prefix ended, and its server gone
        upgrade.wait(timeout=60)
        self.assertNotEqual(self.files_under(self.unix_path(installation)), sorted(before[0]))

        self.assertEqual(self.install(self.setup_program), 0)
        self.assert_installed(installation, VERSION, APPLICATION_FILES + [USER_FILE])
        self.assertEqual(self.files_under(self.unix_path("C:\\Blocked")), ["bin"])
        self.assert_runs(installation)

    def test_upgrade_over_a_users_directory_where_it_ships_a_file(self):
        # A newer version ships a file where the user has put a directory: the upgrade fails,
        # and the installed version and the user's directory, with what is in it, stay as they were.
        newer_version = VERSION[:VERSION.rindex(".") + 1] + str(int(VERSION.rsplit(".", 1)[1]) + 1)
        newer_files = os.path.join(self.scratch, "newer-files")
        os.makedirs(newer_files, exist_ok=True)
        pathlib.Path(newer_files, "shipped-only-later.txt").write_text("only in the newer version\n")
        newer = package(tempfile.mkdtemp(prefix="newer-", dir=self.scratch) + "/package",
                        f'set(CPACK_PACKAGE_VERSION "{newer_version}")\n'
                        f'set(CPACK_INSTALLED_DIRECTORIES "{newer_files};.")\n')
        installation = self.default_installation
        self.assertEqual(self.install(self.setup_program), 0)
        users_directory = os.path.join(self.unix_path(installation), "shipped-only-later.txt")
        os.mkdir(users_directory)
        pathlib.Path(users_directory, USER_FILE).write_text("mine\n")
        before = self.installation_as_it_stands(installation)

        self.assertEqual(self.install(newer), 2)
        self.assertEqual(self.installation_as_it_stands(installation), before)

    def test_other_architectures_installation_is_left_alone(self):
        # One architecture per machine: where the other's build is installed, by its setup
        # program or its Windows Installer package, nothing is installed.
        def nothing_installed():
            self.assertEqual(self.install(self.setup_program), OTHER_ARCHITECTURE_INSTALLED)
            self.assertIsNone(self.registry_values(UNINSTALL_KEY))
            self.assertFalse(os.path.exists(self.unix_path(self.default_installation)))

        self.check_over_the_other_architecture(nothing_installed)


class WindowsInstallerPackageTest(InstallerTestCase):
    """The Windows Installer package, under wine's msiexec, with exact command lines."""

    generator = "External"
    MSIEXEC = "C:\\windows\\system32\\msiexec.exe"

    def msiexec(self, arguments):
        """Runs msiexec with these arguments, as typed; returns its whole exit status."""
        return self.run_command_line(self.MSIEXEC, "msiexec " + arguments)

    def install(self, package, directory=None, extra=""):
        command = f'/i "{on_drive_z(package)}" /qn' + (f' INSTALLDIR="{directory}"' if directory else "") + extra
        return self.msiexec(command)

    def package_property(self, package, name):
        result = subprocess.run(["msiinfo", "export", package, "Property"], capture_output=True, text=True, check=True)
        values = dict(line.split("\t", 1) for line in result.stdout.splitlines()[3:])
        return values.get(name)

    def uninstall_entry(self, package, view=None):
        return self.registry_values(UNINSTALL_KEY.rsplit("\\", 1)[0] + "\\" + self.package_property(package, "ProductCode"), view)

    def assert_installed(self, package, installation, version, files):
        self.assertEqual(self.files_under(self.unix_path(installation)), sorted(files))
        entry = self.uninstall_entry(package)
        self.assertIsNotNone(entry, "no uninstall entry")
        self.assertEqual(entry["DisplayVersion"], version)
        self.assertEqual(entry["DisplayName"], "Vemora")
        self.assertEqual(entry["Publisher"], "Vemora Software Co., Ltd.")
        self.assertEqual(entry["InstallLocation"].rstrip("\\"), self.as_printed(installation))
        self.assertEqual(int(entry["NoModify"], 16), 1)
        self.assertIsNone(self.uninstall_entry(package, self.other_view))
        self.assertIsNone(self.registry_values(UNINSTALL_KEY), "an entry of the setup program's")
        return entry

    def component_codes(self, package):
        result = subprocess.run(["msiinfo", "export", package, "Component"], capture_output=True, text=True, check=True)
        return {line.split("\t")[1] for line in result.stdout.splitlines()[3:]}

    def start_menu_shortcuts(self):
        return [name for name in self.files_under(self.drive_c) if "Start Menu" in name and name.endswith("Vemora.lnk")]

    def test_package_tables(self):
        package = self.setup_program
        self.assertEqual(self.package_property(package, "ALLUSERS"), "1")
        self.assertEqual(self.package_property(package, "ProductVersion"), VERSION)
        self.assertEqual(self.package_property(package, "Manufacturer"), "Vemora Software Co., Ltd.")
        self.assertEqual(self.package_property(package, "ARPNOMODIFY"), "1")
        self.assertEqual(self.package_property(package, "ARPPRODUCTICON"), "application.ico")
        upgrade_code = self.package_property(package, "UpgradeCode")
        self.assertEqual(upgrade_code, self.package_property(self.older_setup_program, "UpgradeCode"))
        self.assertNotEqual(self.package_property(package, "ProductCode"), self.package_property(self.older_setup_program, "ProductCode"))
        result = subprocess.run(["msiinfo", "export", package, "Upgrade"], capture_output=True, text=True, check=True)
        rows = [line.split("\t") for line in result.stdout.splitlines()[3:]]
        self.assertEqual([(row[0], row[1], row[6]) for row in rows], [(upgrade_code, "0.0.0", "REPLACEDPRODUCTS")])
        summary = subprocess.run(["msiinfo", "suminfo", package], capture_output=True, text=True, check=True).stdout
        self.assertIn("Template: " + ("x64;1033" if OPTIONS.machine == "amd64" else "Intel;1033"), summary)
        # INSTALLDIR passes from the user's side to the installing service; the launcher is a
        # versioned file, of the release's version.
        self.assertIn("INSTALLDIR", self.package_property(package, "SecureCustomProperties").split(";"))
        files = subprocess.run(["msiinfo", "export", package, "File"], capture_output=True, text=True, check=True)
        versions = {row[2]: row[4] for row in (line.split("\t") for line in files.stdout.splitlines()[3:])}
        self.assertEqual(versions["Vemora.exe"], VERSION)
        # The installation directory, administrators' alone wherever it is, before files go in.
        folders = subprocess.run(["msiinfo", "export", package, "CreateFolder"], capture_output=True, text=True, check=True)
        self.assertIn(["INSTALLDIR", "InstallDirectoryRecord"], [line.split("\t") for line in folders.stdout.splitlines()[3:]])
        locks = subprocess.run(["msiinfo", "export", package, "MsiLockPermissionsEx"], capture_output=True, text=True, check=True)
        # (Windows Installer reads the table's columns by these names.)
        self.assertEqual(locks.stdout.splitlines()[0].split("\t"),
                         ["MsiLockPermissionsEx", "LockObject", "Table", "SDDLText", "Condition"])
        self.assertEqual([line.split("\t") for line in locks.stdout.splitlines()[3:]],
                         [["InstallationDirectory", "INSTALLDIR", "CreateFolder", ADMINISTRATORS_ALONE, ""]])

    def test_messages_in_chinese_and_english(self):
        # A package has one text for every language: each message says it in Chinese, then in
        # English, in a code page that holds both.
        package = self.setup_program
        codepage = subprocess.run(["msiinfo", "export", package, "_ForceCodepage"], capture_output=True, text=True, check=True)
        self.assertEqual(codepage.stdout.strip("\0").split(), ["936", "_ForceCodepage"])
        table = subprocess.run(["msiinfo", "export", package, "LaunchCondition"], capture_output=True, text=True, check=True)
        other_bits = 32 if OPTIONS.machine == "amd64" else 64
        expected = {
            "NOT INSTALLEDVERSION1 ": [f"已安装更新版本的 Vemora。此安装包（{VERSION}）不会更改它。",
                                       f"A newer version of Vemora is installed. This package, {VERSION}, leaves it as it is."],
            "NOT SETUPPROGRAMINSTALLED": [
                "Vemora 是由其安装程序安装的。请先将其卸载（“应用和功能”，或以 /S 运行其卸载程序），然后再安装此安装包。",
                "Vemora is installed by its setup program. Uninstall it first (Apps and Features, or its uninstaller with /S), "
                "then install this package."],
            "NOT VersionNT64 ": [f"已安装 Vemora 的 {other_bits} 位版本。请先将其卸载，然后再安装此安装包。",
                                 f"The {other_bits}-bit build of Vemora is installed. Uninstall it first, then install this package."],
        }
        # Rows of "condition<TAB>message", the message's paragraphs on lines of their own.
        rows = re.split(r"\r?\n(?=Installed OR )", table.stdout.split("\n", 3)[3].strip())
        messages = {condition: [line.strip() for line in message.splitlines() if line.strip()]
                    for condition, message in (row.split("\t", 1) for row in rows)}
        self.assertEqual(len(messages), len(expected))
        for condition_part, paragraphs in expected.items():
            (message,) = [message for condition, message in messages.items() if condition_part in condition]
            self.assertEqual(message, paragraphs)

    def test_component_codes(self):
        # A component keeps its code from version to version; the other architecture's
        # package (made here from this tree) shares none.
        codes = self.component_codes(self.setup_program)
        self.assertLessEqual(codes, self.component_codes(self.older_setup_program))
        other_architecture = "x86" if OPTIONS.machine == "amd64" else "x64"
        other = package(os.path.join(self.scratch, "other-architecture"), generator=self.generator,
                        settings=f"set(CPACK_VEMORA_MSI_ARCHITECTURE {other_architecture})\n")
        self.assertEqual(codes & self.component_codes(other), set())

    def test_the_same_source_gives_the_same_package(self):
        again = package(os.path.join(self.scratch, "again"), generator=self.generator)
        with open(self.setup_program, "rb") as first, open(again, "rb") as second:
            self.assertTrue(first.read() == second.read(), "two packages of the same tree differ")

    def test_install_run_and_uninstall(self):
        before = set(self.files_under(self.drive_c))
        self.assertEqual(self.install(self.setup_program), 0)
        installation = self.default_installation
        self.assert_installed(self.setup_program, installation, VERSION, MSI_FILES)
        self.assertEqual(len(self.start_menu_shortcuts()), 1)
        result = self.wine(installation + "\\Vemora.exe", "first argument", "second")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"plug-in path: {installation}\\bin\n", result.stdout.replace("\r\n", "\n"))

        with open(os.path.join(self.unix_path(installation), USER_FILE), "w") as notes:
            notes.write("mine\n")
        product_code = self.package_property(self.setup_program, "ProductCode")
        self.assertEqual(self.msiexec(f"/x {product_code} /qn"), 0)
        self.assertEqual(self.files_under(self.unix_path(installation)), [USER_FILE])
        self.assertIsNone(self.uninstall_entry(self.setup_program))
        self.assertIsNone(self.registry_values(INSTALLER_PACKAGE_KEY))
        self.assertEqual(self.start_menu_shortcuts(), [])
        # Windows Installer's own caches and logs stay, and so do the INF caches (*.pnf) that
        # wine's device set-up writes when a session starts.
        left_behind = {name for name in set(self.files_under(self.drive_c)) - before
                       if not name.startswith((os.path.join("windows", "Installer"), os.path.join("windows", "temp")))
                       and "Temp" not in name.split(os.sep)
                       and not (name.startswith(os.path.join("windows", "inf", "")) and name.endswith(".pnf"))}
        self.assertEqual(left_behind, {os.path.join(self.program_files, "Vemora", USER_FILE)})

    def test_package_over_an_installed_version(self):
        older, current = self.older_setup_program, self.setup_program
        chosen = "C:\\Apps\\Vemora 应用 x"
        reinstall = " REINSTALL=ALL REINSTALLMODE=amus"
        scenarios = [
            # name, installed first (package, INSTALLDIR), then run (package, INSTALLDIR,
            # more properties), its exit status, and the package installed afterwards
            ("upgrade", older, None, current, None, "", 0, current),
            ("upgrade in a chosen directory", older, chosen, current, chosen, "", 0, current),
            ("upgrade without INSTALLDIR goes where installed", older, chosen, current, None, "", 0, current),
            ("repair", current, None, current, None, reinstall, 0, current),
            ("repair in a chosen directory", current, chosen, current, None, reinstall, 0, current),
            ("downgrade refused", current, None, older, None, "", INSTALL_FAILURE, current),
            ("downgrade refused in a chosen directory", current, chosen, older, chosen, "", INSTALL_FAILURE, current),
        ]
        for name, first, first_directory, then, then_directory, extra, status, installed in scenarios:
            with self.subTest(name):
                self.use_fresh_prefix()
                installation = first_directory or self.default_installation
                self.assertEqual(self.install(first, first_directory), 0)
                self.assert_installed(first, installation, OLDER_VERSION if first == older else VERSION,
                                      MSI_FILES + ([OLDER_ONLY_FILE] if first == older else []))
                with open(os.path.join(self.unix_path(installation), USER_FILE), "w") as notes:
                    notes.write("mine\n")
                if first == then:  # a repair puts back what is missing
                    os.remove(os.path.join(self.unix_path(installation), "bin", "ui_main.dll"))

                self.assertEqual(self.install(then, then_directory, extra), status)
                self.assert_installed(installed, installation, VERSION, MSI_FILES + [USER_FILE])
                if installed != first:
                    self.assertIsNone(self.uninstall_entry(first), "the replaced version's entry stays")

    def test_installation_directory_outside_program_files(self):
        # INSTALLDIR where users may change what they create (as under C:\): before anything
        # goes in, the package runs the setup helper with the system's rights (a deferred
        # custom action), which makes the directory and the parents the package would make
        # administrators' alone, and refuses a directory there already that others may change,
        # or a bin in it that they may: nothing installed. (Windows reports 1603 for a
        # custom action that fails; wine's msiexec 1627.)
        installation = "C:\\Apps\\Vemora"
        self.assertEqual(self.install(self.setup_program, installation), 0)
        self.assert_installed(self.setup_program, installation, VERSION, MSI_FILES)
        for directory in ("C:\\Apps", installation):
            self.assertEqual(self.everyones(directory), [], directory)
        self.assert_runs(installation)

        for name, open_directory in (("the directory", "C:\\Open"), ("a bin in it", "C:\\Open\\bin")):
            with self.subTest(name):
                self.use_fresh_prefix()
                self.make_open_to_all(open_directory)
                before = self.files_under(self.unix_path("C:\\Open"))
                self.assertIn(self.install(self.setup_program, "C:\\Open"), (INSTALL_FAILURE, FUNCTION_FAILED))
                self.assertIsNone(self.uninstall_entry(self.setup_program))
                self.assertEqual(self.files_under(self.unix_path("C:\\Open")), before)

    def test_upgrade_into_the_directory_given_on_the_command_line(self):
        # The directory remembered for the installed version serves only when none is given.
        chosen = "C:\\Apps\\Vemora elsewhere"
        self.assertEqual(self.install(self.older_setup_program), 0)
        self.assertEqual(self.install(self.setup_program, chosen), 0)
        self.assert_installed(self.setup_program, chosen, VERSION, MSI_FILES)
        self.assertFalse(os.path.exists(os.path.join(self.unix_path(self.default_installation), "Vemora.exe")))
        self.assertIsNone(self.uninstall_entry(self.older_setup_program))

    def test_installations_of_the_other_installer_are_left_alone(self):
        # The setup program's installation, then this package: refused, nothing changed.
        nsis = package(os.path.join(self.scratch, "setup-program"))
        setup = on_drive_z(nsis)
        self.assertEqual(self.run_command_line(setup, f'"{setup}" /S'), 0)
        entry = self.registry_values(UNINSTALL_KEY)
        self.assertEqual(self.install(self.setup_program), INSTALL_FAILURE)
        self.assertEqual(self.registry_values(UNINSTALL_KEY), entry)
        self.assertIsNone(self.uninstall_entry(self.setup_program))

        # This package's installation, then the setup program: refused, nothing changed.
        self.use_fresh_prefix()
        self.assertEqual(self.install(self.setup_program), 0)
        self.assertEqual(self.run_command_line(setup, f'"{setup}" /S'), 2)
        self.assert_installed(self.setup_program, self.default_installation, VERSION, MSI_FILES)

    def test_other_architectures_installation_is_left_alone(self):
        # One architecture per machine: where the other's build is installed, by its setup
        # program or its Windows Installer package, nothing is installed.
        def nothing_installed():
            self.assertEqual(self.install(self.setup_program), INSTALL_FAILURE)
            self.assertIsNone(self.uninstall_entry(self.setup_program))
            self.assertFalse(os.path.exists(self.unix_path(self.default_installation)))

        self.check_over_the_other_architecture(nothing_installed)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--machine", choices=["i386", "amd64"], required=True)
    parser.add_argument("--wine-runner", required=True)
    parser.add_argument("--version", required=True, help="the build's version")
    parser.add_argument("--planted-library", required=True, help="a library that leaves <its path>.loaded when loaded")
    parser.add_argument("--wine-prefix", required=True, help="a new wine prefix, which each test's is a copy of")
    prepared_tests.add_options(parser)
    OPTIONS, unittest_arguments = parser.parse_known_args()
    global VERSION, OLDER_VERSION
    VERSION, OLDER_VERSION = OPTIONS.version, older_version(OPTIONS.version)
    prepared_tests.main(OPTIONS, unittest_arguments, {test_class.__name__: test_class for test_class in
                                                      (SetupProgramTest, WindowsInstallerPackageTest)})


if __name__ == "__main__":
    main()
