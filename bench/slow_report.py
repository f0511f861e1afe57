# SPDX-License-Identifier: MIT
"""Tables, goals and the SVG plot of the slow-line figures (slow_bench.py)."""

import math
import statistics

import slow_bench

BAUD_PER_BPS = 10  # 8 data bits, a start and a stop bit
CLOCK_IDLE_S = 20.0  # the clock's idle, for results saved without it


def baud(rate):
    return rate * BAUD_PER_BPS


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def ok(flag):
    return "yes" if flag else "NO"


def secs(v, digits=2):
    return "n/a" if v is None else f"{v:.{digits}f} s"


def press_cell(run, timeout_s=60.0):
    """'median / max s (n)' for a press run, or why there is none."""
    if run is None:
        return "n/a"
    if isinstance(run, Exception):
        return f"error: {run}"
    if run.error:
        return run.error
    if not run.latencies:
        return f"> {timeout_s:.0f} s (0 keys)"
    text = f"{med(run.latencies):.2f} / {max(run.latencies):.2f} s ({len(run.latencies)})"
    if run.timeouts:
        text += f", then > {timeout_s:.0f} s"
    return text


def bytes_table(res, names, terms):
    head = ("| TERM | program | first screen | Down key (ratio) | clock tick | recolouring "
            "| idle B/s | resize |")
    lines = [head, "|---|---|---|---|---|---|---|---|"]
    for term in terms:
        for name in names:
            ref = res["refs"].get((name, term))
            if not isinstance(ref, slow_bench.Reference):
                lines.append(f"| {term} | {name} | error: {ref} | | | | | |")
                continue
            down = sum(ref.down_bytes)
            need = sum(ref.down_cheapest)
            cells = [
                term,
                name,
                f"{ref.first_bytes} ({ref.first_cheapest})",
                f"{med(ref.down_bytes):.0f} ({med(ref.down_cheapest):.0f}; {down / need:.2f} x)",
                pair(ref.ticks),
                pair(ref.recolourings),
                f"{ref.idle_bps:.0f}",
                f"{ref.resize_bytes} ({ref.resize_cheapest})",
            ]
            lines.append("| " + " | ".join(cells) + " |")
    return lines


def pair(updates):
    """Median bytes written and median cheapest of a list of idle updates."""
    if not updates:
        return "none"
    written = [n for n, _ in updates]
    return (f"{med(written):.0f} ({med([c for _, c in updates]):.0f}; "
            f"{min(written)}-{max(written)}, {len(updates)})")


def speed_table(res, names, slow_terms, rates):
    lines = ["| TERM | line | first correct screen: " + " / ".join(names) + " | "
             + " | ".join(f"{n}: Down to correct screen" for n in names)
             + f" | {names[0]}: status requests answered |",
             "|---|---|---|" + "---|" * (len(names) + 1)]
    for term in slow_terms:
        for rate in sorted({r for (_, t, r) in res["press"] if t == term}):
            runs = [res["press"].get((n, term, rate)) for n in names]
            firsts = " / ".join(
                secs(r.first_s, 1) if isinstance(r, slow_bench.PressRun) and r.first_s else "n/a"
                for r in runs)
            cells = [term, f"{baud(rate)} baud ({rate} B/s)", firsts] + [press_cell(r) for r in runs]
            cells.append(str(runs[0].requests) if isinstance(runs[0], slow_bench.PressRun) else "")
            lines.append("| " + " | ".join(cells) + " |")
    return lines


def clock_lines(res):
    idle = res.get("clock_s", CLOCK_IDLE_S)
    lines = [f"| TERM | clock behind after {idle:g} s idle at 2400 baud | most behind in the "
             f"{idle:g} s |", "|---|---|---|"]
    for (name, term), lags in sorted(res["clock"].items()):
        if not lags or isinstance(lags, Exception):
            lines.append(f"| {term} | n/a ({lags}) | |")
            continue
        lines.append(f"| {term} | {lags[-1][1]:.1f} s | {max(l for _, l in lags):.1f} s |")
    return lines


