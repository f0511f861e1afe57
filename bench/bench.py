#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""velmorin against dialog and whiptail, in pseudo-terminals of 80 x 25.

Runs velmorin, `dialog --menu`, `whiptail --menu` and a floor program (one
line written, then a wait) each in a fresh pseudo-terminal with the same TERM
and locale and a menu of 8 items, alternating the programs over the rounds,
and reports median, minimum and maximum of: time to the first complete
screen, its bytes, bytes for one Down key (and for velmorin one menu change),
CPU time, wake-ups and bytes while idle, peak resident memory, the time from
a Down key's arrival to the last byte of the update, and the time a lone
Escape takes. It also counts velmorin's heap allocations during 70 s of idle
and 10,000 keystrokes (bench/alloc_count.c) and runs the Google Benchmark
microbenchmarks when they are built. The table goes to the terminal and into
docs/PERFORMANCE.md between the bench markers.

The slow-line part (bench/slow_bench.py, slow_line.py, cheapest.py,
slow_report.py) runs the three menus through a relay of fixed speed into a
terminal emulator: Down key to correct screen at 2400 to 19200 baud, the
clock's lag, the resize, and the bytes of each update against the cheapest
repaint for each TERM; its tables go between the bench-slow markers and its
plot to docs/slow-line.svg.

