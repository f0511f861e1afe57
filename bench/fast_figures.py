# SPDX-License-Identifier: MIT
"""The fast figures: each program in a fresh pseudo-terminal in turn, over
rounds that alternate the programs (first screen, a Down key, memory, a lone
Escape; velmorin's menu change), then the three menus idling side by side;
the cells a Down key and a menu change must repaint; and the
microbenchmarks."""

import os
import re
import select
import subprocess
import sys
import tempfile
import time

import cheapest
import slow_bench
import slow_line
from programs import COLS, ROWS
from pty_run import Run, escape_slot_ok, first_screen, key_update, lone_escape, now, visible_text


def fast_figures(programs, velmorin_two, env, args):
    """Every figure by program: {name: {figure: [value of each round]}}, the
    program names, and the repaint needs of a Down key and a menu change."""
    names = [p.name for p in programs]
    results = {n: {} for n in names}

    def add(name, key, value):
        results[name].setdefault(key, []).append(value)

    started = now()
    for rnd in range(args.rounds):
        for p in programs[rnd % len(programs):] + programs[: rnd % len(programs)]:
            measure_one(p, env, add)
        measure_menu_change(velmorin_two, env, add)
        # Each round's figures above that round's floor, which varies with
        # the machine's load more than the programs do.
        floor_ms = results["floor"]["first_ms"][-1]
        for p in programs:
            if not p.is_floor:
                add(p.name, "first_above", results[p.name]["first_ms"][-1] - floor_ms)
        print(f"round {rnd + 1}/{args.rounds} done ({now() - started:.0f} s)", file=sys.stderr)
    for rnd in range(args.idle_rounds):
        measure_idle([p for p in programs if not p.is_floor], env, args.idle_seconds, add)
        print(f"idle round {rnd + 1}/{args.idle_rounds} done ({now() - started:.0f} s)",
              file=sys.stderr)
    # Cells that change: the bytes needed for a Down and a menu change.
    need_down = emulator_repaint_need(programs[0], "kcud1", env)
    need_menu = emulator_repaint_need(velmorin_two, "kcuf1", env)
    return results, names, need_down, need_menu


def measure_one(p, env, add):
    """One program's round: its first screen, a Down key, its peak memory
    and, for the peers, a lone Escape (velmorin's comes with two menus)."""
    run = Run(p, env)
    try:
        t, n = first_screen(run)
        add(p.name, "first_ms", t * 1000)
        if p.is_floor:
            add(p.name, "hwm_kib", run.status_field("VmHWM"))
            return
        add(p.name, "first_bytes", n)
        b, lat = key_update(run, b"B")
        add(p.name, "down_bytes", b)
        add(p.name, "down_ms", lat * 1000 if lat is not None else None)
        add(p.name, "hwm_kib", run.status_field("VmHWM"))
        if p.name != "velmorin":
            t_esc, _ = lone_escape(run)
            add(p.name, "escape_ms", t_esc * 1000 if t_esc is not None else None)
    finally:
        run.close()


def measure_menu_change(velmorin_two, env, add):
    """velmorin with two menus: the lone Escape right after start-up, then a
    menu change; tried again while the clock turns in between."""
    for _attempt in range(10):
        run = Run(velmorin_two, env)
        try:
            first_screen(run)
            if not escape_slot_ok(run):
                continue
            t_esc, data = lone_escape(run)
            if t_esc is None or visible_text(data) != "":
                continue  # the clock turned meanwhile: try again
            add("velmorin", "escape_ms", t_esc * 1000)
            b, lat = key_update(run, b"C")
            add("velmorin", "menu_bytes", b)
            add("velmorin", "menu_ms", lat * 1000 if lat is not None else None)
            return
        finally:
            run.close()


def measure_idle(programs, env, seconds, add):
    """The menus side by side in their own terminals, measured over the same
    window of `seconds`: CPU, wake-ups and bytes, each a second."""
    runs = [Run(p, env) for p in programs]
    try:
        for run in runs:
            first_screen(run)
        time.sleep(0.2)
        for run in runs:
            run.read(0.0)
        base = [(run.cpu_ns(), run.status_field("voluntary_ctxt_switches"), len(run.log))
                for run in runs]
        t0 = now()
        while now() - t0 < seconds:
            r, _, _ = select.select([run.fd for run in runs], [], [], 0.5)
            for run in runs:
                if run.fd in r:
                    run.read(0.0)
        span = now() - t0
        for run, (cpu, vol, logn) in zip(runs, base):
            name = run.program.name
            add(name, "idle_cpu_pct", (run.cpu_ns() - cpu) / 1e9 / span * 100)
            add(name, "idle_wakeups", (run.status_field("voluntary_ctxt_switches") - vol) / span)
            add(name, "idle_bytes", sum(len(c) for _, c in run.log[logn:]) / span)
    finally:
        for run in runs:
            run.close()


def emulator_repaint_need(program, key_cap, env):
    """Runs the program on an unthrottled line into the emulator and returns
    (cheapest bytes, changed cells) of the update for the terminfo key
    `key_cap`, priced for env's TERM (bench/cheapest.py)."""
    term = env["TERM"]
    key = cheapest.strings(term)[key_cap].encode("latin-1")
    relay = slow_line.Relay(program.argv, env, program.directory or tempfile.gettempdir(), None,
                            ROWS, COLS)
    try:
        relay.run(5.0, until=lambda: slow_bench.shows(relay.screen, program.markers))
        relay.run_until_quiet(0.2, 2.0)
        relay.run(1.1, until=lambda: True)  # right after an idle update
        relay.run_until_quiet(slow_bench.QUIET_S, 1.0)
        before = relay.screen.picture()
        relay.press(key)
        relay.run(0.5, until=lambda: True)
        relay.run_until_quiet(slow_bench.QUIET_S, 1.0)
        price, cells, _ = cheapest.Model(term).repaint(before, relay.screen.picture())
    finally:
        relay.close()
    return price, cells


def run_microbenchmarks(build_dir):
    """The Google Benchmark microbenchmarks, when built: (name, time, CPU),
    medians of five repetitions; None without them."""
    binary = os.path.join(build_dir, "velmorin_bench")
    if not os.path.exists(binary):
        return None
    out = subprocess.run(
        [binary, "--benchmark_format=console", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    rows = []
    for line in out.splitlines():
        m = re.match(r"(BM_\S+)_median\s+([\d.]+) (\w+)\s+([\d.]+) (\w+)\s+(\d+)", line)
        if m:
            rows.append((m.group(1), f"{m.group(2)} {m.group(3)}", f"{m.group(4)} {m.group(5)}"))
    return rows
