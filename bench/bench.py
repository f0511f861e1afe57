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
import fcntl
import os
import pickle
import platform
import re
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

try:
    import pyte  # noqa: F401 - needed by the slow-line part
except ImportError:
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != os.path.realpath(
        "/usr/bin/python3"
    ):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise SystemExit("the slow-line part needs pyte: tools/install-packages.sh bench")

import cheapest  # noqa: E402
import slow_bench  # noqa: E402
import slow_line  # noqa: E402
import slow_report  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS, COLS = 25, 80
TERM = "xterm-256color"
LOCALE = "C.UTF-8"

# A burst of output ends when nothing more comes for this long.
QUIET_S = 0.030
CLK_TCK = os.sysconf("SC_CLK_TCK")

ITEMS = [f"Item number {k}" for k in range(1, 9)]
DESCRIPTIONS = [
    "Show the date and the time",
    "Users working on this machine",
    "Files in the current folder",
    "How long the machine has been up",
    "Space left on the disks",
    "Edit the list of menus",
    "Back up the home folders",
    "Shut the machine down",
]
SECOND_MENU = [f"Second menu item {k}" for k in range(1, 9)]
PROMPT = "Choose one item"


def now():
    return time.perf_counter()


# ---------------------------------------------------------------- set-up


def ensure_peers():
    """Installs the benchmark's Debian packages (dialog, whiptail, pyte)
    through tools/install-packages.sh when a peer is missing."""
    if all(shutil.which(p) for p in ("dialog", "whiptail")):
        return
    print("installing the benchmark's packages", file=sys.stderr)
    subprocess.run([os.path.join(REPO, "tools", "install-packages.sh"), "bench"], check=True)


def build_tools(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    floor = os.path.join(out_dir, "floor")
    shim = os.path.join(out_dir, "alloc_count.so")
    here = os.path.join(REPO, "bench")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(here, "floor.c")], check=True)
    subprocess.run(
        ["cc", "-O2", "-shared", "-fPIC", "-o", shim, os.path.join(here, "alloc_count.c"), "-ldl"],
        check=True,
    )
    return floor, shim


def build_velmorin(build_dir, microbench, static=True):
    """Configures and builds the Release binary (and the microbenchmarks)."""
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DVELMORIN_STATIC=" + ("ON" if static else "OFF")]
    if microbench:
        options.append("-DVELMORIN_BENCH=ON")
    subprocess.run(
        ["cmake", "-S", REPO, "-B", build_dir, "-G", "Ninja"] + options,
        check=True,
        stdout=subprocess.DEVNULL,
    )
    targets = ["velmorin"] + (["velmorin_bench"] if microbench else [])
    subprocess.run(["ninja", "-C", build_dir] + targets, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "velmorin")


