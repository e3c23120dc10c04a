"""Modules that look like real Qt applications, built against the installed module-author kit
and the Qt GUI kit with the commands of docs/module-authors.md, and started on the product
(the i686 launcher under wine):
- ApplicationTest: the note board (tests/fixtures/real-application/noteboard/), a Qt Widgets
  application with a form under AUTOUIC, its own translations built by Qt's Linguist tools,
  Qt's catalogue qt_<language>.qm, a library of someone else's (Tally, built for the test into
  a prefix outside MinGW's, found through a find module as an UNKNOWN IMPORTED target), its
  code in static libraries between the module and Qt, and a QtTest unit test; and the same
  application built by its qmake project (noteboard.pro, the kit's vemora.pri its last line),
  its form, its translations (lrelease, embedded) and Tally from the same sources;
- KitBuildTest: what the kit does to every module's build: the entry points' header under
  its name (the old one stops the build, naming the new one), UNICODE and _UNICODE defined
  unless the module leaves them out, and the toolchain file's search of the author's
  prefixes, never the build machine's own directories; vemora.pri refusing a Qt of another
  platform.

    real_application_test.py --cmake CMAKE --ctest CTEST --build-tree DIR --qt-prefix DIR
                             --fixtures DIR [--prepared DIR] [TEST...]
"""

import argparse
import itertools
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

import prepared_tests
import wine
from wine import WINE, on_drive_z

OPTIONS = None  # set in main()
# The note board's builds, by build system: each lays out noteboard-application/ in its directory.
BUILDS = {"CMake": "noteboard", "qmake": "noteboard-qmake"}


def run(*command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)}: exit status {result.returncode}\n{result.stdout}{result.stderr}")
    return result


def toolchain(kit):
    return os.path.join(kit, "share", "vemora", "toolchain.cmake")


class PreparedTestCase(unittest.TestCase):
    """The kit installed; Tally built and installed into a prefix of its own; the note board
    built against the kit, the Qt GUI kit and that prefix; a fresh wine prefix."""

    @classmethod
    def prepare(cls, root):
        kit = os.path.join(root, "kit")
        run(OPTIONS.cmake, "--install", OPTIONS.build_tree, "--component", "module-kit", "--prefix", kit)
        source = os.path.join(OPTIONS.fixtures, "real-application")
        tally = os.path.join(root, "tally-prefix")
        run(OPTIONS.cmake, "-S", os.path.join(source, "tally"), "-B", os.path.join(root, "tally"), "-G", "Ninja",
            "--toolchain", toolchain(kit), "-DCMAKE_BUILD_TYPE=Release")
        run(OPTIONS.cmake, "--build", os.path.join(root, "tally"))
        run(OPTIONS.cmake, "--install", os.path.join(root, "tally"), "--prefix", tally)
        # As docs/module-authors.md builds with the Qt GUI kit, with Tally's prefix as well.
        run(OPTIONS.cmake, "-S", os.path.join(source, "noteboard"), "-B", os.path.join(root, "noteboard"), "-G", "Ninja",
            f"-DCMAKE_PREFIX_PATH={kit};{OPTIONS.qt_prefix};{tally}", "--toolchain", toolchain(kit))
        run(OPTIONS.cmake, "--build", os.path.join(root, "noteboard"))
        # As docs/module-authors.md builds a qmake project with the Qt GUI kit's qmake.
        os.makedirs(os.path.join(root, "noteboard-qmake"))
        run(os.path.join(OPTIONS.qt_prefix, "bin", "qmake"), f"VEMORA_KIT={kit}", f"TALLY_PREFIX={tally}",
            os.path.join(source, "noteboard", "noteboard.pro"), cwd=os.path.join(root, "noteboard-qmake"))
        run("make", f"-j{os.cpu_count()}", cwd=os.path.join(root, "noteboard-qmake"))
        wine.copy_prefix(OPTIONS.wine_prefix, os.path.join(root, "fresh-prefix"))

    @classmethod
    def setUpClass(cls):
        cls.prepared = prepared_tests.directory(cls, PreparedTestCase, OPTIONS)
        cls.root = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=cls.prepared)
        cls.addClassCleanup(shutil.rmtree, cls.root)
        cls.kit = os.path.join(cls.prepared, "kit")


