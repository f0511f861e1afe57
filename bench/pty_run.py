# SPDX-License-Identifier: MIT
"""A measured program in a pseudo-terminal of its own, every byte it writes
logged with the time it was read, and the moments the benchmark waits for:
the first complete screen, a quiet slot between velmorin's own idle
updates, the update a key brings, a lone Escape taken."""

import fcntl
import os
import re
import select
import signal
import struct
import tempfile
import termios
import time

from programs import COLS, ROWS

# A burst of output ends when nothing more comes for this long.
QUIET_S = 0.030

DSR_RE = re.compile(rb"\x1b\[([56])n")
CSI_RE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[()*+].|\x1b.")


def now():
    return time.perf_counter()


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