def write_definition(directory, menus):
    lines = [".benchmark menus"]
    for title, labels in menus:
        lines.append("%" + title)
        for k, label in enumerate(labels):
            lines.append("*" + label)
            lines.append("?" + DESCRIPTIONS[k % len(DESCRIPTIONS)])
            lines.append(f"+echo {k + 1}")
    with open(os.path.join(directory, "velmorin.def"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


# ---------------------------------------------------------------- programs


class Program:
    """One of the measured programs: its command and what its complete
    first screen contains."""

    def __init__(self, name, argv, markers, directory=None, is_floor=False):
        self.name = name
        self.argv = argv
        self.markers = [m.replace(" ", "") for m in markers]
        self.directory = directory
        self.is_floor = is_floor


def peer_argv(tool):
    argv = [tool, "--menu", PROMPT, "0", "0", "8"]
    # whiptail could size itself too (a tighter box of about 1,200 bytes);
    # 18 x 50 is the screen of the earlier whiptail figures.
    if tool == "whiptail":
        argv = [tool, "--menu", PROMPT, "18", "50", "8"]
    for k, label in enumerate(ITEMS):
        argv += [str(k + 1), label]
    return argv


# ---------------------------------------------------------------- pty runs


class Run:
    """A program in a fresh pseudo-terminal; all output is logged with the
    time it was read."""

    def __init__(self, program, env, extra_env=None):
        self.program = program
        self.fd = -1
        self.log = []  # (time, bytes)
        env = dict(env)
        if extra_env:
            env.update(extra_env)
        cwd = program.directory or tempfile.gettempdir()
        winsize = struct.pack("HHHH", ROWS, COLS, 0, 0)
        self.t_start = now()
        pid, fd = os.forkpty()
        if pid == 0:  # the child: size the terminal, then become the program
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, winsize)
                os.chdir(cwd)
                os.execve(program.argv[0], program.argv, env)
            finally:
                os._exit(127)
        self.pid = pid
        self.fd = fd
        os.set_blocking(fd, False)
        self.exited = False
        self.status = None

    def read(self, timeout):
        """Reads what comes within `timeout` s; returns the chunks read."""
        got = []
        end = now() + timeout
        while True:
            left = max(0.0, end - now())
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                break
            try:
                data = os.read(self.fd, 1 << 16)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            t = now()
            if not data:
                self.reap(0.5)
                break
            self.log.append((t, data))
            self.answer(data)
            got.append((t, data))
        return got

    def answer(self, data):
        """Answers device status requests as a terminal does: CSI 5 n with
        CSI 0 n (all is well), CSI 6 n with a cursor position."""
        for m in DSR_RE.finditer(data):
            reply = b"\x1b[0n" if m.group(1) == b"5" else b"\x1b[1;1R"
            try:
                os.write(self.fd, reply)
            except OSError:
                pass

    def read_burst(self, first_timeout, quiet=QUIET_S):
        """Waits up to first_timeout for output, then reads until it has
        been quiet for `quiet` s. Returns the chunks."""
        chunks = self.read_first(first_timeout)
        if not chunks:
            return []
        while True:
            more = self.read_quiet(quiet)
            if not more:
                return chunks
            chunks += more

    def read_first(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return []
        try:
            data = os.read(self.fd, 1 << 16)
        except BlockingIOError:
            return []
        except OSError:
            data = b""
        t = now()
        if not data:
            self.reap(0.5)
            return []
        self.log.append((t, data))
        self.answer(data)
        return [(t, data)]

    def read_quiet(self, quiet):
        r, _, _ = select.select([self.fd], [], [], quiet)
        if not r:
            return []
        return self.read_first(0)

    def write(self, data, timeout=5.0):
        """Writes all of `data` to the terminal's input; returns the time the
        first byte went in. Raises when the program stops reading."""
        t = now()
        end = t + timeout
        view = memoryview(data)
        while view:
            _, w, _ = select.select([], [self.fd], [], max(0.0, end - now()))
            if not w:
                raise RuntimeError(f"{self.program.name} stopped reading its keyboard")
            n = os.write(self.fd, view)
            view = view[n:]
        return t

    def proc(self, name):
        with open(f"/proc/{self.pid}/{name}") as f:
            return f.read()

    def status_field(self, field):
        for line in self.proc("status").splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1])
        return None

    def cpu_ns(self):
        return int(self.proc("schedstat").split()[0])

    def reap(self, timeout):
        end = now() + timeout
        while not self.exited:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.exited = True
                self.status = status
                return True
            if now() > end:
                return False
            time.sleep(0.001)
        return True

    def close(self):
        if not self.exited:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.kill(self.pid, sig)
                except ProcessLookupError:
                    pass
                # drain, so that a restore written on the way out cannot block
                self.read(0.05)
                if self.reap(1.0):
                    break
        try:
            os.close(self.fd)
        except OSError:
            pass


DSR_RE = re.compile(rb"\x1b\[([56])n")
CSI_RE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()*+].|\x1b.")


def visible_text(data):
    text = CSI_RE.sub(b"", data).decode("utf-8", "replace")
    return re.sub(r"[\s\x00-\x1f]", "", text)


def first_screen(run, timeout=5.0):
    """Time from the start to the last byte of the first complete screen, and
    the bytes written up to then. Complete: every marker has been drawn and
    the output then stays quiet for QUIET_S."""
    data = b""
    last = None
    end = run.t_start + timeout
    while now() < end:
        chunks = run.read_first(max(0.0, end - now()))
        if not chunks:
            break
        last = chunks[-1][0]
        data += chunks[-1][1]
        text = visible_text(data)
        if all(m in text for m in run.program.markers):
            while True:
                more = run.read_quiet(QUIET_S)
                if not more:
                    return last - run.t_start, len(data)
                last = more[-1][0]
                data += more[-1][1]
    raise RuntimeError(f"{run.program.name}: no complete first screen within {timeout} s")


