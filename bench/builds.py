#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmorin linked three ways, side by side with dialog and whiptail.

Builds the Release velmorin fully static (-DVELMORIN_STATIC=ON, a static
PIE), dynamic with libstdc++ and libgcc linked in
(-DVELMORIN_STATIC_LIBSTDCXX=ON) and fully dynamic (the default), each with
the hardening flags, and measures for each, alternating the programs over the
rounds:
  - start and exit without a terminal (standard input and output not a
    terminal: velmorin says so and ends with 1), wall time;
  - the first screen in a fresh 80 x 25 pseudo-terminal, as time above the
    floor (bench/floor.c: one line written, then a wait);
  - memory at the menu, once the first screen is drawn: VmHWM from
    /proc/PID/status, Pss and private memory (Private_Clean + Private_Dirty,
    and Private_Dirty alone) from /proc/PID/smaps_rollup.
Prints a Markdown table (medians, with minimum and maximum).

    python3 bench/builds.py [--rounds N] [--work DIR]

Python 3 standard library only; dialog and whiptail are installed from the
system's packages when missing (tools/install-packages.sh bench).
"""

import argparse
import fcntl
import os
import select
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

import many_menus
from programs import ITEMS, REPO, peer_argv

BUILDS = [  # (name, CMake options)
    ("velmorin, fully static", ["-DVELMORIN_STATIC=ON"]),
    ("velmorin, static libstdc++", ["-DVELMORIN_STATIC_LIBSTDCXX=ON"]),
    ("velmorin, fully dynamic", []),
]
QUIET_S = 0.030  # a burst of output ends when nothing more comes for this long
ENV = {"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"}


def build(work):
    binaries = []
    for k, (name, options) in enumerate(BUILDS):
        directory = os.path.join(work, f"build-{k}")
        cmake = ["cmake", "-S", REPO, "-B", directory, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"]
        cmake += ["-DVELMORIN_TESTS=OFF", "-DVELMORIN_STATIC=OFF", "-DVELMORIN_STATIC_LIBSTDCXX=OFF"]
        subprocess.run(cmake + options, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", directory, "velmorin"], check=True, stdout=subprocess.DEVNULL)
        binaries.append((name, os.path.join(directory, "velmorin")))
    floor = os.path.join(work, "floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(REPO, "bench", "floor.c")], check=True)
    # A file just written has dirty pages in the page cache, which smaps
    # counts as the mapping process's Private_Dirty until they are written back.
    os.sync()
    return binaries, floor


def write_definition(directory):
    lines = [".builds benchmark", "%Main menu"]
    for k, label in enumerate(ITEMS):
        lines += ["*" + label, f"?Description {k + 1}", f"+echo {k + 1}"]
    with open(os.path.join(directory, "velmorin.def"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


def start_and_exit(argv, rounds):
    """Median wall time of running argv with no terminal to its end, in ms."""
    times = []
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
    for _ in range(rounds):
        t = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, ENV, file_actions=actions)
        os.waitpid(pid, 0)
        times.append((time.perf_counter() - t) * 1000)
    os.close(null)
    return times


def smaps_rollup(pid):
    fields = many_menus.smaps_rollup(pid)
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                fields["VmHWM"] = int(line.split()[1])
    return fields


def first_screen(argv, cwd):
    """Runs argv in a fresh 80 x 25 pseudo-terminal; gives the time to the
    last byte of its first burst of output (ms) and its memory then (KiB)."""
    t_start = time.perf_counter()
    pid, fd = os.forkpty()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
            os.chdir(cwd)
            os.execve(argv[0], argv, ENV)
        finally:
            os._exit(127)
    last = None
    timeout = 5.0
    while True:
        ready, _, _ = select.select([fd], [], [], timeout)
        if not ready:
            break
        try:
            data = os.read(fd, 1 << 16)
        except OSError:
            data = b""
        if not data:
            break
        last = time.perf_counter()
        timeout = QUIET_S
    memory = smaps_rollup(pid)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    os.close(fd)
    if last is None:
        raise RuntimeError(f"{argv[0]} wrote nothing")
    return (last - t_start) * 1000, memory


def triple(values, digits=2, scale=1.0):
    values = [v * scale for v in values]
    return f"{statistics.median(values):.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--work", default=None, help="build folder (default: a scratch folder)")
    args = parser.parse_args()
    subprocess.run([os.path.join(REPO, "tools", "install-packages.sh"), "bench"], check=True)
    work = args.work or tempfile.mkdtemp(prefix="velmorin-builds-")
    binaries, floor = build(work)
    menu_dir = tempfile.mkdtemp(prefix="velmorin-builds-menu-")
    write_definition(menu_dir)
    programs = [(name, [path]) for name, path in binaries]
    programs += [(tool, peer_argv(tool)) for tool in ("dialog", "whiptail")]
    programs.append(("floor", [floor]))

    results = {name: {"screen": [], "hwm": [], "pss": [], "private": [], "dirty": []}
               for name, _ in programs}
    for _ in range(args.rounds):
        for name, argv in programs:
            ms, memory = first_screen(argv, menu_dir)
            r = results[name]
            r["screen"].append(ms)
            r["hwm"].append(memory["VmHWM"])
            r["pss"].append(memory["Pss"])
            r["private"].append(memory["Private_Clean"] + memory["Private_Dirty"])
            r["dirty"].append(memory["Private_Dirty"])
    starts = {name: start_and_exit([path], args.rounds * 10) for name, path in binaries}
    floor_ms = statistics.median(results["floor"]["screen"])

    print(f"{args.rounds} rounds; start and exit: {args.rounds * 10} runs each; "
          f"floor's first screen {floor_ms:.2f} ms\n")
    print("| program | start and exit, ms | first screen above the floor, ms | VmHWM, MiB "
          "| Pss, MiB | private, MiB | of it dirty, MiB | size, KiB |")
    print("|---|---|---|---|---|---|---|---|")
    for name, argv in programs[:-1]:
        r = results[name]
        start = triple(starts[name]) if name in starts else "-"
        size = f"{os.path.getsize(argv[0]) // 1024}" if name in starts else "-"
        above = [v - floor_ms for v in r["screen"]]
        print(f"| {name} | {start} | {triple(above)} | {triple(r['hwm'], 2, 1 / 1024)} "
              f"| {triple(r['pss'], 2, 1 / 1024)} | {triple(r['private'], 2, 1 / 1024)} "
              f"| {triple(r['dirty'], 2, 1 / 1024)} | {size} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