def resize_lines(res, names):
    lines = ["| TERM | " + " | ".join(f"{n}: resize to a correct screen at 9600 baud"
                                      for n in names) + " |",
             "|---|" + "---|" * len(names)]
    terms = sorted({t for (_, t) in res["resize"]})
    for term in terms:
        cells = [term]
        for n in names:
            r = res["resize"].get((n, term))
            if r is None or isinstance(r, Exception):
                cells.append(f"n/a ({r})" if r else "n/a")
            elif r[0] is None:
                cells.append(f"never within 60 s ({r[1]} B)")
            else:
                cells.append(f"{r[0]:.2f} s, {r[1]} B")
        lines.append("| " + " | ".join(cells) + " |")
    return lines


def goals(res, slow_terms):
    """The goals of the slow line and of the bytes, with velmorin's figure."""
    out = ["| goal | TERM | velmorin | met |", "|---|---|---|---|"]

    def goal(text, term, value, flag):
        out.append(f"| {text} | {term} | {value} | {ok(flag)} |")

    ref = res["refs"].get(("velmorin", "xterm-256color"))
    if isinstance(ref, slow_bench.Reference):
        t = "xterm-256color"
        goal("idle output at most 300 B/s", t, f"{ref.idle_bps:.0f} B/s", ref.idle_bps <= 300)
        goal("first screen at most 1,200 bytes", t, f"{ref.first_bytes} B", ref.first_bytes <= 1200)
        r = med([n for n, _ in ref.recolourings])
        goal("a recolouring at most 500 bytes", t, f"{r:.0f} B" if r else "n/a",
             r is not None and r <= 500)
        c = med([n for n, _ in ref.ticks])
        goal("a clock tick at most 24 bytes", t, f"{c:.0f} B" if c else "n/a",
             c is not None and c <= 24)
        ratio = sum(ref.down_bytes) / sum(ref.down_cheapest)
        goal("Down at most 1.0 x the cheapest repaint of the changed cells (with rep)", t,
             f"{ratio:.2f} x", ratio <= 1.0)
    for (name, term), ref in sorted(res["refs"].items()):
        if name != "velmorin" or term == "xterm-256color":
            continue
        if not isinstance(ref, slow_bench.Reference):
            continue
        ratio = sum(ref.down_bytes) / sum(ref.down_cheapest)
        goal("Down at most 1.1 x the cheapest repaint without rep", term, f"{ratio:.2f} x",
             ratio <= 1.1)
    for term in slow_terms:
        for rate, limit in GOALS_S.items():
            run = res["press"].get(("velmorin", term, rate))
            m = med(run.latencies) if isinstance(run, slow_bench.PressRun) else None
            flag = m is not None and m <= limit and not run.timeouts
            goal(f"Down to correct screen at {baud(rate)} baud: median at most {limit} s", term,
                 press_cell(run), flag)
        lags = res["clock"].get(("velmorin", term))
        lag = lags[-1][1] if lags and not isinstance(lags, Exception) else None
        goal(f"clock at most 2 s behind after {res.get('clock_s', CLOCK_IDLE_S):g} s idle at "
             "2400 baud", term, secs(lag, 1), lag is not None and lag <= 2.0)
    return out


# ---------------------------------------------------------------- the plot

# Down to correct screen, median, at most (seconds), by line speed (B/s)
GOALS_S = {960: 0.4, 240: 1.5}
COLOURS = {"velmorin": "#c0392b", "dialog": "#2471a3", "whiptail": "#1e8449"}


