"""Signed builds, as a maker with a certificate makes them: a throw-away CA and code-signing
certificate made here, a build tree configured with it, and every Windows file we ship
verified against that CA and pinned to that certificate: the launcher and the sample module
in the build tree, the files in the ZIP, the setup program, the uninstaller that a silent
install writes, and a module built with the installed module kit. The signed launcher
still passes the image tests and runs the sample module; two signed build trees give the
same files; a wrong password, an unreadable file or a certificate not made for code
signing stops the build, and no package is made.

    signing_test.py --cmake CMAKE --cpack CPACK --source DIR --toolchain-file FILE
                    --machine i386|amd64 --image-test FILE [--build-machine-path DIR]...
"""

import argparse
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

OPTIONS = None  # set in main()
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
PASSWORD = "throw-away password"


def run(command, env=None, cwd=None):
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)


def make_certificates(directory):
    """Makes in directory a CA (ca.crt), a code-signing certificate and a TLS server
    certificate it issued (code-signing.crt, tls-server.crt), each leaf with its key in a
    PKCS#12 file (code-signing.p12, tls-server.p12)."""
    def openssl(*arguments):
        result = run(["openssl", *arguments], cwd=directory)
        if result.returncode != 0:
            raise AssertionError(result.stderr)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "30",
            "-subj", "/CN=Vemora Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "leaf.key", "-out", "leaf.csr",
            "-subj", "/CN=Vemora Software Co., Ltd./O=Vemora Software Co., Ltd.")
    for name, usage in (("code-signing", "codeSigning"), ("tls-server", "serverAuth")):
        with open(os.path.join(directory, name + ".ext"), "w") as extensions:
            extensions.write(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage={usage}\n")
        openssl("x509", "-req", "-in", "leaf.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "30", "-extfile", name + ".ext", "-out", name + ".crt")
        openssl("pkcs12", "-export", "-inkey", "leaf.key", "-in", name + ".crt", "-certfile", "ca.crt",
                "-out", name + ".p12", "-passout", "pass:" + PASSWORD)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="vemora-signing-test-")
        cls.certificates = os.path.join(cls.root, "certificates")
        os.mkdir(cls.certificates)
        make_certificates(cls.certificates)
        der = subprocess.run(["openssl", "x509", "-in", os.path.join(cls.certificates, "code-signing.crt"), "-outform", "DER"],
                             capture_output=True, check=True).stdout
        cls.leaf_hash = hashlib.sha256(der).hexdigest()
        cls.signed_tree = os.path.join(cls.root, "signed")
        cls.configure_output = cls.build(cls.signed_tree, "code-signing.p12")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    @classmethod
    def build(cls, tree, pkcs12, password=PASSWORD, targets=("Vemora", "sample_ui_module")):
        """Configures and builds a signed tree; returns what configuring printed."""
        env = dict(os.environ, VEMORA_SIGNING_PASSWORD=password)
        configure = run([OPTIONS.cmake, "-S", OPTIONS.source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                         f"-DCMAKE_TOOLCHAIN_FILE={OPTIONS.toolchain_file}", "-DBUILD_TESTING=OFF",
                         f"-DVEMORA_SIGNING_PKCS12={os.path.join(cls.certificates, pkcs12)}"], env=env)
        if configure.returncode != 0:
            raise AssertionError(configure.stdout + configure.stderr)
        result = run([OPTIONS.cmake, "--build", tree, "--target", *targets], env=env)
        if result.returncode != 0:
            raise AssertionError(result.stdout + result.stderr)
        return configure.stdout

    def cpack(self, output, password=PASSWORD):
        env = dict(os.environ, VEMORA_SIGNING_PASSWORD=password)
        return run([OPTIONS.cpack, "-G", "NSIS;ZIP", "--config", os.path.join(self.signed_tree, "CPackConfig.cmake"),
                    "-B", output], env=env)

    def verify(self, file):
        return run(["osslsigncode", "verify", "-CAfile", os.path.join(self.certificates, "ca.crt"),
                    "-require-leaf-hash", "sha256:" + self.leaf_hash, "-in", file])

    def wine(self, prefix, *command):
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        result = subprocess.run([WINE, *command], env=env, capture_output=True, text=True, timeout=600)
        subprocess.run([WINESERVER, "-w"], env=env, timeout=600)
        return result

    def module_from_the_installed_kit(self):
        kit = os.path.join(self.root, "kit")
        result = run([OPTIONS.cmake, "--install", self.signed_tree, "--component", "module-kit", "--prefix", kit])
        self.assertEqual(result.returncode, 0, result.stderr)
        build = os.path.join(self.root, "kit-module")
        env = dict(os.environ, VEMORA_SIGNING_PASSWORD=PASSWORD)
        for command in (
            ["-S", os.path.join(OPTIONS.source, "sample-module"), "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             f"-DCMAKE_TOOLCHAIN_FILE={OPTIONS.toolchain_file}",
             f"-DVemoraModule_DIR={os.path.join(kit, 'lib', 'cmake', 'VemoraModule')}",
             f"-DVEMORA_SIGNING_PKCS12={os.path.join(self.certificates, 'code-signing.p12')}"],
            ["--build", build],
        ):
            result = run([OPTIONS.cmake, *command], env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return os.path.join(build, "ui_main.dll")

    def test_every_shipped_file_is_signed(self):
        self.assertIn("Signing: on", self.configure_output)
        packages = os.path.join(self.root, "packages")
        result = self.cpack(packages)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        (setup,) = glob.glob(os.path.join(packages, "Vemora-*.exe"))
        (archive,) = glob.glob(os.path.join(packages, "Vemora-*.zip"))
        unpacked = os.path.join(self.root, "unpacked")
        with zipfile.ZipFile(archive) as package:
            package.extractall(unpacked)
        (top,) = os.listdir(unpacked)

        # A silent install writes the uninstaller, signed as NSIS makes it.
        prefix = os.path.join(self.root, "prefix")
        self.wine(prefix, "wineboot", "-i")
        result = self.wine(prefix, setup, "/S", r"/D=C:\Vemora")
        self.assertEqual(result.returncode, 0, result.stderr)
        installation = os.path.join(prefix, "drive_c", "Vemora")

        files = {
            "launcher in the build tree": os.path.join(self.signed_tree, "app", "Vemora.exe"),
            "sample module in the build tree": os.path.join(self.signed_tree, "app", "bin", "ui_main.dll"),
            "launcher in the ZIP": os.path.join(unpacked, top, "Vemora.exe"),
            "sample module in the ZIP": os.path.join(unpacked, top, "bin", "ui_main.dll"),
            "setup program": setup,
            "installed launcher": os.path.join(installation, "Vemora.exe"),
            "uninstaller": os.path.join(installation, "Uninstall.exe"),
            "module built with the installed kit": self.module_from_the_installed_kit(),
        }
        for name, file in files.items():
            with self.subTest(name):
                result = self.verify(file)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                tampered = os.path.join(self.root, "tampered")
                shutil.copy2(file, tampered)
                with open(tampered, "r+b") as image:
                    image.seek(os.path.getsize(tampered) // 3)
                    byte = image.read(1)
                    image.seek(-1, os.SEEK_CUR)
                    image.write(bytes([byte[0] ^ 0xFF]))
                self.assertNotEqual(self.verify(tampered).returncode, 0, "a tampered copy verifies")

        # The signed, installed launcher runs the sample module.
        result = self.wine(prefix, r"C:\Vemora\Vemora.exe", "signed")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("plug-in path: C:\\Vemora\\bin\n", result.stdout)

    def test_signed_image_passes_the_image_tests(self):
        command = [sys.executable, OPTIONS.image_test, "--image", os.path.join(self.signed_tree, "app", "Vemora.exe"),
                   "--machine", OPTIONS.machine, "--build-machine-path", self.root]
        for path in OPTIONS.build_machine_path:
            command += ["--build-machine-path", path]
        result = run(command)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_two_signed_trees_give_the_same_files(self):
        another = os.path.join(self.root, "another signed tree")
        self.build(another, "code-signing.p12")
        for file in (os.path.join("app", "Vemora.exe"), os.path.join("app", "bin", "ui_main.dll")):
            with self.subTest(file):
                with open(os.path.join(self.signed_tree, file), "rb") as first, open(os.path.join(another, file), "rb") as second:
                    self.assertTrue(first.read() == second.read(), f"{file} differs between the two trees")

    def test_password_is_written_nowhere(self):
        for parent, _, names in os.walk(self.signed_tree):
            for name in names:
                with open(os.path.join(parent, name), "rb") as file:
                    self.assertNotIn(PASSWORD.encode(), file.read(), os.path.join(parent, name))

    def test_signing_problems_stop_the_build(self):
        cases = [
            ("wrong password", "code-signing.p12", "not the password", "wrong password"),
            ("certificate not for code signing", "tls-server.p12", PASSWORD, "not valid for code signing"),
            ("missing PKCS#12 file", "missing.p12", PASSWORD, "does not exist"),
        ]
        for name, pkcs12, password, message in cases:
            with self.subTest(name):
                with self.assertRaises(AssertionError) as failure:
                    self.build(os.path.join(self.root, name), pkcs12, password, targets=("Vemora",))
                self.assertIn(message, str(failure.exception))

        # Packaging a built tree with the wrong password makes no setup program.
        packages = os.path.join(self.root, "no packages")
        result = self.cpack(packages, password="not the password")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(glob.glob(os.path.join(packages, "Vemora-*.exe")), [])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--toolchain-file", required=True)
    parser.add_argument("--machine", choices=["i386", "amd64"], required=True)
    parser.add_argument("--image-test", required=True)
    parser.add_argument("--build-machine-path", action="append", default=[])
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
