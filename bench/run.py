#!/usr/bin/env python3
"""Start-up cost of the launcher, side by side with the floor.

Runs the launcher (linux preset) and the floor program alternately, many times, each with
the same UI module: a no-op module, and a module that uses Qt Core. Reports the median wall
time and peak resident memory of each, the instructions each executes (valgrind's
callgrind, Ir: unlike wall time, the same from run to run), the ratios launcher/floor of
time and of instructions, the stripped size of the
Linux launcher and of the Windows images where they are built, and the largest archive
members in the i686 image (from its link map). Writes the figures as JSON, to compare a
later run with (--compare).

    bench/run.py [--runs N] [--output FILE] [--compare EARLIER.json]
"""

import argparse
import collections
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(SOURCE, "build", "linux")
MODULES = {"no-op module": "bench_noop_module.dll", "Qt Core module": "bench_qt_module.dll"}
IMAGES = {
    "linux": ("build/linux/app/Vemora", "strip"),
    "windows-x86": ("build/windows-x86/app/Vemora.exe", "i686-w64-mingw32-strip"),
    "windows-x64": ("build/windows-x64/app/Vemora.exe", "x86_64-w64-mingw32-strip"),
}
PRODUCT_LINK_MAP = "build/windows-x86/launcher/Vemora.map"


def build():
    subprocess.run(["cmake", "--preset", "linux"], cwd=SOURCE, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "linux", "--target", "Vemora", "bench_floor",
                    "bench_noop_module", "bench_qt_module"], cwd=SOURCE, check=True, stdout=subprocess.DEVNULL)


def layout(root, module):
    """An application directory holding the launcher, the floor and bin/ui_main.dll."""
    os.makedirs(os.path.join(root, "bin"))
    shutil.copy2(os.path.join(BUILD, "app", "Vemora"), root)
    shutil.copy2(os.path.join(BUILD, "bench", "bench_floor"), root)
    shutil.copy2(os.path.join(BUILD, "bench", module), os.path.join(root, "bin", "ui_main.dll"))
    return {"launcher": os.path.join(root, "Vemora"), "floor": os.path.join(root, "bench_floor")}


def wall_time(program):
    """Seconds from spawning the program to its end."""
    with open(os.devnull, "wb") as devnull:
        start = time.perf_counter()
        pid = os.posix_spawn(program, [program], os.environ, file_actions=[
            (os.POSIX_SPAWN_DUP2, devnull.fileno(), 1), (os.POSIX_SPAWN_DUP2, devnull.fileno(), 2)])
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} failed with status {status}")
    return elapsed


def peak_memory(program):
    """Peak resident memory in KiB, as GNU time reports it. (A child spawned from here
    would count this interpreter's memory from before its exec.)"""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", program], capture_output=True, text=True, check=True)
    return int(result.stderr.strip().splitlines()[-1])


def instructions(program):
    """Instructions executed from the first one of the process to its exit, dynamic linking
    included (callgrind's Ir)."""
    with tempfile.TemporaryDirectory(prefix="vemora-callgrind-") as directory:
        output = os.path.join(directory, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={output}", program],
                       capture_output=True, check=True)
        with open(output) as file:
            (total,) = re.findall(r"^totals: (\d+)", file.read(), re.MULTILINE)
    return int(total)


def measure(programs, runs, warmup):
    times = {name: [] for name in programs}
    for round_number in range(warmup + runs):
        for name, program in programs.items():  # alternately, so drift hits both alike
            elapsed = wall_time(program)
            if round_number >= warmup:
                times[name].append(elapsed)
    return {name: {"median_ms": round(statistics.median(times[name]) * 1000, 3),
                   "peak_kib": max(peak_memory(program) for _ in range(5)),
                   "instructions": instructions(program)}
            for name, program in programs.items()}


def image_sizes():
    sizes = {}
    for preset, (path, strip) in IMAGES.items():
        full = os.path.join(SOURCE, path)
        if os.path.exists(full):
            with tempfile.NamedTemporaryFile() as stripped:
                subprocess.run([strip, "-o", stripped.name, full], check=True)
                sizes[preset] = os.path.getsize(stripped.name)
    return sizes


def largest_members(link_map, count=10):
    """The archive members (or object files) whose input sections the link kept, largest
    first, in bytes, from a GNU ld link map."""
    sizes = collections.Counter()
    with open(link_map, errors="replace") as file:
        lines = file.read().split("Linker script and memory map", 1)[1].splitlines()
    section_alone = False  # a long section name stands alone, its address and size follow
    for line in lines:
        match = re.match(r"^ \.\S+\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        if not match and section_alone:
            match = re.match(r"^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$", line)
        section_alone = bool(re.match(r"^ \.\S+$", line))
        if match:
            name = match.group(2).strip()
            member = re.match(r".*/([^/()]+\.a)\((.+)\)$", name)
            sizes[f"{member.group(1)}({member.group(2)})" if member else os.path.basename(name)] += int(match.group(1), 16)
    return sizes.most_common(count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--warmup", type=int, default=20)
    parser.add_argument("--output", default=os.path.join(BUILD, "bench", "results.json"))
    parser.add_argument("--compare")
    options = parser.parse_args()

    build()
    results = {"runs": options.runs, "modules": {}, "stripped_image_bytes": image_sizes()}
    product_link_map = os.path.join(SOURCE, PRODUCT_LINK_MAP)
    if os.path.exists(product_link_map):
        results["largest_members_windows_x86"] = largest_members(product_link_map)
    with tempfile.TemporaryDirectory(prefix="vemora-bench-") as root:
        for title, module in MODULES.items():
            figures = measure(layout(os.path.join(root, module), module), options.runs, options.warmup)
            figures["ratio"] = round(figures["launcher"]["median_ms"] / figures["floor"]["median_ms"], 3)
            figures["instructions_ratio"] = round(figures["launcher"]["instructions"] / figures["floor"]["instructions"], 3)
            results["modules"][title] = figures

    earlier = None
    if options.compare:
        with open(options.compare) as file:
            earlier = json.load(file)
    for title, figures in results["modules"].items():
        print(f"{title}:")
        for name in ("launcher", "floor"):
            print(f"  {name:8} median {figures[name]['median_ms']:8.3f} ms   peak {figures[name]['peak_kib']:7d} KiB"
                  f"   {figures[name]['instructions']:11,d} instructions")
        was = earlier["modules"].get(title, {}) if earlier else {}
        for label, key in (("time", "ratio"), ("instructions", "instructions_ratio")):
            line = f"  launcher/floor, {label}: {figures[key]:.3f}"
            if key in was:
                line += f"   (was {was[key]:.3f})"
            print(line)
    for preset, size in results["stripped_image_bytes"].items():
        line = f"{preset} launcher, stripped: {size} bytes ({size / 2**20:.2f} MiB)"
        if earlier and preset in earlier.get("stripped_image_bytes", {}):
            line += f"   (was {earlier['stripped_image_bytes'][preset]})"
        print(line)

    if "largest_members_windows_x86" in results:
        print("largest archive members in the windows-x86 image:")
        for member, size in results["largest_members_windows_x86"]:
            print(f"  {size / 1024:8.1f} KiB  {member}")

    os.makedirs(os.path.dirname(options.output), exist_ok=True)
    with open(options.output, "w") as file:
        json.dump(results, file, indent=2)
    print(f"figures written to {options.output}")


if __name__ == "__main__":
    main()
