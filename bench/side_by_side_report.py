# SPDX-License-Identifier: MIT
"""Tables, goals and the plot of bench/side_by_side.py: every figure with
the value of each run, "run 1; run 2"."""

import big_definition
import slow_report
import slow_worst

BEGIN = "<!-- side-by-side:begin -->"
END = "<!-- side-by-side:end -->"
COMMAND = "python3 bench/side_by_side.py"
NAMES = ("velmorin", "dialog", "whiptail")
# Down to correct screen, worst of the keys, at most (s), by line speed (B/s)
WORST_GOALS_S = {240: 0.8, 120: 1.5}


def each(runs, value, digits=0, unit=""):
    """`value(run)` of every run, "a; b", n/a where a run has none."""
    cells = []
    for run in runs:
        try:
            v = value(run)
        except (KeyError, TypeError, StopIteration, ZeroDivisionError):
            v = None
        cells.append("n/a" if v is None else f"{v:.{digits}f}{unit}")
    return "; ".join(cells)


def weight_rows(runs, count):
    """(figure, {name: value function}, digits) of the memory part."""
    def one(key):
        return {n: (lambda r, n=n: r["weight"][n]["one"][key]) for n in NAMES}

    def many(key):
        return {n: (lambda r, n=n: r["weight"][n]["many"][key]) for n in NAMES}

    return [
        ("one idle menu: private dirty, KiB", one("private_dirty_kib"), 0),
        ("one idle menu: Pss, KiB", one("pss_kib"), 0),
        ("one idle menu: wake-ups a second", one("wakeups_per_s"), 2),
        ("one idle menu: processor, % of one core", one("cpu_percent"), 4),
        (f"{count} at once: Pss each, KiB", many("pss_kib"), 0),
        (f"{count} at once: private dirty each, KiB", many("private_dirty_kib"), 0),
        (f"{count} at once: processor, % of one core in all", many("cpu_percent"), 2),
        (f"{count} at once: wake-ups a second in all", many("wakeups_per_s"), 0),
    ]


def weight_table(runs, count):
    lines = ["| figure (run 1; run 2) | " + " | ".join(NAMES) + " |", "|---|---|---|---|"]
    for label, values, digits in weight_rows(runs, count):
        lines.append(f"| {label} | " + " | ".join(each(runs, values[n], digits) for n in NAMES)
                     + " |")
    session = each(runs, lambda r: r["session"]["session"][0])
    menu = each(runs, lambda r: r["session"]["menu"][0])
    lines += ["", "| velmorin-session waiting for its menu (run 1; run 2) | KiB |", "|---|---|",
              f"| the session: private dirty | {session} |",
              f"| the session: Pss | {each(runs, lambda r: r['session']['session'][1])} |",
              f"| its menu: private dirty | {menu} |"]
    return lines


def press(run, name, term, rate):
    return slow_worst.worst(run["slow"]["press"].get((name, term, rate)))


def slow_table(runs):
    """Down key to correct screen: median / worst of 20, each run."""
    lines = ["| TERM | line | " + " | ".join(f"{n}: median / worst, s" for n in NAMES) + " |",
             "|---|---|---|---|---|"]
    keys = sorted({(t, r) for run in runs for (_, t, r) in run.get("slow", {}).get("press", {})},
                  key=lambda k: (k[0], -k[1]))
    for term, rate in keys:
        cells = []
        for name in NAMES:
            parts = []
            for run in runs:
                w = press(run, name, term, rate)
                parts.append("n/a" if w is None else f"{w[0]:.2f} / {w[1]:.2f}")
            cells.append("; ".join(parts))
        lines.append(f"| {term} | {slow_report.baud(rate)} baud | " + " | ".join(cells) + " |")
    return lines


def clock_table(runs):
    lines = ["| TERM | line | the most velmorin's clock was behind in 60 s idle (run 1; run 2) |",
             "|---|---|---|"]
    keys = sorted({k for run in runs for k in run.get("slow", {}).get("clock", {})})
    for term, rate in keys:
        lag = each(runs, lambda r: slow_worst.most_behind(r["slow"]["clock"][(term, rate)]), 2, " s")
        lines.append(f"| {term} | {slow_report.baud(rate)} baud | {lag} |")
    return lines


def big_table(runs):
    lines = ["| 8 items, then 100 MB of | velmorin's first screen, ms | cat, ms | ratio |",
             "|---|---|---|---|"]
    kinds = sorted({k for run in runs for k in run.get("big", {})})
    for kind in kinds:
        lines.append(f"| {kind} | {each(runs, lambda r: r['big'][kind][0], 0)} | "
                     f"{each(runs, lambda r: r['big'][kind][1], 1)} | "
                     f"{each(runs, lambda r: r['big'][kind][0] / r['big'][kind][1], 1)} |")
    return lines


def startup_table(runs):
    lines = ["| first complete screen above the floor, median ms (run 1; run 2) | "
             + " | ".join(NAMES) + " | velmorin / faster peer |", "|---|---|---|---|---|"]
    cells = [each(runs, lambda r, n=n: r["startup"]["medians_ms"][n], 2) for n in NAMES]
    lines.append("| | " + " | ".join(cells) + f" | {each(runs, lambda r: r['startup']['ratio'], 2)} |")
    return lines


