#!/usr/bin/python3
"""Takes the README's picture of the sample UI module with a window, as the product shows it:
tools/demo.sh windows-x86 --ui on a display of its own (Xvfb), in a wine prefix of its own
whose virtual desktop draws the window's frame, saved as a PNG once the window shows; then
the window is closed as its close button would. The user interface's language is SCREENSHOT_LOCALE's
(wine takes it from LC_ALL), Chinese by default, the users' language; wine has no Chinese
font of its own: Debian's fonts-wqy-microhei has one.

    tools/screenshot-ui.py [picture.png]    (default: docs/sample-ui-window.png)
"""

import os
import struct
import subprocess
import sys
import time
import zlib

from Xlib import X, display

TITLE = "Vemora sample UI"
WINE = "/usr/lib/wine/wine64"
DESKTOP = (640, 440)


def png(width, height, rows):
    """A PNG of 8-bit RGB rows."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def titled(window):
    for child in window.query_tree().children:
        if child.get_wm_name() == TITLE and child.get_attributes().map_state == X.IsViewable:
            return child
        found = titled(child)
        if found:
            return found
    return None


def main():
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    picture = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(source, "docs", "sample-ui-window.png"))
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                               f"{DESKTOP[0]}x{DESKTOP[1]}x24"], stdout=subprocess.PIPE, text=True)
    screen = display.Display(":" + server.stdout.readline().strip())
    prefix = os.path.join(source, "build", "windows-x86", "screenshot-prefix")
    environment = dict(os.environ, DISPLAY=screen.get_display_name(), WINEPREFIX=prefix, WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=", LC_ALL=os.environ.get("SCREENSHOT_LOCALE", "zh_CN.UTF-8"))
    try:
        if not os.path.isdir(prefix):
            subprocess.run([WINE, "wineboot", "-i"], env=environment, check=True, capture_output=True)
        # Every program of the prefix in one virtual desktop, the size of the display.
        for key, name, value in ((r"HKCU\Software\Wine\Explorer", "Desktop", "Default"),
                                 (r"HKCU\Software\Wine\Explorer\Desktops", "Default", "{}x{}".format(*DESKTOP))):
            subprocess.run([WINE, "reg", "add", key, "/v", name, "/d", value, "/f"], env=environment, check=True,
                           capture_output=True)
        demo = subprocess.Popen([os.path.join(source, "tools", "demo.sh"), "windows-x86", "--ui", "hello"],
                                env=environment)
        deadline = time.monotonic() + 1800  # the first run builds the Qt kits
        while titled(screen.screen().root) is None:
            if demo.poll() is not None or time.monotonic() > deadline:
                sys.exit(f'screenshot-ui.py: no window "{TITLE}" appeared')
            time.sleep(0.5)
        time.sleep(2)  # drawn
        root = screen.screen().root
        image = root.get_image(0, 0, DESKTOP[0], DESKTOP[1], X.ZPixmap, 0xFFFFFFFF)
        pixels = image.data  # BGRX
        rows = [bytes(pixels[offset + index * 4 + channel] for index in range(DESKTOP[0]) for channel in (2, 1, 0))
                for offset in range(0, DESKTOP[0] * DESKTOP[1] * 4, DESKTOP[0] * 4)]
        os.makedirs(os.path.dirname(picture), exist_ok=True)
        with open(picture, "wb") as file:
            file.write(png(DESKTOP[0], DESKTOP[1], rows))
        print(f"screenshot-ui.py: {picture}")
        runner = os.path.join(source, "build", "windows-x86", "tests", "windows_runner.exe")
        subprocess.run([WINE, runner, "--close-window", TITLE], env=environment, check=True)
        demo.wait(timeout=300)
    finally:
        subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=environment)
        screen.close()
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