class Plot:
    """The plot's frame: log-log, line speeds across, seconds up."""

    w, h, left, right, top, bottom = 640, 400, 70, 130, 40, 60
    y_lo, y_hi = -2, 2  # 0.01 s .. 100 s

    def __init__(self, rates):
        self.x_lo, self.x_hi = math.log2(rates[0]) - 0.3, math.log2(rates[-1]) + 0.3

    def px(self, rate):
        return self.left + (math.log2(rate) - self.x_lo) / (self.x_hi - self.x_lo) * (
            self.w - self.left - self.right)

    def py(self, seconds):
        v = min(max(math.log10(max(seconds, 1e-3)), self.y_lo), self.y_hi)
        return self.top + (self.y_hi - v) / (self.y_hi - self.y_lo) * (
            self.h - self.top - self.bottom)


def svg_plot(res, names, term, note, goals_s=None):
    """Median (line) and longest (open mark) time from a Down key to the
    correct screen, by line speed, log-log, for one TERM; velmorin's goals
    (`goals_s`, by rate, GOALS_S unless given) as dashed marks."""
    rates = sorted({r for (_, t, r) in res["press"] if t == term})
    plot = Plot(rates)
    parts = plot_axes(plot, rates, term, GOALS_S if goals_s is None else goals_s)
    for k, name in enumerate(names):
        parts += plot_program(plot, res, name, term, rates, k)
    parts += plot_legend(plot, len(names), note)
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def plot_axes(plot, rates, term, goals_s):
    """The title, the grid with its labels, the frame and the goals' marks
    (`goals_s`: seconds by rate)."""
    w, h, left, right, top, bottom = plot.w, plot.h, plot.left, plot.right, plot.top, plot.bottom
    parts = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
        f'viewBox="0 0 {w} {h}" font-family="sans-serif" font-size="12">',
        f'<rect width="{w}" height="{h}" fill="white"/>',
        f'<text x="{w / 2 - right / 2 + left / 2}" y="22" text-anchor="middle" font-size="14">'
        f"Down key to correct screen by line speed (TERM={term})</text>",
    ]
    for e in range(plot.y_lo, plot.y_hi + 1):
        y = plot.py(10**e)
        label = f"{10**e:g} s"
        parts.append(f'<line x1="{left}" y1="{y:.1f}" x2="{w - right}" y2="{y:.1f}" '
                     'stroke="#ddd"/>')
        parts.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    for rate in rates:
        x = plot.px(rate)
        parts.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{h - bottom}" '
                     'stroke="#eee"/>')
        parts.append(f'<text x="{x:.1f}" y="{h - bottom + 18}" text-anchor="middle">'
                     f"{baud(rate)}</text>")
    parts.append(f'<text x="{(left + w - right) / 2}" y="{h - 18}" text-anchor="middle">'
                 "line speed, baud (log scale)</text>")
    parts.append(f'<rect x="{left}" y="{top}" width="{w - left - right}" '
                 f'height="{h - top - bottom}" fill="none" stroke="#888"/>')
    for rate, limit in goals_s.items():
        if rate in rates:
            x, y = plot.px(rate), plot.py(limit)
            parts.append(f'<line x1="{x - 12:.1f}" y1="{y:.1f}" x2="{x + 12:.1f}" y2="{y:.1f}" '
                         'stroke="#555" stroke-width="2" stroke-dasharray="3,2"/>')
    return parts


