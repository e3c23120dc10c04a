"""The Qt kits' source step, against signed Debian source archives of our own on the local
disk: the newest revision of Qt 5.15.8 they offer is taken, through the machine's apt
sources as apt reads them; an interrupted download is fetched again; an unsigned archive is
refused, whatever the sources say of trust; offline, or with a mirror that does not answer,
a complete earlier download serves; and a new revision builds a new kit (stopping, here,
where our patches do not apply to the archive's stand-in source).

    qt_kit_source_test.py --tools DIR
"""

import argparse
import gzip
import hashlib
import io
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import unittest

OPTIONS = None  # set in main()
PACKAGE = "qtbase-opensource-src"
OFFERED = ["5.15.8+dfsg-11+deb12u3", "5.15.8+dfsg-11+deb12u10", "5.15.8+dfsg-11+deb12u9", "5.15.10+dfsg-1"]
NEWEST = "5.15.8+dfsg-11+deb12u10"  # Debian's order, not the text's; 5.15.10 is another Qt


def tar_xz(files):
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:xz") as archive:
        for name, text in files.items():
            info = tarfile.TarInfo(name)
            info.size = len(text)
            info.mtime = 0
            archive.addfile(info, io.BytesIO(text))
    return buffer.getvalue()


class SigningKey:
    """An OpenPGP key of the test's own, as an archive's maker holds it."""

    def __init__(self, home):
        self.home = home
        os.makedirs(home, mode=0o700)
        self.gpg("--quick-generate-key", "Test archive <archive@example.org>", "ed25519", "sign", "never")
        self.keyring = os.path.join(home, "archive-keyring.gpg")
        with open(self.keyring, "wb") as keyring:
            keyring.write(self.gpg("--export").stdout)
        self.armored = self.gpg("--export", "--armor").stdout.decode()

    def gpg(self, *arguments):
        return subprocess.run(["gpg", "--homedir", self.home, "--batch", "--pinentry-mode", "loopback",
                               "--passphrase", "", *arguments], capture_output=True, check=True)

    def close(self):
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "gpg-agent"], capture_output=True)

    def inline(self):
        """The key as a deb822 Signed-By field holds it: on the lines after the field name."""
        return "".join(f" {line or '.'}\n" for line in self.armored.splitlines())


class DebianArchive:
    """A source archive with one suite, bookworm, offering these revisions of the package:
    stand-ins with one file of source; signed with the key when one is given."""

    def __init__(self, root, versions, key=None):
        self.root = root
        pool = os.path.join(root, "pool", "main", "q", PACKAGE)
        os.makedirs(pool)
        entries = []
        for version in versions:
            upstream, revision = version.rsplit("-", 1)
            files = {
                f"{PACKAGE}_{upstream}.orig.tar.xz": tar_xz({"qtbase/README": b"a stand-in for Qt\n"}),
                f"{PACKAGE}_{version}.debian.tar.xz": tar_xz({
                    "debian/source/format": b"3.0 (quilt)\n",
                    "debian/changelog": f"{PACKAGE} ({version}) bookworm; urgency=medium\n\n  * Test.\n\n"
                                        " -- Test <test@example.org>  Mon, 14 Dec 2026 00:00:00 +0000\n".encode(),
                    "debian/control": f"Source: {PACKAGE}\nMaintainer: Test <test@example.org>\n\n"
                                      "Package: test\nArchitecture: any\nDescription: test\n".encode(),
                }),
            }
            for name, data in files.items():
                with open(os.path.join(pool, name), "wb") as file:
                    file.write(data)
            sha256 = "".join(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}\n" for name, data in files.items())
            md5 = "".join(f" {hashlib.md5(data).hexdigest()} {len(data)} {name}\n" for name, data in files.items())
            dsc = (f"Format: 3.0 (quilt)\nSource: {PACKAGE}\nBinary: test\nArchitecture: any\nVersion: {version}\n"
                   f"Maintainer: Test <test@example.org>\nChecksums-Sha256:\n{sha256}Files:\n{md5}")
            dsc_name = f"{PACKAGE}_{version}.dsc"
            with open(os.path.join(pool, dsc_name), "w") as file:
                file.write(dsc)
            dsc_data = dsc.encode()
            dsc_line = f" {{}} {len(dsc_data)} {dsc_name}\n"
            entries.append(
                f"Package: {PACKAGE}\nBinary: test\nVersion: {version}\nMaintainer: Test <test@example.org>\n"
                f"Architecture: any\nFormat: 3.0 (quilt)\nDirectory: pool/main/q/{PACKAGE}\n"
                f"Files:\n{dsc_line.format(hashlib.md5(dsc_data).hexdigest())}{md5}"
                f"Checksums-Sha256:\n{dsc_line.format(hashlib.sha256(dsc_data).hexdigest())}{sha256}")
        sources = "\n".join(entries).encode()
        suite = os.path.join(root, "dists", "bookworm")
        os.makedirs(os.path.join(suite, "main", "source"))
        indexes = {"main/source/Sources": sources, "main/source/Sources.gz": gzip.compress(sources, mtime=0)}
        for name, data in indexes.items():
            with open(os.path.join(suite, name), "wb") as file:
                file.write(data)
        with open(os.path.join(suite, "Release"), "w") as release:
            release.write("Origin: Test\nSuite: bookworm\nCodename: bookworm\nDate: Mon, 14 Dec 2026 00:00:00 UTC\n"
                          "Components: main\nArchitectures: source\nSHA256:\n")
            for name, data in indexes.items():
                release.write(f" {hashlib.sha256(data).hexdigest()} {len(data)} {name}\n")
        if key is not None:
            release = os.path.join(suite, "Release")
            key.gpg("--clearsign", "--output", os.path.join(suite, "InRelease"), release)
            key.gpg("--detach-sign", "--armor", "--output", release + ".gpg", release)


