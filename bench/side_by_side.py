#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmorin, dialog and whiptail side by side, in two runs: one idle menu's
memory and wake-ups, two hundred menus at once (memory, processor time,
wake-ups), velmorin-session waiting for its menu, the slow line at its worst
(Down keys at random gaps at 1200, 2400 and 9600 baud, and the clock over a
minute of idle), a definition of 100 MB, and start-up above the floor. The
release build (the project's default options) is measured. The tables go to
the terminal and into docs/PERFORMANCE.md between the side-by-side markers,
the plot to docs/down-key-by-line-speed.svg.
"""

import argparse
import datetime
import os
import pickle
import shutil
import subprocess
import sys
import tempfile

import bench  # re-runs itself with /usr/bin/python3 where pyte is missing
import big_definition
import many_menus
import side_by_side_report
import slow_bench
import slow_worst
import startup_ratio
from fast_report import machine
from programs import (ITEMS, LOCALE, REPO, TERM, Program, build_tools, ensure_peers, peer_argv,
                      write_definition)

PARTS = ("weight", "session", "slow", "big", "startup")
# A short run of every part, for CI (tools/check-bench.sh --smoke): the
# figures mean little, but every step runs, the section and the plot written
# into the build folder.
SMOKE = dict(runs=1, count=3, window=2.0, startup_rounds=2, keys=2, clock_seconds=3.0,
             big_bytes=1_000_000, big_repeats=1, settle=3.0, one_window=2.0)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--count", type=int, default=200, help="menus side by side")
    parser.add_argument("--window", type=float, default=60.0, help="seconds the many are timed")
    parser.add_argument("--startup-rounds", type=int, default=60)
    parser.add_argument("--only", default=",".join(PARTS), help="parts: " + ",".join(PARTS))
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-side-by-side"))
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--no-write", action="store_true", help="do not update docs/")
    parser.add_argument("--replot", action="store_true",
                        help="the section and plot again from the last runs' figures")
    parser.add_argument("--smoke", action="store_true",
                        help="every part briefly, the results into the build folder")
    args = parser.parse_args()
    full = dict(keys=slow_worst.KEYS, clock_seconds=slow_worst.CLOCK_IDLE_S,
                big_bytes=big_definition.SIZE, big_repeats=5, settle=10.0, one_window=30.0)
    for key, value in (SMOKE if args.smoke else full).items():
        setattr(args, key, value)
    return args


def build(build_dir, skip):
    """The release build as the package makes it, and the floor program."""
    if not skip:
        subprocess.run(["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVELMORIN_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["ninja", "-C", build_dir, "velmorin", "velmorin-session"], check=True,
                       stdout=subprocess.DEVNULL)
    floor, _ = build_tools(os.path.join(build_dir, "bench-tools"))
    os.sync()  # freshly written pages would count as the mapping process's own
    return os.path.join(build_dir, "velmorin"), os.path.join(build_dir, "velmorin-session"), floor


def programs(velmorin, floor, scratch):
    menu = os.path.join(scratch, "menu")
    os.makedirs(menu, exist_ok=True)
    write_definition(menu, [("Benchmark menu", ITEMS)])
    return [
        Program("velmorin", [velmorin], ITEMS + ["MENU 1 OF 1"], menu),
        Program("dialog", peer_argv("dialog"), ITEMS + ["Cancel"], scratch),
        Program("whiptail", peer_argv("whiptail"), ITEMS + ["Cancel"], scratch),
        Program("floor", [floor], ["floor:oneline"], scratch, is_floor=True),
    ]


def environment():
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/tmp"),
            "TERM": TERM, "LANG": LOCALE, "LC_ALL": LOCALE, "TZ": "UTC"}


def weight(menus, env, args):
    """One idle menu of each program, then args.count of each at once."""
    out = {}
    for p in menus:
        one = many_menus.measure(p.argv, env, p.directory, 1, args.settle, args.one_window)
        many = many_menus.measure(p.argv, env, p.directory, args.count, args.settle, args.window)
        out[p.name] = {"one": one, "many": many}
        print(f"weight: {p.name} done", file=sys.stderr, flush=True)
    return out


def slow(menus, env, seed, args):
    peers = [slow_bench.Program(p.name, p.argv, p.directory, p.markers) for p in menus]
    plan = {"xterm-256color": [120, 240, 960], "tmux-256color": [120, 240]}
    if args.smoke:
        plan = {"xterm-256color": [960]}
    return slow_worst.measure(peers, env, plan, [120, 240] if not args.smoke else [960], seed,
                              args.keys, args.clock_seconds)


def one_run(k, args, progs, session, env, scratch):
    """Every part asked for, once."""
    parts = set(args.only.split(","))
    menus = [p for p in progs if not p.is_floor]
    out = {}
    if "weight" in parts:
        out["weight"] = weight(menus, env, args)
    if "session" in parts:
        argv = [session, "--velmorin", progs[0].argv[0]]
        home = os.path.join(scratch, "home")
        os.makedirs(home, exist_ok=True)
        out["session"] = many_menus.waiting_session(
            argv, dict(env, HOME=home, XDG_STATE_HOME=os.path.join(home, "state")),
            progs[0].directory, args.settle)
    if "slow" in parts:
        out["slow"] = slow(menus, env, 100 * k + 1, args)
    if "big" in parts:
        out["big"] = big_definition.measure(progs[0], env, scratch, args.big_repeats,
                                            args.big_bytes)
    if "startup" in parts:
        out["startup"] = startup_ratio.summary(
            startup_ratio.rounds(progs, env, args.startup_rounds))
    print(f"run {k + 1} done", file=sys.stderr, flush=True)
    return out


def main():
    args = parse_args()
    build_dir = os.path.abspath(args.build_dir)
    docs = os.path.join(build_dir, "smoke") if args.smoke else os.path.join(REPO, "docs")
    saved = os.path.join(build_dir, "side-by-side.pickle")
    if args.replot:
        with open(saved, "rb") as f:
            runs, when = pickle.load(f)
    else:
        runs, when = measure_runs(args, build_dir)
        with open(saved, "wb") as f:
            pickle.dump((runs, when), f)
    report, svg = side_by_side_report.report(runs, when, args)
    print(report)
    if args.smoke:
        side_by_side_report.check_complete(runs)
    if not args.no_write:
        os.makedirs(docs, exist_ok=True)
        bench.update_doc(os.path.join(docs, "PERFORMANCE.md"), report,
                         side_by_side_report.BEGIN, side_by_side_report.END)
        if svg:
            with open(os.path.join(docs, "down-key-by-line-speed.svg"), "w") as f:
                f.write(svg)


def measure_runs(args, build_dir):
    """Every run of the parts asked for, and when and where they ran."""
    ensure_peers()
    velmorin, session, floor = build(build_dir, args.no_build)
    scratch = tempfile.mkdtemp(prefix="velmorin-side-")
    try:
        progs = programs(velmorin, floor, scratch)
        runs = [one_run(k, args, progs, session, environment(), scratch)
                for k in range(args.runs)]
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return runs, f"{datetime.date.today().isoformat()}, {machine()}"

if __name__ == "__main__":
    main()