def plot_program(plot, res, name, term, rates, k):
    """One program's marks, its line of medians and its legend entry (the
    `k`-th)."""
    colour = COLOURS.get(name, "#555")
    px, py = plot.px, plot.py
    parts = []
    points = []
    for rate in rates:
        run = res["press"].get((name, term, rate))
        if not isinstance(run, slow_bench.PressRun) or not run.latencies:
            continue
        m, hi = med(run.latencies), max(run.latencies)
        points.append((px(rate), py(m)))
        parts.append(f'<circle cx="{px(rate):.1f}" cy="{py(hi):.1f}" r="3.5" fill="none" '
                     f'stroke="{colour}"/>')
        parts.append(f'<circle cx="{px(rate):.1f}" cy="{py(m):.1f}" r="3.5" '
                     f'fill="{colour}"/>')
        if run.timeouts:  # a key not shown within the wait: an arrow at its end
            x, y = px(rate), py(60.0)
            parts.append(f'<path d="M{x - 4:.1f},{y + 3:.1f} L{x:.1f},{y - 5:.1f} '
                         f'L{x + 4:.1f},{y + 3:.1f} Z" fill="{colour}"/>')
            parts.append(f'<text x="{x + 7:.1f}" y="{y + 4:.1f}" font-size="10" '
                         f'fill="{colour}">&gt; 60 s</text>')
    if points:
        path = " ".join(f"{x:.1f},{y:.1f}" for x, y in points)
        parts.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                     'stroke-width="2"/>')
    edge = plot.w - plot.right
    ly = plot.top + 16 + 20 * k
    parts.append(f'<line x1="{edge + 12}" y1="{ly}" x2="{edge + 32}" y2="{ly}" '
                 f'stroke="{colour}" stroke-width="2"/>')
    parts.append(f'<text x="{edge + 38}" y="{ly + 4}">{name}</text>')
    return parts


def plot_legend(plot, programs, note):
    """The legend of the marks below the `programs` entries, and the note."""
    edge = plot.w - plot.right
    ly = plot.top + 16 + 20 * programs + 10
    return [
        f'<circle cx="{edge + 22}" cy="{ly}" r="3.5" fill="#555"/>',
        f'<text x="{edge + 38}" y="{ly + 4}">median</text>',
        f'<circle cx="{edge + 22}" cy="{ly + 18}" r="3.5" fill="none" stroke="#555"/>',
        f'<text x="{edge + 38}" y="{ly + 22}">longest</text>',
        f'<line x1="{edge + 10}" y1="{ly + 36}" x2="{edge + 34}" '
        f'y2="{ly + 36}" stroke="#555" stroke-width="2" stroke-dasharray="3,2"/>',
        f'<text x="{edge + 38}" y="{ly + 40}">velmorin goal</text>',
        f'<text x="{plot.left}" y="{plot.h - 4}" font-size="10" fill="#666">{note}</text>',
    ]


def report(res, names, terms, slow_terms, rates, args, when):
    lines = [
        f"Run on {when}. Each program on a pseudo-terminal of {slow_bench.COLS} x "
        f"{slow_bench.ROWS} (LC_ALL=C.UTF-8, TZ=UTC), read by pyte with REP and status "
        "answers added (bench/slow_line.py), on an unthrottled line (the bytes) and on lines "
        "of fixed speed (the times); 10 bits a byte.",
        "",
        "Bytes on an unthrottled line, each with the cheapest repaint of the same change for "
        "that TERM's terminfo in brackets (bench/cheapest.py); for the Down key also the ratio "
        "of all 7 keys' bytes to their cheapest; idle updates as median (cheapest; "
        "range, count) over "
        f"{res.get('sample_s', slow_bench.IDLE_SAMPLE_S):g} s; the resize from 80 x 25 to "
        f"{slow_bench.RESIZED[1]} x {slow_bench.RESIZED[0]}, priced from a blank screen:",
        "",
    ]
    lines += bytes_table(res, names, terms)
    lines += [
        "",
        f"Down key to correct screen, median / longest (number of keys), up to {args.presses} "
        f"keys at random moments (0.25-2.25 s apart) within {args.slow_budget:g} s; a key "
        "not shown within 60 s ends the run:",
        "",
    ]
    lines += speed_table(res, names, slow_terms, rates)
    lines += ["", "The clock, velmorin alone (the peers show none):", ""]
    lines += clock_lines(res)
    lines += ["", "The resize on a 9600-baud line: time and bytes through the line from the "
              "resize to the correct picture:", ""]
    lines += resize_lines(res, names)
    lines += ["", "![Down key to correct screen by line speed](slow-line.svg)", ""]
    lines += goals(res, slow_terms)
    return "\n".join(lines)