def velmorin_idle_due(run, t):
    """True when velmorin may write on its own within the next moment: its
    clock turns at each wall-clock second and its frame recolours every
    2 s after the start."""
    wall = time.time() + (t - now())
    frac = wall - int(wall)
    if frac > 0.85 or frac < 0.08:
        return True
    since = (t - run.t_start) % 2.0
    return since > 1.85 or since < 0.12


def wait_for_quiet_slot(run):
    """Sleeps until velmorin will not be busy with its own idle work during
    a short measurement. The peers never write on their own."""
    if run.program.name != "velmorin":
        run.read_quiet(QUIET_S)
        return
    # After the clock's first turn, which also repaints the blank the cursor
    # rests on, so that every key costs what it costs from then on.
    start_second = int(time.time() - (now() - run.t_start))
    while int(time.time() - 0.1) == start_second:
        run.read(0.01)
    for _ in range(400):
        run.read(0.0)
        if not velmorin_idle_due(run, now()) and not velmorin_idle_due(run, now() + 0.1):
            return
        run.read(0.01)


def cursor_key(run, final):
    """The bytes a terminal sends for a cursor key: ESC O x once the program
    has switched the terminal to application cursor keys, else ESC [ x."""
    data = b"".join(c for _, c in run.log)
    application = data.rfind(b"\x1b[?1h") > data.rfind(b"\x1b[?1l")
    return (b"\x1bO" if application else b"\x1b[") + final


def key_update(run, final, timeout=2.0):
    """Sends a cursor key (its final byte); returns (bytes of the update,
    seconds from the key's arrival to the update's last byte)."""
    wait_for_quiet_slot(run)
    t = run.write(cursor_key(run, final))
    chunks = run.read_burst(timeout)
    if not chunks:
        return 0, None
    return sum(len(c) for _, c in chunks), chunks[-1][0] - t


def lone_escape(run):
    """Seconds from a lone Escape byte to its observable effect.

    Peers: Escape leaves the menu, so the effect is the first byte written
    after it (the terminal's restore on the way out).
    velmorin: Escape is no command at the menu, but every key other than
    Enter parks the cursor at row 10, column 2 of the inner window, while
    start-up leaves it at row 2. Sent before the clock's first turn, the
    Escape's only output is that cursor move, written once the decoder has
    settled the byte as a lone Escape rather than the start of a sequence.
    """
    if run.program.name == "velmorin":
        run.read(0.0)
        t = run.write(b"\x1b")
        chunks = run.read_burst(1.0)
        if not chunks:
            return None, b""
        data = b"".join(c for _, c in chunks)
        return chunks[0][0] - t, data
    t = run.write(b"\x1b")
    chunks = run.read_first(3.0)
    if not chunks:
        return None, b""
    return chunks[0][0] - t, chunks[0][1]


def escape_slot_ok(run):
    """True while velmorin's clock has not turned since start-up and will
    not turn within the escape wait."""
    wall = time.time()
    start_wall = wall - (now() - run.t_start)
    frac = wall - int(wall)
    same_second = int(wall) == int(start_wall + 0.02)
    return same_second and frac < 0.80


# ---------------------------------------------------------------- cells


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


# ---------------------------------------------------------------- allocations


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
        keys = [b"\x1b[B", b"\x1b[A", b"3", b"\x1b[B", b"7", b"\x1bOP", b"\x1b[H", b"\x1b[F",
                b"\x1b[5~", b"\x1b[6~"]
        sent = 0
        while sent < keystrokes:
            batch = b"".join(keys[(sent + k) % len(keys)] for k in range(min(100, keystrokes - sent)))
            sent += min(100, keystrokes - sent)
            run.write(batch)
            run.read(0.0)
        # let every key be handled: the output settles
        while run.read_burst(0.3, quiet=0.2):
            pass
        maps = run.proc("maps")
        os.kill(run.pid, signal.SIGUSR2)
        time.sleep(0.1)
    finally:
        run.close()
    with open(report) as f:
        lines = f.read().split("\n")
    regions = []
    for line in maps.splitlines():
        parts = line.split()
        if len(parts) >= 6 and "x" in parts[1]:
            lo, hi = (int(x, 16) for x in parts[0].split("-"))
            regions.append((lo, hi, int(parts[2], 16), parts[5]))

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
        # The owner is the first frame outside the C library, the unwinder and
        # the C++ runtime (operator new): the code that asked for memory.
        owner = "?"
        for path, _ in frames:
            base = os.path.basename(path)
            if not base.startswith(("libc.so", "ld-linux", "libgcc_s", "libstdc++", "alloc_count")):
                owner = path
                break
        sites.append((count, owner, frames))
    head = lines[0].split() if lines else []
    lost = int(head[1]) if len(head) >= 2 and head[0] == "lost" else 0
    startup = int(head[3]) if len(head) >= 4 and head[2] == "startup" else None
    return total + lost, sites, startup


