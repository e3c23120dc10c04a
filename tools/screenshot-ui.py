#!/usr/bin/python3
"""Takes the documents' pictures of the product as its users see it, under wine with the
users' language, Simplified Chinese (SCREENSHOT_LOCALE's language; wine takes it from LC_ALL):

- docs/setup-zh-CN.png: the setup program's first page;
- docs/sample-ui-window.png: the sample UI module with a window, started from the
  installation that setup program made, C:\\Program Files (x86)\\Vemora.

It builds the windows-x86 preset, the sample with a window against the Qt GUI kit and the
application's packages with the sample's bin (VEMORA_UI_MODULE_BIN_DIR), as the window
module's package tests do; then, in a new wine prefix whose virtual desktop draws the windows'
frames, on a display of its own (Xvfb), it starts the setup program, takes its picture, ends
it, installs silently and starts the installed launcher. Wine's own Marlett (Debian's
fonts-wine) draws the title bars' buttons, and fonts-wqy-microhei the Chinese text (wine has
no Chinese font of its own); tools/install-dependencies.sh installs both.

    tools/screenshot-ui.py [directory]    (default: docs/)
"""

import glob
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

from Xlib import X, display

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(SOURCE, "build", "windows-x86")
TITLE = "Vemora sample UI"
SETUP_TITLES = ("Vemora 安装", "Vemora Setup")
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# Wine draws the title bars' buttons with its Marlett font. Debian's wine 8 looks for its own
# fonts in "<data dir>\../fonts", a name it cannot open, not where fonts-wine puts them; in
# the Windows fonts directory it finds them. Marlett alone: with wine's Tahoma there too, Qt
# drew the window's text in it, brackets cut off.
MARLETT = "/usr/share/wine/fonts/marlett.ttf"
DESKTOP = (640, 440)


def run(*command, **options):
    print("screenshot-ui.py:", " ".join(command), flush=True)
    subprocess.run(command, check=True, **options)


def build():
    """The preset, the sample with a window built with its kit against the Qt GUI kit, and
    the setup program with the sample's bin; returns the setup program and the test runner."""
    run(os.path.join(SOURCE, "tools", "install-dependencies.sh"))
    run("cmake", "--preset", "windows-x86", "--log-level=WARNING", cwd=SOURCE)
    run("cmake", "--build", "--preset", "windows-x86", cwd=SOURCE)
    run(os.path.join(SOURCE, "tools", "build-qt-kit.sh"), "--gui", "i686-w64-mingw32", stdout=subprocess.DEVNULL)
    kits = os.environ.get("VEMORA_QT_KITS", os.path.expanduser("~/.cache/vemora-qt-kits"))
    window = os.path.join(BUILD, "ui-window")
    kit = os.path.join(window, "kit")
    run("cmake", "--install", BUILD, "--component", "module-kit", "--prefix", kit, stdout=subprocess.DEVNULL)
    run("cmake", "-S", os.path.join(SOURCE, "sample-ui-window"), "-B", window, "-G", "Ninja", "--log-level=WARNING",
        f"-DCMAKE_PREFIX_PATH={kit};{os.path.join(kits, 'qt5-gui-i686-w64-mingw32')}",
        "--toolchain", os.path.join(kit, "share", "vemora", "toolchain.cmake"))
    run("cmake", "--build", window)
    packaging = os.path.join(BUILD, "screenshot-packages")
    run("cmake", "-S", SOURCE, "-B", packaging, "-G", "Ninja", "--log-level=WARNING", "-DCMAKE_BUILD_TYPE=Release",
        "--toolchain", os.path.join(SOURCE, "cmake", "toolchains", "i686-w64-mingw32.cmake"), "-DBUILD_TESTING=OFF",
        f"-DVEMORA_UI_MODULE_BIN_DIR={os.path.join(window, 'sample_ui_window-application', 'bin')}")
    run("cmake", "--build", packaging)
    for old in glob.glob(os.path.join(packaging, "Vemora-*.exe")):
        os.remove(old)
    run("cpack", "-G", "NSIS", cwd=packaging, stdout=subprocess.DEVNULL)
    (setup,) = glob.glob(os.path.join(packaging, "Vemora-*-windows-i686.exe"))
    return setup, os.path.join(BUILD, "tests", "windows_runner.exe")


