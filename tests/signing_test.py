"""Signed builds, as a maker with a certificate makes them: a throw-away CA and code-signing
certificate made here, a build tree configured with it and with a list of time-stamping
authorities (the first one down, the second a local RFC 3161 authority), and every Windows
file we ship verified against that CA, pinned to that certificate and timestamped: the
launcher and the sample module in the build tree, the files in the ZIP, the setup program,
the Windows Installer package, the uninstaller that a silent install writes, a module
built with the installed module kit, and (given a Qt GUI kit) a Qt Widgets module's bin with
the Qt that the kit deploys there. The signed launcher still passes the image tests and runs the sample module; two
signed build trees give the same files, timestamps aside; a timestamp keeps a signature
valid after its certificate has expired; a wrong password, an unreadable file, a
certificate not made for code signing or not valid yet, or no answering time-stamping
authority stops the build, and no package is made.

    signing_test.py --cmake CMAKE --cpack CPACK --source DIR --toolchain-file FILE
                    --version A.B.C.D --machine i386|amd64 --image-test FILE
                    [--build-machine-path DIR]... [--qt-prefix DIR]
"""

import argparse
import glob
import hashlib
import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

from authenticode import signed_parts
from wine import WINE, WINESERVER

OPTIONS = None  # set in main()
PASSWORD = "throw-away password"


def run(command, env=None, cwd=None):
    return subprocess.run(command, env=env, cwd=cwd, capture_output=True, text=True)


def openssl(directory, *arguments, clock=None):
    """Runs openssl in directory, with its clock set to clock ("2024-01-01 12:00:00") if given."""
    command = ["openssl", *arguments]
    if clock:
        command = ["faketime", "-f", "@" + clock, *command]
    result = run(command, cwd=directory)
    if result.returncode != 0:
        raise AssertionError(result.stderr)


def make_certificate(directory, name, usage, ca="ca", days=30, clock=None):
    """A leaf certificate issued by ca with this extended key usage, its key, and both in
    name.p12."""
    openssl(directory, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=Vemora Software Co., Ltd./O=Vemora Software Co., Ltd.")
    with open(os.path.join(directory, name + ".ext"), "w") as extensions:
        extensions.write(f"basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage={usage}\n")
    openssl(directory, "x509", "-req", "-in", name + ".csr", "-CA", ca + ".crt", "-CAkey", ca + ".key", "-CAcreateserial",
            "-days", str(days), "-extfile", name + ".ext", "-out", name + ".crt", clock=clock)
    openssl(directory, "pkcs12", "-export", "-inkey", name + ".key", "-in", name + ".crt", "-certfile", ca + ".crt",
            "-out", name + ".p12", "-passout", "pass:" + PASSWORD)


def make_ca(directory, name, subject, clock=None):
    openssl(directory, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".crt",
            "-days", "7300", "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", clock=clock)


# What the certificates' clocks are set to: a day some years ago, when a certificate valid
# for that day alone signed, and the time-stamping authority was already there.
SIGNING_DAY = "2024-01-01 00:00:00"
INSIDE_THE_SIGNING_DAY = "2024-01-01 12:00:00"
INSIDE_THE_SIGNING_DAY_EPOCH = 1704110400


def make_certificates(directory):
    """Makes in directory a CA (ca.crt) and the certificates it issued, each with its key
    in a .p12 file: code signing (code-signing), TLS server (tls-server), code signing valid
    from tomorrow (not-valid-yet) and for ten more days (expires-soon). Another CA, from the
    signing day, issued a code-signing certificate valid that day only (one-day). The
    time-stamping authority's CA (tsa-ca.crt) issued its certificate (tsa.crt)."""
    make_ca(directory, "ca", "/CN=Vemora Test CA")
    make_certificate(directory, "code-signing", "codeSigning")
    make_certificate(directory, "tls-server", "serverAuth")
    tomorrow = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(time.time() + 24 * 3600))
    make_certificate(directory, "not-valid-yet", "codeSigning", clock=tomorrow)
    make_certificate(directory, "expires-soon", "codeSigning", days=10)
    make_ca(directory, "past-ca", "/CN=Vemora Test CA of the signing day", clock=SIGNING_DAY)
    make_certificate(directory, "one-day", "codeSigning", ca="past-ca", days=1, clock=SIGNING_DAY)
    make_ca(directory, "tsa-ca", "/CN=Vemora Test Time-Stamping CA", clock=SIGNING_DAY)
    make_certificate(directory, "tsa", "critical,timeStamping", ca="tsa-ca", days=7300, clock=SIGNING_DAY)
    with open(os.path.join(directory, "tsa.cnf"), "w") as config:
        config.write("[tsa]\ndefault_tsa = tsa_config\n[tsa_config]\nserial = tsa-serial\n"
                     "signer_digest = sha256\ndefault_policy = 1.3.6.1.4.1.59999.1\n"
                     "digests = sha256, sha384, sha512\naccuracy = secs:1\ness_cert_id_alg = sha256\n")
    with open(os.path.join(directory, "tsa-serial"), "w") as serial:
        serial.write("01\n")


