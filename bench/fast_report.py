# SPDX-License-Identifier: MIT
"""The fast figures' section of docs/PERFORMANCE.md: a table of medians with
minimum and maximum by program, the repaint needs, the heap allocations,
each goal and whether velmorin meets it, and the microbenchmarks."""

import datetime
import os
import platform
import statistics

from programs import COLS, LOCALE, PEERS, ROWS, TERM

# (label, figure, scale, digits) of each row of the table.
ROWS_OF_THE_TABLE = [
    ("first complete screen, ms", "first_ms", 1, 2),
    ("first screen above the floor, ms", "first_above", 1, 2),
    ("first screen, bytes", "first_bytes", 1, 0),
    ("one Down key, bytes", "down_bytes", 1, 0),
    ("one menu change, bytes", "menu_bytes", 1, 0),
    ("Down key to last byte of update, ms", "down_ms", 1, 3),
    ("menu change to last byte of update, ms", "menu_ms", 1, 3),
    ("idle CPU, % of one core", "idle_cpu_pct", 1, 4),
    ("idle voluntary context switches per s", "idle_wakeups", 1, 2),
    ("idle bytes per s", "idle_bytes", 1, 1),
    ("peak resident memory (VmHWM), MiB", "hwm_kib", 1 / 1024, 2),
    ("lone Escape taken (velmorin) / acted on (peers), ms", "escape_ms", 1, 1),
]


def stats(values):
    """(median, minimum, maximum) of the values that were measured."""
    values = [v for v in values if v is not None]
    if not values:
        return None
    return statistics.median(values), min(values), max(values)


def fmt(triple, scale=1.0, digits=2):
    if triple is None:
        return "n/a"
    med, lo, hi = (v * scale for v in triple)
    f = f"{{:.{digits}f}}"
    return f"{f.format(med)} ({f.format(lo)}-{f.format(hi)})"


def machine():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} CPUs, Linux {platform.release()}"


def make_report(results, names, need_down, need_menu, heap, micro, args):
    allocations, sites, startup_allocations = heap
    lines = [
        f"Run on {datetime.date.today().isoformat()}, {machine()}.",
        f"Pseudo-terminals of {COLS} x {ROWS}, TERM={TERM}, LC_ALL={LOCALE}; {args.rounds} rounds "
        f"alternating the programs for the fast figures, {args.idle_rounds} rounds of "
        f"{args.idle_seconds:g} s for the idle ones (the three menus idle side by side).",
        "",
    ]
    lines += figure_table(results, names)
    lines.append("")
    lines += repaint_lines(results, need_down, need_menu)
    lines.append("")
    own = sum(c for c, owner, _ in sites if os.path.basename(owner) == "velmorin")
    lines += heap_lines(allocations, own, sites, startup_allocations, args)
    lines.append("")
    lines += goal_lines(results, allocations, own, args)
    if micro:
        lines += ["", "| microbenchmark | time (median of 5) | CPU |", "|---|---|---|"]
        lines += [f"| {name} | {wall} | {cpu} |" for name, wall, cpu in micro]
    return "\n".join(lines)


def figure_table(results, names):
    """Each figure by program, and velmorin's median against the best peer's."""
    peers = [n for n in names if n not in ("velmorin", "floor")]
    header = ["figure (median, min-max)"] + names + ["velmorin / best peer"]
    table = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for label, key, scale, digits in ROWS_OF_THE_TABLE:
        cells = [label]
        for n in names:
            cells.append(fmt(stats(results[n].get(key, [])), scale, digits))
        v = stats(results["velmorin"].get(key, []))
        peer_medians = [s[0] for s in (stats(results[p].get(key, [])) for p in peers) if s]
        if v and peer_medians and min(peer_medians) > 0:
            cells.append(f"{v[0] / min(peer_medians):.2f}")
        elif v and peer_medians:
            cells.append("peers: 0")
        else:
            cells.append("")
        table.append("| " + " | ".join(cells) + " |")
    return table


