"""Libraries planted where an elevated program of ours might look for libraries: copies of
the planted library fixture, which leaves "<its path>.loaded" behind when it is loaded."""

import glob
import os
import shutil

# Names of libraries that are not known DLLs of Windows, so a program's imports of them
# are looked for beside it first: those Qt Core used to import, those that planted
# libraries usually take, and those a Qt UI and Windows' own UI libraries load.
SIDE_LOADED_NAMES = [
    "version", "winmm", "userenv", "netapi32", "mpr", "dbghelp", "uxtheme", "dwmapi",
    "cryptbase", "profapi", "wtsapi32", "iphlpapi", "secur32", "sspicli", "bcrypt",
    "propsys", "winhttp", "dnsapi", "wldp", "textshaping", "shfolder",
    "dwrite", "msimg32", "d3d11", "dxgi", "d3d9",
]

# For WINEDLLOVERRIDES: wine loads those planted libraries before its own, as Windows would.
PREFERRED_TO_WINES_OWN = ",".join(SIDE_LOADED_NAMES) + "=n,b"


def plant(library, directory, names=SIDE_LOADED_NAMES):
    for name in names:
        shutil.copy2(library, os.path.join(directory, name + ".dll"))


def loaded_plants(directory):
    """The names of the libraries planted in directory that were loaded since the last look."""
    loaded = glob.glob(os.path.join(directory, "*.dll.loaded"))
    for marker in loaded:
        os.remove(marker)
    return {os.path.basename(marker)[: -len(".dll.loaded")] for marker in loaded}


def unplant_what_wine_loads_itself(directory, calibration_program, run):
    """Removes the libraries planted in directory that wine's own system libraries load from a
    program's directory as it starts, where Windows maps a known DLL's dependencies from the
    system directory: calibration_program, which imports what the launcher imports, is
    started there with run(its path), and what it loaded is not the launcher's doing."""
    calibration = os.path.join(directory, os.path.basename(calibration_program))
    shutil.copy2(calibration_program, calibration)
    run(calibration)
    os.remove(calibration)
    for name in loaded_plants(directory):
        os.remove(os.path.join(directory, name + ".dll"))
