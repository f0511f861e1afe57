# SPDX-License-Identifier: MIT
"""The slow-line figures of the benchmark: each program seen through
slow_line's relay and emulator, against a reference run on an unthrottled
line through the same emulator.

Reference (per program and TERM, unthrottled): the first screen and its
bytes; 10 s of idle (IDLE_SAMPLE_S, unless asked otherwise), from which the
cells whose glyph or colours vary (the clock, the recoloured frame) and the
bytes of each clock tick and recolouring come; then 7 Down keys, each
picture kept as the target of the k-th Down; Home; a resize to RESIZED and
its picture. Every burst is priced with the cheapest repaint for the TERM's
terminfo (cheapest.py).

Slow runs (per program, TERM and line speed): Down keys at random moments
until the emulator shows the target; the clock's lag after 20 s of idle (as
long as asked); the resize. All runs of a phase go side by side in threads:
each is its own line, and the load is light.
"""

import concurrent.futures
import random
import re
import statistics
import sys
import threading
import time

import cheapest
import slow_line

now = time.perf_counter
ROWS, COLS = 25, 80
RESIZED = (30, 100)
DOWNS = 7  # Down keys from the first item to the last; then Home
IDLE_SAMPLE_S = 10.0
QUIET_S = 0.03
# An idle update that changes more cells than this beside the clock is a
# recolouring (the first clock tick also repaints the cell under the cursor).
RECOLOURED_CELLS = 10
CLOCK_RE = re.compile(r"(\d\d):(\d\d):(\d\d)")

_print_lock = threading.Lock()


def say(text):
    with _print_lock:
        print(text, flush=True, file=sys.stderr)


class Program:
    def __init__(self, name, argv, cwd, markers):
        self.name = name
        self.argv = argv
        self.cwd = cwd
        self.markers = [m.replace(" ", "") for m in markers]


class Reference:
    """What a program shows on an unthrottled line, and what it writes."""

    def __init__(self):
        self.first_bytes = None
        self.first_cheapest = None
        self.p0 = None
        self.glyph_varies = self.attr_varies = None
        self.downs = []  # pictures after k Downs
        self.down_bytes = []
        self.down_cheapest = []
        self.down_cells = []
        self.ticks = []  # (bytes, cheapest)
        self.recolourings = []
        self.both = []  # idle updates that were both
        self.idle_bps = None
        self.resized = None
        self.resized_varies = None
        self.resize_bytes = None
        self.resize_cheapest = None
        self.error = None

    def target(self, k):
        picture = self.p0 if k == 0 else self.downs[k - 1]
        return slow_line.Target(picture, self.glyph_varies, self.attr_varies)

    def resize_target(self):
        return slow_line.Target(self.resized, *self.resized_varies)


def variation(pictures):
    """slow_line.variation, with the whole clock counted as varying: its
    minutes and hours turn too, later."""
    glyph, attr = slow_line.variation(pictures)
    for rows, _ in pictures:
        for y, row in enumerate(rows):
            text = "".join(cell.data or " " for cell in row)
            for m in CLOCK_RE.finditer(text):
                for x in range(m.start(), m.end()):
                    glyph[y][x] = True
    return glyph, attr


def key_strings(term):
    s = cheapest.strings(term)
    return s["kcud1"].encode("latin-1"), s["khome"].encode("latin-1")


def blank_picture(screen):
    return (
        tuple(tuple(screen.default_char for _ in range(screen.columns)) for _ in range(screen.lines)),
        (0, 0, False),
    )


def shows(screen, markers):
    text = re.sub(r"\s", "", screen.text())
    return all(m in text for m in markers)


def bursts(relay, seconds):
    """Runs the line for `seconds` and returns each burst of output as
    (bytes, picture before, picture after)."""
    out = []
    end = now() + seconds
    before = relay.screen.picture()
    while now() < end:
        got = relay.run(max(0.0, end - now()), until=lambda: True)
        if got is None:
            break
        start = relay.delivered - len(relay.chunks[-1][1])
        relay.run_until_quiet(QUIET_S, 1.0)
        after = relay.screen.picture()
        out.append((relay.delivered - start, before, after))
        before = after
    return out