def png(width, height, rows):
    """A PNG of 8-bit RGB rows."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


class Screen:
    """A display of its own, the size of the virtual desktop."""

    def __init__(self):
        self.server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                        f"{DESKTOP[0]}x{DESKTOP[1]}x24"], stdout=subprocess.PIPE, text=True)
        self.display = display.Display(":" + self.server.stdout.readline().strip())
        self.utf8 = self.display.intern_atom("UTF8_STRING")
        self.net_wm_name = self.display.intern_atom("_NET_WM_NAME")

    def title(self, window):
        name = window.get_full_property(self.net_wm_name, self.utf8)
        if name:
            return name.value.decode("utf-8", "replace")
        return window.get_wm_name() or ""

    def shown(self, titles, window=None):
        """Whether a viewable window with one of these titles is on the screen."""
        for child in (window or self.display.screen().root).query_tree().children:
            if child.get_attributes().map_state == X.IsViewable and self.title(child).strip() in titles:
                return True
            if self.shown(titles, child):
                return True
        return False

    def wait_for(self, titles, process):
        deadline = time.monotonic() + 300
        while not self.shown(titles):
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"screenshot-ui.py: no window {' or '.join(titles)} appeared")
            time.sleep(0.5)
        time.sleep(3)  # drawn

    def save(self, picture):
        image = self.display.screen().root.get_image(0, 0, DESKTOP[0], DESKTOP[1], X.ZPixmap, 0xFFFFFFFF)
        pixels = image.data  # BGRX
        rows = [bytes(pixels[offset + index * 4 + channel] for index in range(DESKTOP[0]) for channel in (2, 1, 0))
                for offset in range(0, DESKTOP[0] * DESKTOP[1] * 4, DESKTOP[0] * 4)]
        with open(picture, "wb") as file:
            file.write(png(DESKTOP[0], DESKTOP[1], rows))
        print(f"screenshot-ui.py: {picture}", flush=True)

    def close(self):
        self.display.close()
        self.server.terminate()
        self.server.wait()


def main():
    pictures = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(SOURCE, "docs"))
    os.makedirs(pictures, exist_ok=True)
    setup, runner = build()
    prefix = os.path.join(BUILD, "screenshot-prefix")
    shutil.rmtree(prefix, ignore_errors=True)  # a machine that has never had the application
    screen = Screen()
    environment = dict(os.environ, DISPLAY=screen.display.get_display_name(), WINEPREFIX=prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                       LC_ALL=os.environ.get("SCREENSHOT_LOCALE", "zh_CN.UTF-8"))
    try:
        run(WINE, "wineboot", "-i", env=environment, capture_output=True)
        if not os.path.isfile(MARLETT):
            sys.exit(f"screenshot-ui.py: no {MARLETT} (Debian's fonts-wine; tools/install-dependencies.sh installs it)")
        shutil.copy(MARLETT, os.path.join(prefix, "drive_c", "windows", "Fonts"))
        # Every program of the prefix in one virtual desktop, the size of the display.
        for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                                 (r"HKCU\Software\Wine\Explorer\Desktops", "Default", "{}x{}".format(*DESKTOP))):
            run(WINE, "reg", "add", key, "/v", name, "/d", value, "/f", env=environment, capture_output=True)
        run(WINESERVER, "-w", env=environment)

        # The setup program's first page; then it is ended, and installs silently.
        wizard = subprocess.Popen([WINE, setup], env=environment)
        screen.wait_for(SETUP_TITLES, wizard)
        screen.save(os.path.join(pictures, "setup-zh-CN.png"))
        run(WINESERVER, "-k", env=environment)
        wizard.wait(timeout=60)
        run(WINE, setup, "/S", env=environment)
        run(WINESERVER, "-w", env=environment)

        # The installed application.
        launcher = r"C:\Program Files (x86)\Vemora\Vemora.exe"
        application = subprocess.Popen([WINE, launcher, "hello"], env=environment)
        screen.wait_for((TITLE,), application)
        screen.save(os.path.join(pictures, "sample-ui-window.png"))
        run(WINE, runner, "--close-window", TITLE, env=environment)
        if application.wait(timeout=120) != 0:
            sys.exit(f"screenshot-ui.py: the application ended with {application.returncode}")
    finally:
        subprocess.run([WINESERVER, "-k"], env=environment)
        screen.close()


if __name__ == "__main__":
    main()