class TimeStampingAuthority(http.server.ThreadingHTTPServer):
    """An RFC 3161 time-stamping authority on 127.0.0.1: each POSTed query is answered by
    openssl ts -reply, with the authority's clock at clock when given."""

    def __init__(self, certificates, clock=None):
        super().__init__(("127.0.0.1", 0), TimeStampRequestHandler)
        self.certificates = certificates
        self.clock = clock
        self.lock = threading.Lock()  # one reply at a time: they share the serial file
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    def close(self):
        self.shutdown()
        self.server_close()


class TimeStampRequestHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        with tempfile.TemporaryDirectory() as directory, self.server.lock:
            with open(os.path.join(directory, "query"), "wb") as file:
                file.write(query)
            reply = os.path.join(directory, "reply")
            openssl(self.server.certificates, "ts", "-reply", "-config", "tsa.cnf", "-queryfile", os.path.join(directory, "query"),
                    "-inkey", "tsa.key", "-signer", "tsa.crt", "-chain", "tsa-ca.crt", "-out", reply, clock=self.server.clock)
            with open(reply, "rb") as file:
                body = file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


def unanswered_url():
    """A URL on this machine where nothing listens."""
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{unused.getsockname()[1]}"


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
        cls.authority = TimeStampingAuthority(cls.certificates)
        cls.timestamp_urls = [unanswered_url(), cls.authority.url]
        cls.signed_tree = os.path.join(cls.root, "signed")
        # Packaged, too: the setup program's uninstaller is built on the uninstall runner.
        cls.configure_output = cls.build(cls.signed_tree, "code-signing.p12",
                                         targets=("Vemora", "sample_ui_module", "uninstall_runner", "setup_helper"))

    @classmethod
    def tearDownClass(cls):
        cls.authority.close()
        shutil.rmtree(cls.root)

    @classmethod
    def build(cls, tree, pkcs12, password=PASSWORD, targets=("Vemora", "sample_ui_module"), timestamp_urls=None):
        """Configures and builds a signed tree, timestamped by the test's authorities unless
        told otherwise; returns what configuring and building printed."""
        env = dict(os.environ, VEMORA_SIGNING_PASSWORD=password)
        timestamp_urls = cls.timestamp_urls if timestamp_urls is None else timestamp_urls
        configure = run([OPTIONS.cmake, "-S", OPTIONS.source, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                         f"-DCMAKE_TOOLCHAIN_FILE={OPTIONS.toolchain_file}", "-DBUILD_TESTING=OFF",
                         f"-DVEMORA_VERSION={OPTIONS.version}",
                         f"-DVEMORA_SIGNING_PKCS12={os.path.join(cls.certificates, pkcs12)}",
                         f"-DVEMORA_SIGNING_TIMESTAMP_URL={';'.join(timestamp_urls)}"], env=env)
        if configure.returncode != 0:
            raise AssertionError(configure.stdout + configure.stderr)
        result = run([OPTIONS.cmake, "--build", tree, "--target", *targets], env=env)
        if result.returncode != 0:
            raise AssertionError(result.stdout + result.stderr)
        return configure.stdout + result.stdout + result.stderr

    def cpack(self, output, password=PASSWORD):
        env = dict(os.environ, VEMORA_SIGNING_PASSWORD=password)
        return run([OPTIONS.cpack, "-G", "NSIS;ZIP;External", "--config", os.path.join(self.signed_tree, "CPackConfig.cmake"),
                    "-B", output], env=env)

    def verify(self, file, ca="ca.crt", leaf_hash=None):
        return run(["osslsigncode", "verify", "-CAfile", os.path.join(self.certificates, ca),
                    "-TSA-CAfile", os.path.join(self.certificates, "tsa-ca.crt"),
                    "-require-leaf-hash", "sha256:" + (leaf_hash or self.leaf_hash), "-in", file])

    def wine(self, prefix, *command):
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
        result = subprocess.run([WINE, *command], env=env, capture_output=True, text=True, timeout=600)
        subprocess.run([WINESERVER, "-w"], env=env, timeout=600)
        return result

    def build_with_the_installed_kit(self, source, qt_prefix=None):
        """Builds a module's project, signed, with the kit the signed tree installs (and a Qt);
        returns its build directory."""
        kit = os.path.join(self.root, "kit")
        if not os.path.exists(kit):
            result = run([OPTIONS.cmake, "--install", self.signed_tree, "--component", "module-kit", "--prefix", kit])
            self.assertEqual(result.returncode, 0, result.stderr)
        build = os.path.join(self.root, "kit-" + os.path.basename(source))
        env = dict(os.environ, VEMORA_SIGNING_PASSWORD=PASSWORD)
        prefix_path = kit + (";" + qt_prefix if qt_prefix else "")
        for command in (
            ["-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
             "--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake"), f"-DCMAKE_PREFIX_PATH={prefix_path}",
             f"-DVEMORA_SIGNING_PKCS12={os.path.join(self.certificates, 'code-signing.p12')}",
             f"-DVEMORA_SIGNING_TIMESTAMP_URL={';'.join(self.timestamp_urls)}"],
            ["--build", build],
        ):
            result = run([OPTIONS.cmake, *command], env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return build

    def test_every_shipped_file_is_signed(self):
        self.assertIn("Signing: on", self.configure_output)
        packages = os.path.join(self.root, "packages")
        result = self.cpack(packages)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        (setup,) = glob.glob(os.path.join(packages, "Vemora-*.exe"))
        (archive,) = glob.glob(os.path.join(packages, "Vemora-*.zip"))
        (installer_package,) = glob.glob(os.path.join(packages, "Vemora-*.msi"))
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
            "Windows Installer package": installer_package,
            "installed launcher": os.path.join(installation, "Vemora.exe"),
            "uninstaller": os.path.join(installation, "Uninstall.exe"),
            "module built with the installed kit":
                os.path.join(self.build_with_the_installed_kit(os.path.join(OPTIONS.source, "sample-module")), "ui_main.dll"),
        }
        if OPTIONS.qt_prefix:
            # A Qt Widgets module's application: the module and the Qt deployed beside it in bin.
            bin = os.path.join(self.build_with_the_installed_kit(os.path.join(OPTIONS.source, "sample-ui-window"),
                                                                 OPTIONS.qt_prefix),
                               "sample_ui_window-application", "bin")
            deployed = sorted(os.path.relpath(path, bin) for path in glob.glob(os.path.join(bin, "**", "*.dll"), recursive=True))
            self.assertIn(os.path.join("platforms", "qwindows.dll"), deployed)
            files.update({f"{name} in a Qt module's bin": os.path.join(bin, name) for name in deployed})
        for name, file in files.items():
            with self.subTest(name):
                result = self.verify(file)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertIn("Timestamp Server Signature verification: ok", result.stdout)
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
                   "--machine", OPTIONS.machine, "--version", OPTIONS.version, "--build-machine-path", self.root]
        for path in OPTIONS.build_machine_path:
            command += ["--build-machine-path", path]
        result = run(command)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_two_signed_trees_give_the_same_files(self):
        # Timestamped: the same but for the timestamps. Without timestamps: byte for byte.
        timestamped = os.path.join(self.root, "another signed tree")
        self.build(timestamped, "code-signing.p12")
        untimestamped = [os.path.join(self.root, name) for name in ("untimestamped", "another untimestamped")]
        for tree in untimestamped:
            self.build(tree, "code-signing.p12", timestamp_urls=[])
        for file in (os.path.join("app", "Vemora.exe"), os.path.join("app", "bin", "ui_main.dll")):
            with self.subTest(file):
                first, second = signed_parts(os.path.join(self.signed_tree, file)), signed_parts(os.path.join(timestamped, file))
                self.assertIsNotNone(first)
                self.assertTrue(first == second, f"{file}: the signed parts differ between the two timestamped trees")
                self.assertEqual(first, signed_parts(os.path.join(untimestamped[0], file)))
                with open(os.path.join(untimestamped[0], file), "rb") as one, open(os.path.join(untimestamped[1], file), "rb") as other:
                    self.assertTrue(one.read() == other.read(), f"{file} differs between the two untimestamped trees")

    def test_timestamp_keeps_the_signature_valid_after_the_certificate_expired(self):
        # Signed on the certificate's one day, with and without a timestamp taken that day.
        authority = TimeStampingAuthority(self.certificates, clock=INSIDE_THE_SIGNING_DAY)
        self.addCleanup(authority.close)
        der = subprocess.run(["openssl", "x509", "-in", os.path.join(self.certificates, "one-day.crt"), "-outform", "DER"],
                             capture_output=True, check=True).stdout
        unsigned = os.path.join(self.root, "unsigned.exe")
        subprocess.run(["osslsigncode", "remove-signature", "-in", os.path.join(self.signed_tree, "app", "Vemora.exe"),
                        "-out", unsigned], capture_output=True, check=True)
        for name, timestamp, verifies in (("timestamped", ["-ts", authority.url], True), ("not timestamped", [], False)):
            with self.subTest(name):
                signed = os.path.join(self.root, f"one-day {name}.exe")
                result = subprocess.run(["osslsigncode", "sign", "-pkcs12", os.path.join(self.certificates, "one-day.p12"),
                                         "-readpass", "/dev/stdin", "-h", "sha256", "-time", str(INSIDE_THE_SIGNING_DAY_EPOCH),
                                         *timestamp, "-in", unsigned, "-out", signed], input=PASSWORD, capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                result = self.verify(signed, ca="past-ca.crt", leaf_hash=hashlib.sha256(der).hexdigest())
                self.assertEqual(result.returncode == 0, verifies, result.stdout + result.stderr)
                if not verifies:
                    self.assertIn("certificate has expired", result.stdout + result.stderr)

    def test_password_is_written_nowhere(self):
        for parent, _, names in os.walk(self.signed_tree):
            for name in names:
                with open(os.path.join(parent, name), "rb") as file:
                    self.assertNotIn(PASSWORD.encode(), file.read(), os.path.join(parent, name))

    def test_signing_problems_stop_the_build(self):
        nobody = [unanswered_url(), unanswered_url()]
        cases = [
            ("wrong password", "code-signing.p12", "not the password", None, "wrong password"),
            ("certificate not for code signing", "tls-server.p12", PASSWORD, None, "not valid for code signing"),
            ("certificate not valid yet", "not-valid-yet.p12", PASSWORD, None, "is not valid yet"),
            ("missing PKCS#12 file", "missing.p12", PASSWORD, None, "does not exist"),
            ("no time-stamping authority answers", "code-signing.p12", PASSWORD, nobody,
             "no time-stamping authority answered for " + os.path.join(self.root, "no time-stamping authority answers")),
        ]
        for name, pkcs12, password, timestamp_urls, message in cases:
            with self.subTest(name):
                with self.assertRaises(AssertionError) as failure:
                    self.build(os.path.join(self.root, name), pkcs12, password, targets=("Vemora",), timestamp_urls=timestamp_urls)
                self.assertIn(message, str(failure.exception))
                if timestamp_urls:
                    self.assertIn(";".join(timestamp_urls), str(failure.exception))

        # A certificate about to expire signs, with a warning.
        output = self.build(os.path.join(self.root, "expires soon"), "expires-soon.p12", targets=("Vemora",))
        self.assertIn("warning: the certificate in", output)
        self.assertIn("expires within 30 days", output)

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
    parser.add_argument("--version", required=True, help="the build's version")
    parser.add_argument("--image-test", required=True)
    parser.add_argument("--build-machine-path", action="append", default=[])
    parser.add_argument("--qt-prefix", help="a Qt GUI kit, for a Qt Widgets module")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
