"""The Windows setup program, run as an administrator deploying it would: a silent install
into a fresh wine prefix, the installed application started from there, its entry under
Apps and Features read back, and a silent uninstall that leaves nothing of ours behind
but a file the user added.

    installer_test.py --cpack CPACK --build-tree DIR --machine i386|amd64
"""

import argparse
import glob
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import pefile

OPTIONS = None  # set in main()
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vemora"
VENDOR_KEY = r"HKLM\Software\Vemora Software Co., Ltd."
RT_MANIFEST = 24


class InstallerTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vemora-installer-test-")
        self.addCleanup(shutil.rmtree, self.root)
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.root, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL="C.UTF-8")
        self.addCleanup(subprocess.run, [WINESERVER, "-k"], env=self.env)

    def wine(self, *command, timeout=900):
        """Runs a command under wine and waits until every process it started has ended."""
        result = subprocess.run([WINE, *command], env=self.env, capture_output=True, text=True, timeout=timeout)
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=timeout)
        return result

    def registry_values(self, key):
        """The values of a key in the 32-bit view, where the setup program writes; None when
        the key does not exist."""
        result = self.wine("reg", "query", key, "/reg:32")
        if result.returncode != 0:
            return None
        values = {}
        for line in result.stdout.splitlines():
            fields = line.strip().split(None, 2)
            if len(fields) >= 2 and fields[1].startswith("REG_"):
                values[fields[0]] = fields[2] if len(fields) == 3 else ""
        return values

    def files_under(self, directory):
        return sorted(os.path.relpath(os.path.join(parent, name), directory)
                      for parent, _, names in os.walk(directory) for name in names)

    def test_silent_install_run_and_uninstall(self):
        result = subprocess.run([OPTIONS.cpack, "-G", "NSIS", "--config", os.path.join(OPTIONS.build_tree, "CPackConfig.cmake"),
                                 "-B", os.path.join(self.root, "package")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        (setup,) = glob.glob(os.path.join(self.root, "package", "Vemora-1.0.0.1-windows-*.exe"))

        # The setup program asks for administrator rights itself.
        image = pefile.PE(setup)
        manifests = [entry for entry in image.DIRECTORY_ENTRY_RESOURCE.entries if entry.id == RT_MANIFEST]
        data = manifests[0].directory.entries[0].directory.entries[0].data.struct
        manifest = ElementTree.fromstring(image.get_data(data.OffsetToData, data.Size))
        levels = [element.get("level") for element in manifest.iter() if element.tag.endswith("requestedExecutionLevel")]
        self.assertEqual(levels, ["requireAdministrator"])

        self.wine("wineboot", "-i")
        drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
        before = set(self.files_under(drive_c))

        result = self.wine(setup, "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        program_files = "Program Files" if OPTIONS.machine == "amd64" else "Program Files (x86)"
        installation = os.path.join(drive_c, program_files, "Vemora")
        self.assertEqual(self.files_under(installation), ["Uninstall.exe", "Vemora.exe", os.path.join("bin", "ui_main.dll")])
        start_menu = os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "Vemora")
        self.assertEqual(sorted(os.listdir(start_menu)), ["Uninstall.lnk", "Vemora.lnk"])
        windows_installation = f"C:\\{program_files}\\Vemora"
        entry = self.registry_values(UNINSTALL_KEY)
        self.assertEqual(entry["DisplayName"], "Vemora")
        self.assertEqual(entry["Publisher"], "Vemora Software Co., Ltd.")
        self.assertEqual(entry["DisplayVersion"], "1.0.0.1")
        self.assertEqual(entry["DisplayIcon"], windows_installation + "\\Vemora.exe")
        self.assertEqual(entry["UninstallString"], f'"{windows_installation}\\Uninstall.exe"')

        # The installed launcher runs the sample module from where it was installed.
        result = self.wine(windows_installation + "\\Vemora.exe", "first argument", "second")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"plug-in path: {windows_installation}\\bin\n", result.stdout)
        self.assertTrue(result.stdout.rstrip().endswith("[1] first argument\n    [2] second"), result.stdout)

        # The user's own file under the installation directory outlives the uninstall.
        with open(os.path.join(installation, "notes.txt"), "w") as notes:
            notes.write("mine\n")
        result = self.wine(windows_installation + "\\Uninstall.exe", "/S")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.files_under(installation), ["notes.txt"])
        self.assertFalse(os.path.exists(start_menu))
        self.assertIsNone(self.registry_values(UNINSTALL_KEY))
        self.assertIsNone(self.registry_values(VENDOR_KEY))
        # The uninstaller runs from a copy of itself in the temporary directory, which
        # Windows deletes at the next restart.
        temporary = (os.path.join("windows", "temp"), os.path.join("users", pwd.getpwuid(os.getuid()).pw_name, "Temp"))
        left_behind = {name for name in set(self.files_under(drive_c)) - before if not name.startswith(temporary)}
        self.assertEqual(left_behind, {os.path.join(program_files, "Vemora", "notes.txt")})


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--machine", choices=["i386", "amd64"], required=True)
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