# ---------------------------------------------------------------- microbenchmarks


def run_microbenchmarks(build_dir):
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


# ---------------------------------------------------------------- report


def stats(values):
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
    parser.add_argument("--replot", action="store_true",
                        help="the slow-line section and plot again from the last run's figures")
    parser.add_argument("--build-dir", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use the binary in --build-dir")
    parser.add_argument("--no-write", action="store_true", help="do not update docs/")
    return parser.parse_args()


def main():
    args = parse_args()
    ensure_peers()
    build_dir = os.path.abspath(args.build_dir)
    # The allocation count needs the C library's malloc to be interposable,
    # so it runs a dynamically linked build of the same sources.
    dynamic_dir = os.path.join(build_dir, "dynamic")
    if args.replot:
        args.slow_only = args.no_build = True
    if args.no_build:
        velmorin = os.path.join(build_dir, "velmorin")
        velmorin_dynamic = os.path.join(dynamic_dir, "velmorin")
    else:
        velmorin = build_velmorin(build_dir, microbench=not args.slow_only)
        if not args.slow_only:
            velmorin_dynamic = build_velmorin(dynamic_dir, microbench=False, static=False)
    floor, shim = build_tools(os.path.join(build_dir, "bench-tools"))

    scratch = tempfile.mkdtemp(prefix="velmorin-bench-")
    one_menu = os.path.join(scratch, "one")
    two_menus = os.path.join(scratch, "two")
    os.makedirs(one_menu)
    os.makedirs(two_menus)
    write_definition(one_menu, [("Benchmark menu", ITEMS)])
    write_definition(two_menus, [("Benchmark menu", ITEMS), ("Second menu", SECOND_MENU)])

    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/tmp"),
        "TERM": TERM,
        "LANG": LOCALE,
        "LC_ALL": LOCALE,
    }
    programs = [
        Program("velmorin", [velmorin], ITEMS + ["MENU 1 OF 1"], one_menu),
        Program("dialog", [shutil.which("dialog")] + peer_argv("dialog")[1:], ITEMS + ["Cancel"]),
        Program("whiptail", [shutil.which("whiptail")] + peer_argv("whiptail")[1:],
                ITEMS + ["Cancel"]),
        Program("floor", [floor], ["floor:oneline"], is_floor=True),
    ]
    velmorin_two = Program("velmorin", [velmorin], ITEMS + ["MENU 1 OF 2"], two_menus)

    fast = None
    if not args.slow_only:
        fast = fast_figures(programs, velmorin_two, env, args)
    # The allocation count idles for a minute or more: it runs beside the
    # slow-line part, which leaves the processor idle too.
    heap = {}
    counter = None
    if not args.slow_only:
        dynamic = Program("velmorin", [velmorin_dynamic], programs[0].markers, one_menu)
        counter = threading.Thread(target=lambda: heap.update(result=count_allocations(
            dynamic, shim, env, args.keystrokes, args.alloc_idle,
            os.path.join(scratch, "alloc-report"))))
        counter.start()
    if not args.no_slow:
        slow_part(programs, dict(env, TZ="UTC"), scratch, args)
    if counter is not None:
        counter.join()
        micro = run_microbenchmarks(build_dir)
        results, names, need_down, need_menu = fast
        report = make_report(results, names, need_down, need_menu, heap["result"], micro, args)
        print(report)
        if not args.no_write:
            update_doc(report, BEGIN, END)
    shutil.rmtree(scratch, ignore_errors=True)