class ApplicationTest(PreparedTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = os.path.join(cls.root, "prefix")
        wine.copy_prefix(os.path.join(cls.prepared, "fresh-prefix"), cls.prefix)
        cls.addClassCleanup(wine.stop_server, cls.environment())
        server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                  stdout=subprocess.PIPE, text=True)
        cls.addClassCleanup(lambda: (server.terminate(), server.wait(timeout=60), server.stdout.close()))
        cls.display_name = ":" + server.stdout.readline().strip()
        cls.applications = {system: os.path.join(cls.prepared, build, "noteboard-application")
                            for system, build in BUILDS.items()}

    @classmethod
    def environment(cls, language="C.UTF-8"):
        environment = {name: value for name, value in os.environ.items() if not name.startswith(("QT_", "WINEQT_"))}
        environment.update(WINEPREFIX=cls.prefix, WINEDEBUG="-all,+loaddll", WINEDLLOVERRIDES="mscoree,mshtml=",
                           LC_ALL=language, DISPLAY=getattr(cls, "display_name", ""))
        # qemu's i386 emulation faults on a masked AVX2 load whose masked-off lanes lie on a page
        # with no access, which a processor never does; Qt Gui's AVX2 drawing code makes such
        # loads. The emulator's fault is kept out of the test (passed to Qt as QT_NO_CPU_FEATURE).
        environment["WINEQT_NO_CPU_FEATURE"] = "avx2"
        return environment

    def print_texts(self, command, language, **options):
        result = wine.run(command, self.environment(language), 300, text=True, errors="replace", **options)
        self.assertEqual(result.returncode, 0, result.stderr[-3000:])
        return result

    # The system's language, what the window says: the form's texts (the application's
    # catalogue), the number of words (Tally), Qt's button (Qt's catalogue qt_<language>).
    TEXTS = [
        ("zh_CN.UTF-8", "title: 便笺板\nlabel: 板上的字数： 4\nbutton: 添加便笺\nclose: 关闭\n"),
        ("C.UTF-8", "title: Note board\nlabel: Words on the board: 4\nbutton: Add the note\nclose: Close\n"),
    ]

    def test_window_in_the_systems_language_from_its_own_and_qts_catalogues(self):
        for (system, application), (language, texts) in itertools.product(self.applications.items(), self.TEXTS):
            with self.subTest(system=system, language=language):
                result = self.print_texts([WINE, on_drive_z(os.path.join(application, "Vemora.exe")), "--print-texts"],
                                          language)
                self.assertIn(texts + "program: Vemora.exe\n", result.stdout)
                loaded = {path.rsplit("\\", 1)[-1] for path in wine.loaded_libraries(result.stderr)
                          if path.startswith(on_drive_z(application).lower() + "\\bin\\")}
                # Tally from bin; the style that Qt Widgets brings (in the CMake build reached
                # only through a static library).
                self.assertTrue({"libtally.dll", "qt5widgets.dll", "qwindowsvistastyle.dll"} <= loaded, loaded)

    def test_make_run_of_the_qmake_build_starts_it_under_wine(self):
        language, texts = self.TEXTS[0]
        result = self.print_texts(["make", "run", "ARGS=--print-texts"], language,
                                  cwd=os.path.join(self.prepared, BUILDS["qmake"]))
        self.assertIn(texts, result.stdout)

    def test_what_is_deployed(self):
        for system, application in self.applications.items():
            with self.subTest(system):
                bin = os.path.join(application, "bin")
                self.assertEqual(sorted(os.listdir(application)), ["Vemora.exe", "bin"])  # nothing beside the launcher
                deployed = {os.path.relpath(os.path.join(parent, name), bin).lower()
                            for parent, _, names in os.walk(bin) for name in names}
                # Tally's DLL from its prefix's bin (the find module names only its import
                # library); the plugins of Qt Widgets (which the CMake build links through a
                # static library); Qt's catalogue of all its modules with those it refers to.
                for name in ["libtally.dll", "qt5widgets.dll", "libstdc++-6.dll", os.path.join("platforms", "qwindows.dll"),
                             os.path.join("styles", "qwindowsvistastyle.dll"),
                             *(os.path.join("translations", f"{catalogue}_zh_cn.qm")
                               for catalogue in ("qt", "qtbase", "qtscript", "qtmultimedia", "qtxmlpatterns"))]:
                    self.assertIn(name, deployed)

    def test_catalogue_made_from_the_sources(self):
        # qt5_create_translation: lupdate's catalogue of the form's texts, and lrelease's file.
        build = os.path.join(self.prepared, "noteboard")
        with open(os.path.join(build, "noteboard_de.ts"), encoding="utf-8") as catalogue:
            catalogue = catalogue.read()
        for text in ("Note board", "Words on the board:", "Add the note"):
            self.assertIn(f"<source>{text}</source>", catalogue)
        self.assertTrue(os.path.isfile(os.path.join(build, "noteboard_de.qm")))

    def test_unit_test_runs_under_wine(self):
        result = subprocess.run([OPTIONS.ctest, "--test-dir", os.path.join(self.prepared, "noteboard"),
                                 "--output-on-failure", "-V"],
                                env=dict(self.environment(), WINEDEBUG="-all"), capture_output=True, text=True,
                                errors="replace", timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr[-3000:])
        with open(os.path.join(self.prepared, "noteboard", "notestore_test.txt"), encoding="utf-8") as report:
            report = report.read()
        self.assertRegex(report, r"Totals: 8 passed, 0 failed")
        self.assertIn("PASS   : NoteStoreTest::countsTheWordsOfEveryNote(Chinese)", report)