def make_reference(program, term, env, sample_s=IDLE_SAMPLE_S):
    """The program on an unthrottled line: its first screen, `sample_s` of
    idle, the Down keys and the resize, each burst priced (see the top)."""
    ref = Reference()
    model = cheapest.Model(term)
    # velmorin's clock turns at each second, its frame recolours every 2 s
    # from the start: started at the middle of a second, they do not meet.
    time.sleep((0.5 - time.time()) % 1.0)
    relay = slow_line.Relay(program.argv, dict(env, TERM=term), program.cwd, None, ROWS, COLS)
    try:
        relay.run(5.0, until=lambda: shows(relay.screen, program.markers))
        relay.run_until_quiet(0.2, 2.0)
        if not shows(relay.screen, program.markers):
            raise RuntimeError(f"{program.name} on {term}: no first screen")
        ref.first_bytes = relay.delivered
        first = relay.screen.picture()
        ref.first_cheapest, _, pen = model.repaint(blank_picture(relay.screen), first)
        pen = sample_idle(relay, model, pen, first, sample_s, ref)
        ref.p0 = relay.screen.picture()
        sample_downs(relay, model, pen, key_strings(term), ref)
        sample_resize(relay, model, ref)
    finally:
        relay.close()
    return ref


def sample_idle(relay, model, pen, first, sample_s, ref):
    """What varies while the program idles, and what each idle update costs:
    a clock tick, a recolouring, or both at once. Gives the pen after."""
    pictures = [first]
    t0, d0 = now(), relay.delivered
    idle = bursts(relay, sample_s)
    ref.idle_bps = (relay.delivered - d0) / (now() - t0)
    pictures += [after for _, _, after in idle]
    ref.glyph_varies, ref.attr_varies = variation(pictures)
    for n, before, after in idle:
        price, _, pen = model.repaint(before, after, pen)
        cells = slow_line.changed_cells(before, after)
        recoloured = sum(1 for y, x in cells if not ref.glyph_varies[y][x]) > RECOLOURED_CELLS
        ticked = any(before[0][y][x].data != after[0][y][x].data for y, x in cells)
        if recoloured and ticked:
            ref.both.append((n, price))
        else:
            (ref.recolourings if recoloured else ref.ticks).append((n, price))
    return pen


def sample_downs(relay, model, pen, keys, ref):
    """DOWNS Down keys, each right after an idle update so that none falls
    in, each picture kept as a target; then Home."""
    down, home = keys
    for _ in range(DOWNS):
        relay.run(1.1, until=lambda: True)
        relay.run_until_quiet(QUIET_S, 1.0)
        before = relay.screen.picture()
        d0 = relay.delivered
        relay.press(down)
        relay.run(0.5, until=lambda: True)
        relay.run_until_quiet(QUIET_S, 1.0)
        after = relay.screen.picture()
        price, cells, pen = model.repaint(before, after, pen)
        ref.downs.append(after)
        ref.down_bytes.append(relay.delivered - d0)
        ref.down_cheapest.append(price)
        ref.down_cells.append(cells)
    relay.press(home)
    relay.run_until_quiet(0.2, 2.0)


def sample_resize(relay, model, ref):
    """The resize to RESIZED, its bytes and picture, and what varies after."""
    relay.run(1.1, until=lambda: True)
    relay.run_until_quiet(QUIET_S, 1.0)
    d0 = relay.delivered
    relay.resize(*RESIZED)
    relay.run(2.0, until=lambda: True)  # dialog waits half a second for more resizes
    relay.run_until_quiet(0.2, 3.0)
    ref.resize_bytes = relay.delivered - d0
    ref.resized = relay.screen.picture()
    ref.resize_cheapest = model.repaint(blank_picture(relay.screen), ref.resized)[0]
    pictures = [ref.resized] + [after for _, _, after in bursts(relay, 4.5)]
    ref.resized_varies = variation(pictures)


# ---------------------------------------------------------------- slow runs


class PressRun:
    def __init__(self):
        self.first_s = None  # start to a correct first screen
        self.latencies = []  # key pressed to correct screen, s
        self.line_bytes = []  # bytes through the line meanwhile
        self.timeouts = 0
        self.requests = 0  # status requests the emulator answered
        self.error = None


def press_run(program, term, env, ref, rate, presses, budget_s, key_timeout_s, seed,
              gaps=(0.25, 2.25)):
    """Down keys at random moments (`gaps` s after the previous key's correct
    screen) on a line of `rate` bytes a second."""
    rng = random.Random(seed)
    out = PressRun()
    down, home = key_strings(term)
    relay = slow_line.Relay(program.argv, dict(env, TERM=term), program.cwd, rate, ROWS, COLS)
    try:
        watch = slow_line.Watch(relay, ref.target(0))
        t = relay.run(120.0, until=watch)
        if t is None:
            out.error = "no correct first screen within 120 s"
            return out
        out.first_s = t - relay.t_start
        deadline = now() + budget_s
        for i in range(presses):
            if now() > deadline:
                break
            k = i % DOWNS + 1
            if k == 1 and i > 0:
                relay.press(home)
                if relay.run(key_timeout_s, until=slow_line.Watch(relay, ref.target(0))) is None:
                    break
            relay.run(rng.uniform(*gaps))
            watch = slow_line.Watch(relay, ref.target(k))
            d0 = relay.delivered
            pressed = relay.press(down)
            t = relay.run(key_timeout_s, until=watch)
            if t is None:
                out.timeouts += 1
                break
            out.latencies.append(t - pressed)
            out.line_bytes.append(relay.delivered - d0)
        out.requests = relay.screen.requests
    finally:
        relay.close()
    return out