def goal_specs(count):
    """(goal, value of a run, met by a value) of every goal."""
    specs = []
    for term in ("xterm-256color", "tmux-256color"):
        for rate, limit in sorted(WORST_GOALS_S.items(), reverse=True):
            specs.append((f"Down to the correct screen, worst of {slow_worst.KEYS} keys, at most "
                          f"{limit} s at {slow_report.baud(rate)} baud ({term})",
                          lambda r, t=term, b=rate: press(r, "velmorin", t, b)[1],
                          lambda v, limit=limit: v <= limit, 2, " s"))
        for rate in (240, 120):
            specs.append((f"the clock never more than 1.5 s behind over 60 s idle at "
                          f"{slow_report.baud(rate)} baud ({term})",
                          lambda r, t=term, b=rate: slow_worst.most_behind(r["slow"]["clock"][(t, b)]),
                          lambda v: v <= 1.5, 2, " s"))
    menu = lambda key: (lambda r: r["weight"]["velmorin"]["one"][key])  # noqa: E731
    many = lambda name, key: (lambda r: r["weight"][name]["many"][key])  # noqa: E731
    specs += [
        ("one idle menu at most 300 KiB private dirty", menu("private_dirty_kib"),
         lambda v: v <= 300, 0, " KiB"),
        (f"Pss each with {count} side by side at most 0.8 x dialog's",
         lambda r: many("velmorin", "pss_kib")(r) / many("dialog", "pss_kib")(r),
         lambda v: v <= 0.8, 2, " x"),
        ("velmorin-session waiting at most 150 KiB private dirty",
         lambda r: r["session"]["session"][0], lambda v: v <= 150, 0, " KiB"),
        ("idle wake-ups at most 1.1 a second on a line that keeps up", menu("wakeups_per_s"),
         lambda v: v <= 1.1, 2, " /s"),
        (f"{count} idle menus at most 2 % of one core over 60 s", many("velmorin", "cpu_percent"),
         lambda v: v <= 2.0, 2, " %"),
    ]
    for kind in big_definition.KINDS:
        specs.append((f"first screen after 8 items and 100 MB of {kind} within 10 x cat",
                      lambda r, k=kind: r["big"][k][0] / r["big"][k][1], lambda v: v <= 10, 1, " x"))
    specs.append(("first screen above the floor at most half the faster peer's, every run",
                  lambda r: r["startup"]["ratio"], lambda v: v <= 0.5, 2, " x"))
    return specs


def goal_table(runs, count):
    lines = ["| goal | velmorin (run 1; run 2) | met |", "|---|---|---|"]
    for text, value, met, digits, unit in goal_specs(count):
        values = []
        for run in runs:
            try:
                values.append(value(run))
            except (KeyError, TypeError, ZeroDivisionError):
                values.append(None)
        if all(v is None for v in values):
            continue  # a part not measured in these runs
        flags = [v is not None and met(v) for v in values]
        lines.append(f"| {text} | {each(runs, value, digits, unit)} | "
                     f"{'yes' if all(flags) else 'NO'} |")
    return lines


def plot(runs, when):
    """Down key to the correct screen by line speed, xterm-256color, the
    first run's keys."""
    press_runs = runs[0].get("slow", {}).get("press", {})
    if not press_runs:
        return None
    res = {"press": {k: v for k, v in press_runs.items() if k[1] == "xterm-256color"}}
    return slow_report.svg_plot(res, list(NAMES), "xterm-256color", f"{COMMAND}, {when}",
                                WORST_GOALS_S)


def report(runs, when, args):
    """The section's text and the plot."""
    lines = [
        f"Run on {when}; {len(runs)} runs, each figure given for each (run 1; run 2). "
        f"`{COMMAND}` remakes all of it (about 25 minutes; `--only PART` for "
        "weight, session, slow, big or startup). Release build, TERM=xterm-256color unless "
        "the row says otherwise, LC_ALL=C.UTF-8; every status request answered at once (or, "
        "on the slow lines, once the line has carried it).",
        "",
        f"Memory after 10 s idle (velmorin's frame recoloured by then) and then wake-ups and "
        f"processor time over 30 s for one menu, over {args.window:g} s for {args.count} copies "
        "side by side, each in a pseudo-terminal of its own (bench/many_menus.py); memory "
        "from /proc/PID/smaps_rollup, median over the copies:",
        "",
    ]
    lines += weight_table(runs, args.count)
    lines += ["", f"Down key to the correct screen, {slow_worst.KEYS} keys at seeded random "
              f"gaps of {slow_worst.GAPS_S[0]:g} to {slow_worst.GAPS_S[1]:g} s, median / worst "
              "(bench/slow_worst.py; the line, the emulator and the reference pictures as in "
              "\"How the slow-line figures are taken\"):", ""]
    lines += slow_table(runs)
    lines += [""] + clock_table(runs)
    lines += ["", "![Down key to correct screen by line speed, worst of the keys]"
              "(down-key-by-line-speed.svg)", ""]
    lines += ["A definition of 100 MB (bench/big_definition.py), median of 5, the file in the "
              "page cache:", ""] + big_table(runs)
    lines += ["", f"Start-up, {args.startup_rounds} interleaved rounds in each run "
              "(bench/startup_ratio.py):", ""] + startup_table(runs)
    lines += ["", "The goals:", ""] + goal_table(runs, args.count)
    return "\n".join(lines), plot(runs, when)


def check_complete(runs):
    """Ends the smoke run when a part of it has no figure: its point is that
    every step works."""
    missing = []
    for k, run in enumerate(runs):
        for (name, term, rate), press_run in run.get("slow", {}).get("press", {}).items():
            if slow_worst.worst(press_run) is None:
                missing.append(f"run {k + 1}: {name} {term} {rate} B/s keys")
        for key, lags in run.get("slow", {}).get("clock", {}).items():
            if slow_worst.most_behind(lags) is None:
                missing.append(f"run {k + 1}: clock {key}")
        session = run.get("session")
        if session is not None and session["menu"] is None:
            missing.append(f"run {k + 1}: velmorin-session ran no menu")
    if missing:
        raise SystemExit("side by side: no figure for " + ", ".join(missing))