class KitBuildTest(PreparedTestCase):
    def cmake_build(self, source, build, *options):
        """Configures and builds a project against the kit; the configure step's output, or
        the failing step's result."""
        configured = subprocess.run([OPTIONS.cmake, "-S", source, "-B", build, "-G", "Ninja",
                                     f"-DCMAKE_PREFIX_PATH={self.kit}", "--toolchain", toolchain(self.kit), *options],
                                    capture_output=True, text=True)
        if configured.returncode != 0:
            return configured
        return subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, text=True)

    def test_old_header_name_stops_the_build_naming_the_new_one(self):
        source = os.path.join(self.root, "old_name.cpp")
        with open(source, "w") as file:
            file.write("#include <vemora/ui_module.h>\n")
        result = subprocess.run(["i686-w64-mingw32-g++-posix", "-fsyntax-only", "-I", os.path.join(self.kit, "include"),
                                 source], capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("<vemora/ui_module.h> is now <vemora/entry_points.h>", result.stderr)

    def test_unicode_unless_left_out(self):
        # The module's source stops its own build where the definitions are not as expected.
        for setting in ("OFF", "ON"):
            with self.subTest(NO_UNICODE=setting):
                result = self.cmake_build(os.path.join(OPTIONS.fixtures, "unicode-module"),
                                          os.path.join(self.root, f"unicode-{setting}"), f"-DNO_UNICODE={setting}")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_dlls_deployed_from_the_directories_and_files_named(self):
        tally = os.path.join(self.prepared, "tally-prefix")
        for deploy, deployed in (("DIRECTORIES", True), ("DLLS", True), ("NONE", True), ("NOWHERE", False)):
            with self.subTest(deploy):
                build = os.path.join(self.root, f"deploy-{deploy}")
                result = subprocess.run([OPTIONS.cmake, "-S", os.path.join(OPTIONS.fixtures, "deploy-options"), "-B", build,
                                         "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.kit};{OPTIONS.qt_prefix}",
                                         "--toolchain", toolchain(self.kit), f"-DTALLY_PREFIX={tally}", f"-DDEPLOY={deploy}"],
                                        capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                result = subprocess.run([OPTIONS.cmake, "--build", build], capture_output=True, text=True)
                bin = os.path.join(build, "deploy_options-application", "bin")
                if deployed:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertTrue(os.path.isfile(os.path.join(bin, "libtally.dll")))
                    self.assertTrue(os.path.isfile(os.path.join(bin, "platforms", "qwindows.dll")))
                else:
                    self.assertNotEqual(result.returncode, 0)
                    output = " ".join((result.stdout + result.stderr).split())
                    self.assertIn("libtally.dll, imported by ui_main.dll", output)
                    self.assertIn("vemora_deploy_qt(<target> DIRECTORIES <directory>), or the files themselves with DLLS",
                                  output)

    def test_build_stops_at_a_qt_of_another_platform(self):
        # The build machine's own Qt (Debian's, for Linux), named to a module built for 32-bit
        # Windows: the configure step stops, naming both, before a link would fail with
        # undefined references.
        source = os.path.join(self.root, "other-platform")
        os.makedirs(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as project:
            project.write("cmake_minimum_required(VERSION 3.25)\nproject(OtherPlatform LANGUAGES CXX)\n"
                          "find_package(VemoraModule REQUIRED)\nfind_package(Qt5 5.15 REQUIRED COMPONENTS Core)\n"
                          "vemora_add_ui_module(other module.cpp)\ntarget_link_libraries(other PRIVATE Qt5::Core)\n"
                          "vemora_deploy_qt(other)\n")
        pathlib.Path(source, "module.cpp").write_text("")
        result = subprocess.run([OPTIONS.cmake, "-S", source, "-B", os.path.join(self.root, "other-platform-build"),
                                 "-G", "Ninja", f"-DCMAKE_PREFIX_PATH={self.kit}", "-DQt5_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt5",
                                 "-DQt5Core_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt5Core",
                                 "--toolchain", toolchain(self.kit)],
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        message = " ".join(result.stderr.split())
        self.assertIn("the module is built for 32-bit Windows, and its Qt (/usr/lib/x86_64-linux-gnu/libQt5Core.so", message)
        self.assertIn("put a Qt for 32-bit Windows in CMAKE_PREFIX_PATH", message)

    def test_vemora_pri_refuses_a_qt_of_another_platform(self):
        # The build machine's own Qt (Debian's, for Linux) with the 32-bit Windows kit.
        project = os.path.join(self.root, "linux-qt")
        os.makedirs(project)
        with open(os.path.join(project, "module.pro"), "w") as file:
            file.write("SOURCES = module.cpp\ninclude($$VEMORA_KIT/share/vemora/vemora.pri)\n")
        result = subprocess.run(["/usr/lib/qt5/bin/qmake", f"VEMORA_KIT={self.kit}", "module.pro"], cwd=project,
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("this kit builds UI modules for 32-bit Windows; this qmake's Qt is for linux-g++", result.stderr)

    def test_toolchain_searches_the_authors_prefixes_and_never_the_machines_own(self):
        prefix = os.path.join(self.root, "author's prefix")
        for name in ("include/probe.h", "lib/libprobe.dll.a", "lib/cmake/Probe/ProbeConfig.cmake"):
            os.makedirs(os.path.dirname(os.path.join(prefix, name)), exist_ok=True)
            open(os.path.join(prefix, name), "w").close()
        cases = [
            # CMAKE_PREFIX_PATH, the header, the library and the package looked for, what is found
            (prefix, ("probe.h", "probe", "Probe"),
             {"header": f"{prefix}/include", "library": f"{prefix}/lib/libprobe.dll.a",
              "package": f"{prefix}/lib/cmake/Probe"}),
            # The build machine's zlib, and CMake's package of its clang where installed.
            ("/usr", ("zlib.h", "z", "Clang"),
             {"header": "HEADER-NOTFOUND", "library": "LIBRARY-NOTFOUND", "package": "Clang_DIR-NOTFOUND"}),
        ]
        for number, (prefixes, (header, library, package), expected) in enumerate(cases):
            with self.subTest(prefixes):
                result = subprocess.run([OPTIONS.cmake, "-S", os.path.join(OPTIONS.fixtures, "prefix-search"),
                                         "-B", os.path.join(self.root, f"prefix-search-{number}"), "-G", "Ninja",
                                         f"-DCMAKE_PREFIX_PATH={prefixes}", "--toolchain", toolchain(self.kit),
                                         f"-DPROBE_HEADER={header}", f"-DPROBE_LIBRARY={library}",
                                         f"-DPROBE_PACKAGE={package}"], capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                found = dict(re.findall(r"^-- found (\w+): (.*)$", result.stdout, re.MULTILINE))
                self.assertEqual(found, expected)


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build-tree", required=True)
    parser.add_argument("--qt-prefix", required=True, help="the Qt GUI kit")
    parser.add_argument("--fixtures", required=True, help="tests/fixtures")
    parser.add_argument("--wine-prefix", required=True, help="a new wine prefix, which each test's is a copy of")
    prepared_tests.add_options(parser)
    OPTIONS, unittest_arguments = parser.parse_known_args()
    prepared_tests.main(OPTIONS, unittest_arguments, {PreparedTestCase.__name__: PreparedTestCase})


if __name__ == "__main__":
    main()