def port_nobody_listens_on():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class QtKitSourceTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="vemora-qt-source-test-")
        self.addCleanup(shutil.rmtree, self.root)
        self.work = os.path.join(self.root, "kits", "work")
        self.key = SigningKey(os.path.join(self.root, "gnupg"))
        self.addCleanup(self.key.close)
        self.archive = os.path.join(self.root, "archive")
        DebianArchive(self.archive, OFFERED, self.key)
        self.apt = os.path.join(self.root, "etc-apt")
        os.makedirs(os.path.join(self.apt, "sources.list.d"))
        self.set_sources(self.entry(f"file:{self.archive}"))

    def entry(self, uris, signed_by=None, more=""):
        """A deb822 entry of the bookworm suite, signed by the test's key unless told otherwise
        (signed_by: what follows the field's name; "": no such field)."""
        signed_by = f" {self.key.keyring}\n" if signed_by is None else signed_by
        return f"Types: deb\nURIs: {uris}\nSuites: bookworm\nComponents: main\n{more}" + (signed_by and f"Signed-By:{signed_by}")

    def set_sources(self, entries, one_line_entries=""):
        """The machine's apt sources: these entries, and another suite and another archive
        beside them, as on a real machine."""
        with open(os.path.join(self.apt, "sources.list.d", "debian.sources"), "w") as sources:
            sources.write(f"# The machine's Debian.\n{entries}\n"
                          f"Types: deb\nURIs: file:{self.archive}-not-there\nSuites: bookworm-backports\n"
                          f"Components: main\nSigned-By: {self.key.keyring}\n")
        with open(os.path.join(self.apt, "sources.list"), "w") as sources:
            sources.write(f"{one_line_entries}deb [signed-by={self.key.keyring}] file:{self.archive}-not-there-either nodistro main\n")

    def run_tool(self, *command):
        env = dict(os.environ, VEMORA_APT_SOURCES_DIR=self.apt)
        return subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)

    def fetch(self):
        result = self.run_tool(os.path.join(OPTIONS.tools, "fetch-qt-source.sh"), self.work)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def downloaded(self, version):
        upstream = version.rsplit("-", 1)[0]
        return [os.path.join(self.work, name) for name in
                (f"{PACKAGE}_{version}.dsc", f"{PACKAGE}_{upstream}.orig.tar.xz", f"{PACKAGE}_{version}.debian.tar.xz")]

    def test_newest_revision_of_the_pinned_qt_is_taken(self):
        result = self.fetch()
        dsc, *_ = self.downloaded(NEWEST)
        self.assertEqual(result.stdout, f"{NEWEST} {dsc}\n")
        for file in self.downloaded(NEWEST):
            self.assertTrue(os.path.isfile(file), file)
        self.assertFalse(os.path.exists(self.downloaded("5.15.8+dfsg-11+deb12u9")[0]))

    def test_interrupted_download_is_fetched_again(self):
        self.fetch()
        dsc, tarball, debian = self.downloaded(NEWEST)

        def overwrite_start(file):
            with open(file, "r+b") as changed:
                changed.write(b"XXXX")

        cases = [("a .dsc without its tarball", lambda: os.remove(tarball)),
                 ("a tarball cut short", lambda: os.truncate(tarball, 10)),
                 ("a tarball of other bytes", lambda: overwrite_start(debian))]
        for name, interrupt in cases:
            with self.subTest(name):
                interrupt()
                result = self.fetch()
                self.assertEqual(result.stdout, f"{NEWEST} {dsc}\n")
                check = subprocess.run(["dpkg-source", "-x", dsc, os.path.join(self.root, "extracted")],
                                       capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, check.stderr)
                shutil.rmtree(os.path.join(self.root, "extracted"))

    def test_sources_as_apt_reads_them(self):
        newer = os.path.join(self.root, "newer-archive")
        DebianArchive(newer, ["5.15.8+dfsg-11+deb12u11"], self.key)
        archive = f"file:{self.archive}"
        cases = [
            ("the key inline", self.entry(archive, signed_by="\n" + self.key.inline()), ""),
            ("several mirrors, the first not answering",
             self.entry(f"http://127.0.0.1:{port_nobody_listens_on()}/debian {archive}"), ""),
            ("a disabled entry is not read", self.entry(f"file:{newer}", more="Enabled: no\n") + "\n" + self.entry(archive), ""),
            ("one-line format", "", f"deb [arch=amd64 signed-by={self.key.keyring}] {archive} bookworm main # comment\n"),
        ]
        for name, entries, one_line_entries in cases:
            with self.subTest(name):
                self.work = tempfile.mkdtemp(prefix="work-", dir=self.root)
                self.set_sources(entries, one_line_entries)
                self.assertEqual(self.fetch().stdout, f"{NEWEST} {self.downloaded(NEWEST)[0]}\n")

    def test_unsigned_archive_is_refused_whatever_the_sources_trust(self):
        unsigned = os.path.join(self.root, "unsigned-archive")
        DebianArchive(unsigned, OFFERED)
        cases = [("Trusted: yes", self.entry(f"file:{unsigned}", signed_by="", more="Trusted: yes\n"), ""),
                 ("[trusted=yes]", "", f"deb [trusted=yes] file:{unsigned} bookworm main\n"),
                 ("an entry with a key", self.entry(f"file:{unsigned}"), "")]
        for name, entries, one_line_entries in cases:
            with self.subTest(name):
                self.work = tempfile.mkdtemp(prefix="work-", dir=self.root)
                self.set_sources(entries, one_line_entries)
                result = self.run_tool(os.path.join(OPTIONS.tools, "fetch-qt-source.sh"), self.work)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(f"no complete download of {PACKAGE} 5.15.8 lies in {self.work}", result.stderr)
                self.assertFalse(os.path.exists(self.downloaded(NEWEST)[0]))

    def test_mirror_not_answering_the_newest_complete_download_serves(self):
        self.fetch()
        mirrors = [("a directory that is gone", f"file:{os.path.join(self.root, 'no-archive')}"),
                   ("an http mirror", f"http://127.0.0.1:{port_nobody_listens_on()}/debian")]
        for name, mirror in mirrors:
            with self.subTest(name):
                self.set_sources(self.entry(mirror))
                result = self.fetch()
                self.assertEqual(result.stdout, f"{NEWEST} {self.downloaded(NEWEST)[0]}\n")
                self.assertIn("warning: cannot reach the machine's Debian sources", result.stderr)

        os.remove(self.downloaded(NEWEST)[1])  # incomplete: nothing to build from
        result = self.run_tool(os.path.join(OPTIONS.tools, "fetch-qt-source.sh"), self.work)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"no complete download of {PACKAGE} 5.15.8 lies in {self.work}", result.stderr)

    def test_source_not_answering_a_newer_complete_download_serves(self):
        # The source that offered the newest revision does not answer now; the others offer an
        # older one only: the newer one, downloaded before, serves.
        newer = os.path.join(self.root, "newer-archive")
        DebianArchive(newer, ["5.15.8+dfsg-11+deb12u11"], self.key)
        self.set_sources(self.entry(f"file:{newer}") + "\n" + self.entry(f"file:{self.archive}"))
        self.assertEqual(self.fetch().stdout, f"5.15.8+dfsg-11+deb12u11 {self.downloaded('5.15.8+dfsg-11+deb12u11')[0]}\n")
        self.set_sources(self.entry(f"http://127.0.0.1:{port_nobody_listens_on()}/debian") + "\n"
                         + self.entry(f"file:{self.archive}"))
        result = self.fetch()
        self.assertEqual(result.stdout, f"5.15.8+dfsg-11+deb12u11 {self.downloaded('5.15.8+dfsg-11+deb12u11')[0]}\n")
        self.assertIn(f"offer {PACKAGE} {NEWEST} only; using {PACKAGE} 5.15.8+dfsg-11+deb12u11", result.stderr)

    def test_new_revision_builds_a_new_kit(self):
        # A kit built from an older revision is not up to date: the builder takes the new one,
        # and stops, naming our patch, where the patch does not apply to its source.
        kit = os.path.join(self.root, "kits", "qt5-static-x86_64-linux-gnu")
        os.makedirs(kit)
        with open(os.path.join(kit, ".recipe"), "w") as recipe:
            recipe.write(f"{PACKAGE} 5.15.8+dfsg-11+deb12u3 patches ...\n")
        result = self.run_tool(os.path.join(OPTIONS.tools, "build-qt-kit.sh"), "x86_64-linux-gnu",
                               os.path.join(self.root, "kits"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(f"Building the Qt kit {kit} from {PACKAGE} {NEWEST}\n", result.stdout)
        first_patch = sorted(os.listdir(os.path.join(OPTIONS.tools, "qt-kit-patches")))[0]
        self.assertIn(f"our patch {first_patch} does not apply to {PACKAGE} {NEWEST}", result.stderr)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tools", required=True, help="the project's tools/ directory")
    OPTIONS, unittest_arguments = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *unittest_arguments], verbosity=2)


if __name__ == "__main__":
    main()
