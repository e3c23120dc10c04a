"""Wine as the tests run it: its programs, and the Windows paths of this machine's files."""

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
WINE_32_BIT_LOADER = "/usr/lib/wine/wine"


def on_drive_z(path):
    """The Windows path of a file of this machine, as wine shows it on drive Z:."""
    return "Z:" + path.replace("/", "\\")