def clock_run(program, term, env, ref, rate, idle_s):
    """The clock shown against the real time, each second of `idle_s` after
    the first correct screen. Returns [(s since the first screen, lag s)]."""
    relay = slow_line.Relay(program.argv, dict(env, TERM=term), program.cwd, rate, ROWS, COLS)
    lags = []
    try:
        if relay.run(120.0, until=slow_line.Watch(relay, ref.target(0))) is None:
            return None
        t0 = now()
        while now() - t0 < idle_s + 0.01:
            relay.run(1.0)
            m = CLOCK_RE.search(relay.screen.text())
            if not m:
                continue
            h, mi, s = (int(g) for g in m.groups())
            wall = time.time() % 86400
            # Signed, so that a clock read while its digits are half redrawn
            # (shown ahead for a moment) is not taken for one a day behind.
            lag = (wall - (h * 3600 + mi * 60 + s) + 43200) % 86400 - 43200
            lags.append((now() - t0, lag))
    finally:
        relay.close()
    return lags


def resize_run(program, term, env, ref, rate, seed, timeout_s=60.0):
    """Time and line bytes from a resize to the correct resized screen."""
    rng = random.Random(seed)
    relay = slow_line.Relay(program.argv, dict(env, TERM=term), program.cwd, rate, ROWS, COLS)
    try:
        if relay.run(120.0, until=slow_line.Watch(relay, ref.target(0))) is None:
            return None
        relay.run(rng.uniform(0.5, 2.5))
        d0 = relay.delivered
        t0 = relay.resize(*RESIZED)
        t = relay.run(timeout_s, until=slow_line.Watch(relay, ref.resize_target()))
        if t is None:
            return (None, relay.delivered - d0)
        return (t - t0, relay.delivered - d0)
    finally:
        relay.close()


# ---------------------------------------------------------------- all of it


def parallel(jobs):
    """Runs (key, function, args) jobs side by side; gives {key: result},
    an exception standing for a result that failed."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, len(jobs))) as pool:
        futures = {pool.submit(fn, *args): key for key, fn, args in jobs}
        out = {}
        for future in concurrent.futures.as_completed(futures):
            key = futures[future]
            try:
                out[key] = future.result()
            except Exception as e:  # noqa: BLE001 - reported in the table
                out[key] = e
                say(f"slow line: {key}: {e!r}")
        return out


def run_all(programs, env, terms, slow_terms, rates, plot_rates, presses, budget_s, idle_s,
            sample_s=IDLE_SAMPLE_S):
    """Returns a dict of everything measured, keyed by figure: the clock
    watched for `idle_s` of idle, the references' idle sampled for
    `sample_s`."""
    res = {"refs": {}, "press": {}, "clock": {}, "resize": {}, "clock_s": idle_s,
           "sample_s": sample_s}
    started = now()


    jobs = [((p.name, term), make_reference, (p, term, env, sample_s))
            for term in terms for p in programs]
    res["refs"] = parallel(jobs)
    say(f"slow line: references done ({now() - started:.0f} s)")
    jobs = []
    seed = 1
    for term in slow_terms:
        for rate in sorted(set(rates) | (set(plot_rates) if term == slow_terms[0] else set())):
            for p in programs:
                ref = res["refs"].get((p.name, term))
                if isinstance(ref, Reference):
                    jobs.append(((p.name, term, rate), press_run,
                                 (p, term, env, ref, rate, presses, budget_s, 60.0, seed)))
                    seed += 1
        for p in programs:
            ref = res["refs"].get((p.name, term))
            if not isinstance(ref, Reference):
                continue
            if p.name == "velmorin":
                jobs.append((("clock", p.name, term), clock_run, (p, term, env, ref, 240, idle_s)))
            jobs.append((("resize", p.name, term), resize_run, (p, term, env, ref, 960, seed)))
            seed += 1
    done = parallel(jobs)
    for key, value in done.items():
        if key[0] == "clock":
            res["clock"][key[1:]] = value
        elif key[0] == "resize":
            res["resize"][key[1:]] = value
        else:
            res["press"][key] = value
    say(f"slow line: slow runs done ({now() - started:.0f} s)")
    return res


def failures(res):
    """The runs of `res` that ended with an exception, as (figure, key)."""
    return [(figure, key) for figure in ("refs", "press", "clock", "resize")
            for key, value in res[figure].items() if isinstance(value, Exception)]


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None
