"""Wine as the tests run it: its programs, the Windows paths of this machine's files, and
commands that report what was still running in their prefix when they did not end."""

import os
import re
import shutil
import subprocess

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
WINE_32_BIT_LOADER = "/usr/lib/wine/wine"


def on_drive_z(path):
    """The Windows path of a file of this machine, as wine shows it on drive Z:."""
    return "Z:" + path.replace("/", "\\")


def loaded_libraries(trace):
    """The paths of the libraries and programs that wine's loaddll trace says were loaded, in
    lower case."""
    # The trace writes each backslash twice.
    return [path.replace("\\\\", "\\").lower() for path in re.findall(r'Loaded L"([^"]*)"', trace)]


def processes_in(prefix):
    """The processes running in a wine prefix (wine's and the Windows programs it runs), one
    line each: process id and command line."""
    lines = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:  # ended meanwhile, or not ours to read
            continue
        lines.append(f"  {pid} {command}")
    return "\n".join(lines) or "  (none)"


def run(command, env, timeout, **options):
    """subprocess.run for commands in env's WINEPREFIX: one that has not ended within timeout
    seconds is ended, and an AssertionError names it and what was running in the prefix."""
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        running = processes_in(env["WINEPREFIX"])
        process.kill()
        process.communicate()
        raise AssertionError(f"{' '.join(command)} did not end within {timeout} s; running in its prefix then:\n{running}")
    return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def make_prefix(env):
    """Makes env's WINEPREFIX a new prefix, and waits until everything wine started for it has
    ended."""
    result = run([WINE, "wineboot", "-i"], env, 600)
    if result.returncode != 0:
        raise AssertionError(f"wineboot -i failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
    run([WINESERVER, "-w"], env, 600)


# Wine's own programs and libraries: over a gigabyte of a new prefix, and nothing the tests
# run writes to them.
_SHARED_BY_COPIES = [os.path.join("drive_c", "windows", name) for name in ("system32", "syswow64", "winsxs")]


def copy_prefix(prefix, copy):
    """Copies a prefix whose wine has ended; the copy shares wine's own programs and libraries
    with the original (hard links), and has its own of everything else."""
    def copy_file(source, destination):
        if any(os.path.relpath(source, prefix).startswith(shared + os.sep) for shared in _SHARED_BY_COPIES):
            os.link(source, destination)
        else:
            shutil.copy2(source, destination)
    shutil.copytree(prefix, copy, symlinks=True, copy_function=copy_file)
