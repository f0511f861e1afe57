# SPDX-License-Identifier: MIT
"""velmorin's heap allocations after start-up, counted by bench/alloc_count.c
loaded with LD_PRELOAD into a dynamically linked build: counting starts at
SIGUSR1 once the first screen is up and the report is written at SIGUSR2,
each allocation with the return addresses that asked for it."""

import os
import signal
import time

from pty_run import Run, first_screen

# The keys typed, in turn: Down, Up, 3, Down, 7, F1, Home, End, PgUp, PgDn.
KEYS = [b"\x1b[B", b"\x1b[A", b"3", b"\x1b[B", b"7", b"\x1bOP", b"\x1b[H", b"\x1b[F", b"\x1b[5~",
        b"\x1b[6~"]
# The code that asks for memory is the first frame outside these: the C
# library, the loader, the unwinder, the C++ runtime (operator new), the shim.
RUNTIME = ("libc.so", "ld-linux", "libgcc_s", "libstdc++", "alloc_count")


def count_allocations(program, shim, env, keystrokes, idle_s, report):
    """Starts velmorin with the counting shim, starts counting once the first
    screen is up, lets it idle for `idle_s` (clock turns and recolourings,
    status requests answered), types `keystrokes` keys and stops counting.
    Returns (allocation count, [(count, owner, frames)], start-up count)."""
    run = Run(program, env, {"LD_PRELOAD": shim, "ALLOC_COUNT_REPORT": report})
    try:
        first_screen(run)
        if shim not in run.proc("maps"):
            raise RuntimeError(f"{program.argv[0]} did not load {shim}: is it linked dynamically?")
        os.kill(run.pid, signal.SIGUSR1)
        run.read(idle_s)
        type_keys(run, keystrokes)
        maps = run.proc("maps")
        os.kill(run.pid, signal.SIGUSR2)
        time.sleep(0.1)
    finally:
        run.close()
    return read_report(report, mapped_code(maps))


def type_keys(run, keystrokes):
    """Types `keystrokes` of KEYS, a hundred at a time, and waits until every
    one has been handled: the output settles."""
    sent = 0
    while sent < keystrokes:
        batch = b"".join(KEYS[(sent + k) % len(KEYS)] for k in range(min(100, keystrokes - sent)))
        sent += min(100, keystrokes - sent)
        run.write(batch)
        run.read(0.0)
    while run.read_burst(0.3, quiet=0.2):
        pass


def mapped_code(maps):
    """The executable mappings of /proc/PID/maps: (low, high, offset, path)."""
    regions = []
    for line in maps.splitlines():
        parts = line.split()
        if len(parts) >= 6 and "x" in parts[1]:
            lo, hi = (int(x, 16) for x in parts[0].split("-"))
            regions.append((lo, hi, int(parts[2], 16), parts[5]))
    return regions


def read_report(report, regions):
    """The shim's report: a head line ("lost N startup M") and a line per
    call site (count and return addresses), the addresses placed in
    `regions`. Returns (allocations, [(count, owner, frames)], start-up)."""
    with open(report) as f:
        lines = f.read().split("\n")

    def where(addr):
        for lo, hi, off, path in regions:
            if lo <= addr < hi:
                return path, addr - lo + off
        return "?", addr

    total = 0
    sites = []
    for line in lines[1:]:
        if not line.strip():
            continue
        fields = line.split()
        count = int(fields[0])
        frames = [where(int(a, 16)) for a in fields[1:]]
        total += count
        owner = next((path for path, _ in frames
                      if not os.path.basename(path).startswith(RUNTIME)), "?")
        sites.append((count, owner, frames))
    head = lines[0].split() if lines else []
    lost = int(head[1]) if len(head) >= 2 and head[0] == "lost" else 0
    startup = int(head[3]) if len(head) >= 4 and head[2] == "startup" else None
    return total + lost, sites, startup