def slow_part(programs, env, scratch, args):
    """The slow-line figures: their section of docs/PERFORMANCE.md and the plot."""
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
                                 args.slow_budget, 20.0)
        res["when"] = f"{datetime.date.today().isoformat()}, {machine()}"
        with open(saved, "wb") as f:
            pickle.dump(res, f)
    when = res["when"]
    report = slow_report.report(res, names, terms, slow_terms, rates, args, when)
    print(report)
    if not args.no_write:
        update_doc(report, SLOW_BEGIN, SLOW_END)
        svg = slow_report.svg_plot(res, names, slow_terms[0], f"bench/bench.py, {when}")
        with open(os.path.join(REPO, "docs", "slow-line.svg"), "w") as f:
            f.write(svg)


def fast_figures(programs, velmorin_two, env, args):
    """The fast figures: each program in turn, then the idle ones side by side."""
    names = [p.name for p in programs]
    results = {n: {} for n in names}

    def add(name, key, value):
        results[name].setdefault(key, []).append(value)

    started = now()
    for rnd in range(args.rounds):
        order = programs[rnd % len(programs):] + programs[: rnd % len(programs)]
        for p in order:
            run = Run(p, env)
            try:
                t, n = first_screen(run)
                add(p.name, "first_ms", t * 1000)
                if p.is_floor:
                    add(p.name, "hwm_kib", run.status_field("VmHWM"))
                    continue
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
        # velmorin with two menus: the lone Escape right after start-up, then
        # a menu change.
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
                break
            finally:
                run.close()
        # Each round's figures above that round's floor, which varies with
        # the machine's load more than the programs do.
        floor_ms = results["floor"]["first_ms"][-1]
        for p in programs:
            if not p.is_floor:
                add(p.name, "first_above", results[p.name]["first_ms"][-1] - floor_ms)
        print(f"round {rnd + 1}/{args.rounds} done ({now() - started:.0f} s)", file=sys.stderr)

    # Idle: the three menus side by side in their own terminals, measured over
    # the same window.
    for rnd in range(args.idle_rounds):
        runs = [Run(p, env) for p in programs if not p.is_floor]
        try:
            for run in runs:
                first_screen(run)
            time.sleep(0.2)
            for run in runs:
                run.read(0.0)
            base = []
            for run in runs:
                base.append((run.cpu_ns(), run.status_field("voluntary_ctxt_switches"),
                             run.status_field("nonvoluntary_ctxt_switches"), len(run.log)))
            t0 = now()
            while now() - t0 < args.idle_seconds:
                r, _, _ = select.select([run.fd for run in runs], [], [], 0.5)
                for run in runs:
                    if run.fd in r:
                        run.read(0.0)
            span = now() - t0
            for run, (cpu, vol, invol, logn) in zip(runs, base):
                name = run.program.name
                add(name, "idle_cpu_pct", (run.cpu_ns() - cpu) / 1e9 / span * 100)
                add(name, "idle_wakeups", (run.status_field("voluntary_ctxt_switches") - vol) / span)
                add(name, "idle_bytes", sum(len(c) for _, c in run.log[logn:]) / span)
        finally:
            for run in runs:
                run.close()
        print(f"idle round {rnd + 1}/{args.idle_rounds} done ({now() - started:.0f} s)",
              file=sys.stderr)

    # Cells that change: the bytes needed for a Down and a menu change.
    need_down = emulator_repaint_need(programs[0], "kcud1", env)
    need_menu = emulator_repaint_need(velmorin_two, "kcuf1", env)
    return results, names, need_down, need_menu



