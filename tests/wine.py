"""Wine as the tests run it: its programs, the Windows paths of this machine's files, and
commands that report what was still running in their prefix when they did not end."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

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


# Wine's own programs, which run for as long as its server does: the services, the drivers'
# host, the desktop.
WINES_OWN_PROGRAMS = {"services.exe", "winedevice.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "explorer.exe",
                      "wineserver", "wineserver64"}


def _processes(prefix):
    """The processes running in a wine prefix (wine's and the Windows programs it runs): process
    id and command line of each."""
    processes = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() not in environ.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                command = cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:  # ended meanwhile, or not ours to read
            continue
        processes.append((pid, command))
    return processes


def processes_in(prefix):
    """The processes running in a wine prefix, one line each: process id and command line."""
    return "\n".join(f"  {pid} {command}" for pid, command in _processes(prefix)) or "  (none)"


def start_server(env):
    """Starts the wine server of env's WINEPREFIX to run until it is told to end (wineserver
    -k): wine starts its own programs once, not again for every command (several seconds of
    both processors each time)."""
    # The server and wine's own programs (started by the first command) outlive the command
    # that starts them: none of them may hold a pipe that a test reads to its end.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-p"], env=env, check=True, **quiet)
    # What wine says goes to a file (not a pipe), shown in the failure should it not start.
    # Under load wine now and then ends its first program of a new server with status 1 and
    # nothing said: that one call is made once more, and the output says so.
    for attempt in (1, 2):
        with tempfile.TemporaryFile() as wine_output:
            result = subprocess.run([WINE, "cmd", "/c", "exit"], env=env, timeout=180,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=wine_output)
            if result.returncode == 0:
                return
            wine_output.seek(0)
            said = wine_output.read().decode(errors="replace")
        if attempt == 2 or said.strip():
            raise AssertionError(f"wine did not start in {env.get('WINEPREFIX')} (exit status {result.returncode}):\n"
                                 + said)
        print(f"wine failed to start its first program in {env.get('WINEPREFIX')} (exit status {result.returncode}, "
              "nothing said): tried again", file=sys.stderr)


def stop_server(env):
    """Ends the wine server of env's WINEPREFIX and everything running in the prefix, and waits
    until the server is gone: a prefix made at the same path may get the same inode, and with
    it the same server socket."""
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-k"], env=env, **quiet)
    subprocess.run([WINESERVER, "-w"], env=env, timeout=60, **quiet)


def wait_for_programs(env, timeout):
    """Waits until no program runs in env's WINEPREFIX but wine's own; one that has not ended
    within timeout seconds fails with an AssertionError naming what was running."""
    def program(command):
        return re.split(r"[\\/]", command.split(" ", 1)[0])[-1].lower()
    deadline = time.monotonic() + timeout
    while any(program(command) not in WINES_OWN_PROGRAMS for _, command in _processes(env["WINEPREFIX"])):
        if time.monotonic() > deadline:
            raise AssertionError(f"programs in {env.get('WINEPREFIX')} did not end within {timeout} s; running then:\n"
                                 + processes_in(env["WINEPREFIX"]))
        time.sleep(0.1)


def run(command, env, timeout, text=False, errors=None, cwd=None):
    """subprocess.run for commands in env's WINEPREFIX: one that has not ended within timeout
    seconds is ended, and an AssertionError names it and what was running in the prefix.
    Its output goes through files, not pipes: wine's own programs (its services, the desktop)
    are started by the first command that needs them, inherit its output, and outlive it."""
    with tempfile.TemporaryFile() as stdout, tempfile.TemporaryFile() as stderr:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            running = processes_in(env["WINEPREFIX"])
            process.kill()
            process.wait()
            raise AssertionError(f"{' '.join(command)} did not end within {timeout} s; running in its prefix then:\n{running}")
        outputs = []
        for output in (stdout, stderr):
            output.seek(0)
            outputs.append(output.read())
    if text or errors:  # as subprocess decodes text: universal newlines
        outputs = [output.decode(errors=errors or "strict").replace("\r\n", "\n").replace("\r", "\n")
                   for output in outputs]
    return subprocess.CompletedProcess(command, process.returncode, *outputs)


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


if __name__ == "__main__":
    # wine.py <fresh prefix> <copy>: a build tree's one new prefix, which no program runs in and
    # every test's prefix is a copy of, and a first copy.
    import sys
    fresh, copy = sys.argv[1:]
    for prefix in (fresh, copy):
        if os.path.exists(prefix):
            stop_server(dict(os.environ, WINEPREFIX=prefix))
            shutil.rmtree(prefix)
    make_prefix(dict(os.environ, WINEPREFIX=fresh, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml="))
    copy_prefix(fresh, copy)