def repaint_lines(results, need_down, need_menu):
    """velmorin's bytes for a Down key and a menu change against the cheapest
    repaint of the cells that change."""
    lines = []
    if need_down:
        v = stats(results["velmorin"].get("down_bytes", []))
        lines.append(
            f"Cells that change on a Down key: {need_down[1]}; cheapest repaint of only them "
            f"for {TERM} (bench/cheapest.py, pen from the default colours): {need_down[0]} "
            f"bytes; velmorin writes {v[0]:.0f} ({v[0] / need_down[0]:.2f} times)."
        )
    if need_menu:
        v = stats(results["velmorin"].get("menu_bytes", []))
        lines.append(
            f"Cells that change on a menu change: {need_menu[1]}; cheapest repaint: "
            f"{need_menu[0]} bytes; velmorin writes {v[0]:.0f} ({v[0] / need_menu[0]:.2f} times)."
        )
    return lines


def heap_lines(allocations, own, sites, startup_allocations, args):
    """The allocations counted after start-up, and the five busiest sites."""
    lines = [
        f"Heap allocations after start-up during {args.alloc_idle:g} s of idle and then "
        f"{args.keystrokes} keystrokes: {allocations} "
        f"({own} from velmorin's own code); start-up itself made {startup_allocations}, "
        f"all of them before the count began (which shows the counter is in place)."
    ]
    for count, owner, frames in sorted(sites, reverse=True)[:5]:
        where = ", ".join(f"{os.path.basename(p)}+{o:#x}" for p, o in frames[:4])
        lines.append(f"  {count} from {os.path.basename(owner)}: {where}")
    return lines


def goal_lines(results, allocations, own, args):
    """Each goal of the fast figures with velmorin's median and whether it is
    met (the slow-line section has the goals of the bytes and the line)."""

    def med(name, key):
        st = stats(results[name].get(key, []))
        return st[0] if st else None

    v = lambda key: med("velmorin", key)  # noqa: E731
    out = ["| goal | velmorin | met |", "|---|---|---|"]

    def goal(text, value, ok):
        out.append(f"| {text} | {value} | {'yes' if ok else 'NO'} |")

    fastest = min(med(p, "first_above") for p in PEERS)
    goal(f"first screen above the floor at most half the faster peer's ({fastest:.2f} ms / 2)",
         f"{v('first_above'):.2f} ms", v("first_above") <= fastest / 2)
    goal("first screen at most 1,200 bytes", f"{v('first_bytes'):.0f}", v("first_bytes") <= 1200)
    goal("median delay from a key's arrival to the screen's update under 2 ms",
         f"{v('down_ms'):.3f} ms", v("down_ms") < 2.0)
    goal("idle CPU below 0.1 % of one core", f"{v('idle_cpu_pct'):.4f} %", v("idle_cpu_pct") < 0.1)
    goal("idle wake-ups (voluntary context switches) at most 3 a second",
         f"{v('idle_wakeups'):.2f} /s", v("idle_wakeups") <= 3)
    goal("idle output at most 300 bytes a second", f"{v('idle_bytes'):.0f} B/s",
         v("idle_bytes") <= 300)
    peer_hwm = min(med(p, "hwm_kib") for p in PEERS)
    goal("peak resident memory of one menu alone (VmHWM) at most 2.5 MiB and below every peer's",
         f"{v('hwm_kib') / 1024:.2f} MiB", v("hwm_kib") <= 2.5 * 1024 and v("hwm_kib") < peer_hwm)
    goal("a lone Escape taken as a key within 30 ms", f"{v('escape_ms'):.1f} ms",
         v("escape_ms") <= 30)
    goal(f"no heap allocation after start-up ({args.alloc_idle:g} s idle, "
         f"{args.keystrokes} keys)", f"{own} own, {allocations} in all", allocations == 0)
    return out