def make_report(results, names, need_down, need_menu, heap, micro, args):
    allocations, sites, startup_allocations = heap
    rows = [
        ("first complete screen, ms", "first_ms", 1, 2, True),
        ("first screen above the floor, ms", "first_above", 1, 2, True),
        ("first screen, bytes", "first_bytes", 1, 0, True),
        ("one Down key, bytes", "down_bytes", 1, 0, True),
        ("one menu change, bytes", "menu_bytes", 1, 0, False),
        ("Down key to last byte of update, ms", "down_ms", 1, 3, True),
        ("menu change to last byte of update, ms", "menu_ms", 1, 3, False),
        ("idle CPU, % of one core", "idle_cpu_pct", 1, 4, True),
        ("idle voluntary context switches per s", "idle_wakeups", 1, 2, True),
        ("idle bytes per s", "idle_bytes", 1, 1, True),
        ("peak resident memory (VmHWM), MiB", "hwm_kib", 1 / 1024, 2, True),
        ("lone Escape taken (velmorin) / acted on (peers), ms", "escape_ms", 1, 1, True),
    ]
    peers = [n for n in names if n not in ("velmorin", "floor")]
    header = ["figure (median, min-max)"] + names + ["velmorin / best peer"]
    table = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for label, key, scale, digits, _ in rows:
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

    lines = []
    lines.append(f"Run on {datetime.date.today().isoformat()}, {machine()}.")
    lines.append(
        f"Pseudo-terminals of {COLS} x {ROWS}, TERM={TERM}, LC_ALL={LOCALE}; {args.rounds} rounds "
        f"alternating the programs for the fast figures, {args.idle_rounds} rounds of "
        f"{args.idle_seconds:g} s for the idle ones (the three menus idle side by side)."
    )
    lines.append("")
    lines += table
    lines.append("")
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
    lines.append("")
    own = sum(c for c, owner, _ in sites if os.path.basename(owner) == "velmorin")
    lines.append(
        f"Heap allocations after start-up during {args.alloc_idle:g} s of idle and then "
        f"{args.keystrokes} keystrokes: {allocations} "
        f"({own} from velmorin's own code); start-up itself made {startup_allocations}, "
        f"all of them before the count began (which shows the counter is in place)."
    )
    for count, owner, frames in sorted(sites, reverse=True)[:5]:
        where = ", ".join(f"{os.path.basename(p)}+{o:#x}" for p, o in frames[:4])
        lines.append(f"  {count} from {os.path.basename(owner)}: {where}")
    lines.append("")
    lines += goal_lines(results, allocations, own, args)
    if micro:
        lines.append("")
        lines.append("| microbenchmark | time (median of 5) | CPU |")
        lines.append("|---|---|---|")
        for name, wall, cpu in micro:
            lines.append(f"| {name} | {wall} | {cpu} |")
    return "\n".join(lines)


def goal_lines(results, allocations, own, args):
    """Each goal of the fast figures with velmorin's median and whether it is
    met (the slow-line section has the goals of the bytes and the line)."""

    def med(name, key):
        st = stats(results[name].get(key, []))
        return st[0] if st else None

    v = lambda key: med("velmorin", key)  # noqa: E731
    peers = ("dialog", "whiptail")
    out = ["| goal | velmorin | met |", "|---|---|---|"]

    def goal(text, value, ok):
        out.append(f"| {text} | {value} | {'yes' if ok else 'NO'} |")

    fastest = min(med(p, "first_above") for p in peers)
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
    peer_hwm = min(med(p, "hwm_kib") for p in peers)
    goal("peak resident memory at most 2.5 MiB and below every peer",
         f"{v('hwm_kib') / 1024:.2f} MiB", v("hwm_kib") <= 2.5 * 1024 and v("hwm_kib") < peer_hwm)
    goal("a lone Escape taken as a key within 30 ms", f"{v('escape_ms'):.1f} ms",
         v("escape_ms") <= 30)
    goal(f"no heap allocation after start-up ({args.alloc_idle:g} s idle, "
         f"{args.keystrokes} keys)", f"{own} own, {allocations} in all", allocations == 0)
    return out


BEGIN = "<!-- bench:begin -->"
END = "<!-- bench:end -->"
SLOW_BEGIN = "<!-- bench-slow:begin -->"
SLOW_END = "<!-- bench-slow:end -->"


def update_doc(report, begin, end):
    """Puts `report` between the markers `begin` and `end` of PERFORMANCE.md."""
    path = os.path.join(REPO, "docs", "PERFORMANCE.md")
    text = open(path).read() if os.path.exists(path) else f"# Performance\n\n{begin}\n{end}\n"
    if begin not in text:
        text += f"\n{begin}\n{end}\n"
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    with open(path, "w") as f:
        f.write(f"{head}{begin}\n{report}\n{end}{tail}")


if __name__ == "__main__":
    main()