Python 3 with pyte for the slow-line part (bench/slow_bench.py): Debian's
python3-pyte, under /usr/bin/python3; started by another python3 without
pyte, the script runs itself again with /usr/bin/python3. See
docs/PERFORMANCE.md for the command and the options.
"""

import argparse
import datetime
import importlib.util
import os
import pickle
import shutil
import sys
import tempfile
import threading

if importlib.util.find_spec("pyte") is None:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath(
        "/usr/bin/python3"
    ):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise SystemExit("the slow-line part needs pyte: tools/install-packages.sh bench")

import slow_bench  # noqa: E402
import slow_report  # noqa: E402
from allocations import count_allocations  # noqa: E402
from fast_figures import fast_figures, run_microbenchmarks  # noqa: E402
from fast_report import machine, make_report  # noqa: E402
from programs import (  # noqa: E402
    ITEMS,
    LOCALE,
    REPO,
    SECOND_MENU,
    TERM,
    Program,
    build_tools,
    build_velmorin,
    ensure_peers,
    peer_argv,
    write_definition,
)

BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"
SLOW_BEGIN = "<!-- bench-slow:begin -->"
SLOW_END = "<!-- bench-slow:end -->"

# A short run of every part, for CI: the figures mean little, but every
# step runs, the writing of the tables and the plot included. The idle
# sample must hold a recolouring of the frame (every 2 s), or no Down key's
# picture is ever taken for the target.
SMOKE = dict(rounds=1, idle_rounds=1, idle_seconds=1.0, keystrokes=100, alloc_idle=1.0,
             terms="xterm-256color", slow_terms="xterm-256color", rates="960", plot_rates="480",
             presses=2, slow_budget=5.0, sample_seconds=5.0, clock_seconds=3.0)


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=20, help="rounds of the fast figures")
    parser.add_argument("--idle-rounds", type=int, default=5, help="rounds with the idle window")
    parser.add_argument("--idle-seconds", type=float, default=20.0)
    parser.add_argument("--keystrokes", type=int, default=10000)
    parser.add_argument("--alloc-idle", type=float, default=70.0,
                        help="seconds of idle in the allocation count, before the keys")
    parser.add_argument("--slow-only", action="store_true", help="only the slow-line part")
    parser.add_argument("--no-slow", action="store_true", help="leave the slow-line part out")
    parser.add_argument("--terms", default="xterm-256color,tmux-256color,screen,linux",
                        help="TERMs of the slow-line part's byte figures")
    parser.add_argument("--slow-terms", default="xterm-256color,tmux-256color",
                        help="TERMs of the timed slow-line runs")
    parser.add_argument("--rates", default="240,960",
                        help="line speeds in bytes a second (2400 and 9600 baud)")
    parser.add_argument("--plot-rates", default="480,1920",
                        help="more line speeds for the plot, first slow TERM only")
    parser.add_argument("--presses", type=int, default=12, help="Down keys per slow run")
    parser.add_argument("--slow-budget", type=float, default=100.0,
                        help="seconds of Down keys per slow run at most")
    parser.add_argument("--sample-seconds", type=float, default=slow_bench.IDLE_SAMPLE_S,
                        help="seconds of idle sampled on the unthrottled line")
    parser.add_argument("--clock-seconds", type=float, default=20.0,
                        help="seconds of idle the clock is watched at 2400 baud")
    parser.add_argument("--replot", action="store_true",
                        help="the slow-line section and plot again from the last run's figures")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use the binary in --build-dir")
    parser.add_argument("--no-write", action="store_true", help="do not update docs/")
    parser.add_argument("--smoke", action="store_true",
                        help="a short run of every part, written into BUILD_DIR/smoke/, not docs/")
    args = parser.parse_args()
    if args.smoke:
        for name, value in SMOKE.items():
            setattr(args, name, value)
    if args.replot:
        args.slow_only = args.no_build = True
    return args


def main():
    args = parse_args()
    ensure_peers()
    build_dir = os.path.abspath(args.build_dir)
    docs = os.path.join(build_dir, "smoke") if args.smoke else os.path.join(REPO, "docs")
    os.makedirs(docs, exist_ok=True)
    velmorin, velmorin_dynamic = velmorin_builds(build_dir, args)
    floor, shim = build_tools(os.path.join(build_dir, "bench-tools"))
    scratch = tempfile.mkdtemp(prefix="velmorin-bench-")
    programs, velmorin_two = the_programs(scratch, velmorin, floor)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/tmp"),
        "TERM": TERM,
        "LANG": LOCALE,
        "LC_ALL": LOCALE,
    }
    fast = None
    if not args.slow_only:
        fast = fast_figures(programs, velmorin_two, env, args)
    # The allocation count idles for a minute or more: it runs beside the
    # slow-line part, which leaves the processor idle too.
    heap = {}
    counter = None
    if not args.slow_only:
        dynamic = Program("velmorin", [velmorin_dynamic], programs[0].markers,
                          programs[0].directory)
        counter = threading.Thread(target=lambda: heap.update(result=count_allocations(
            dynamic, shim, env, args.keystrokes, args.alloc_idle,
            os.path.join(scratch, "alloc-report"))))
        counter.start()
    if not args.no_slow:
        slow_part(programs, dict(env, TZ="UTC"), scratch, docs, args)
    if counter is not None:
        counter.join()
        report = make_report(*fast, heap["result"], run_microbenchmarks(build_dir), args)
        print(report)
        if not args.no_write:
            update_doc(os.path.join(docs, "PERFORMANCE.md"), report, BEGIN, END)
    shutil.rmtree(scratch, ignore_errors=True)


def velmorin_builds(build_dir, args):
    """The Release velmorin and, for the allocation count, which needs the C
    library's malloc to be interposable, a dynamically linked build of the
    same sources in BUILD_DIR/dynamic."""
    dynamic_dir = os.path.join(build_dir, "dynamic")
    if args.no_build:
        return os.path.join(build_dir, "velmorin"), os.path.join(dynamic_dir, "velmorin")
    velmorin = build_velmorin(build_dir, microbench=not args.slow_only)
    velmorin_dynamic = None
    if not args.slow_only:
        velmorin_dynamic = build_velmorin(dynamic_dir, microbench=False, static=False)
    return velmorin, velmorin_dynamic


def the_programs(scratch, velmorin, floor):
    """The measured programs, velmorin on a menu of ITEMS, and velmorin on two
    menus for the menu change."""
    one_menu = os.path.join(scratch, "one")
    two_menus = os.path.join(scratch, "two")
    os.makedirs(one_menu)
    os.makedirs(two_menus)
    write_definition(one_menu, [("Benchmark menu", ITEMS)])
    write_definition(two_menus, [("Benchmark menu", ITEMS), ("Second menu", SECOND_MENU)])
    programs = [
        Program("velmorin", [velmorin], ITEMS + ["MENU 1 OF 1"], one_menu),
        Program("dialog", peer_argv("dialog"), ITEMS + ["Cancel"]),
        Program("whiptail", peer_argv("whiptail"), ITEMS + ["Cancel"]),
        Program("floor", [floor], ["floor:oneline"], is_floor=True),
    ]
    velmorin_two = Program("velmorin", [velmorin], ITEMS + ["MENU 1 OF 2"], two_menus)
    return programs, velmorin_two


def slow_part(programs, env, scratch, docs, args):
    """The slow-line figures: their section of PERFORMANCE.md and the plot,
    in `docs`."""
    peers = [slow_bench.Program(p.name, p.argv, p.directory or scratch, p.markers)
             for p in programs if not p.is_floor]
    names = [p.name for p in peers]
    terms = args.terms.split(",")
    slow_terms = args.slow_terms.split(",")
    rates = [int(r) for r in args.rates.split(",")]
    plot_rates = [int(r) for r in args.plot_rates.split(",") if r]
    saved = os.path.join(os.path.abspath(args.build_dir), "slow-line-results.pickle")
    if args.replot:
        with open(saved, "rb") as f:
            res = pickle.load(f)
    else:
        res = slow_bench.run_all(peers, env, terms, slow_terms, rates, plot_rates, args.presses,
                                 args.slow_budget, args.clock_seconds, args.sample_seconds)
        res["when"] = f"{datetime.date.today().isoformat()}, {machine()}"
        with open(saved, "wb") as f:
            pickle.dump(res, f)
        # A full run reports a failed run in its table; the smoke run, whose
        # point is that every step works, ends with it.
        if args.smoke and slow_bench.failures(res):
            raise SystemExit(f"slow line: runs failed: {slow_bench.failures(res)}")
    when = res["when"]
    report = slow_report.report(res, names, terms, slow_terms, rates, args, when)
    print(report)
    if not args.no_write:
        update_doc(os.path.join(docs, "PERFORMANCE.md"), report, SLOW_BEGIN, SLOW_END)
        svg = slow_report.svg_plot(res, names, slow_terms[0], f"bench/bench.py, {when}")
        with open(os.path.join(docs, "slow-line.svg"), "w") as f:
            f.write(svg)


def update_doc(path, report, begin, end):
    """Puts `report` between the markers `begin` and `end` of the file `path`."""
    text = open(path).read() if os.path.exists(path) else f"# Performance\n\n{begin}\n{end}\n"
    if begin not in text:
        text += f"\n{begin}\n{end}\n"
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(f"{head}{begin}\n{report}\n{end}{tail}")


if __name__ == "__main__":
    main()
