# SPDX-License-Identifier: MIT
"""A slow line between a program and a terminal emulator, for the benchmark.

The program runs on a pseudo-terminal; a relay drains the master side at a
fixed byte rate (the pseudo-terminal's own kernel buffer sits in between, as a
real link's buffers do) into pyte, taught here what a real terminal does
and pyte 0.8 does not: REP (`CSI n b`, terminfo `rep`), a clear that colours
every cell, and no crash on a private status request. The emulator's answers
to status requests (`CSI 5 n` -> `CSI 0 n`, `CSI 6 n` -> the cursor
position) and the keys go back to the program through the same kind of
throttled line.
"""

import fcntl
import os
import struct
import termios
import time

import pyte

now = time.perf_counter

# The relay's period: bytes are handed over in slices of this length.
STEP_S = 0.005


class Emulator(pyte.Screen):
    """pyte's screen with REP and with answers sent back to the program."""

    def __init__(self, columns, lines, answer):
        super().__init__(columns, lines)
        self._answer = answer
        self.last_graphic = None
        self.requests = 0  # status requests answered

    def draw(self, data):
        super().draw(data)
        if data:
            self.last_graphic = data[-1]

    def repeat_last_character(self, count=0, *rest, **kwargs):
        """REP: the preceding graphic character, `count` (at least 1) more times."""
        if self.last_graphic is not None:
            super().draw(self.last_graphic * max(1, count))

    def erase_in_display(self, how=0, *rest, **kwargs):
        """ED as a terminal does it: every cell of the lines erased takes the
        cursor's colours (pyte 0.8 sets only the cells written before, so a
        cell never written kept the default background after a coloured
        clear and showed another colour once written with the same one)."""
        lines = {0: range(self.cursor.y + 1, self.lines), 1: range(self.cursor.y)}.get(
            how, range(self.lines))
        self.dirty.update(lines)
        for y in lines:
            line = self.buffer[y]
            for x in range(self.columns):
                line[x] = self.cursor.attrs
        if how in (0, 1):
            self.erase_in_line(how)

    def report_device_status(self, mode=0, *rest, **kwargs):
        if kwargs.get("private"):
            return  # DECXCPR and friends: not needed here
        self.requests += 1
        super().report_device_status(mode)

    def write_process_input(self, data):
        self._answer(data.encode("ascii"))

    def picture(self):
        """The screen as a tuple of rows of pyte Chars, and the cursor."""
        rows = tuple(
            tuple(self.buffer[y][x] for x in range(self.columns)) for y in range(self.lines)
        )
        return rows, (self.cursor.x, self.cursor.y, self.cursor.hidden)

    def text(self):
        return "\n".join(
            "".join(self.buffer[y][x].data for x in range(self.columns)) for y in range(self.lines)
        )


class EmulatorStream(pyte.ByteStream):
    csi = dict(pyte.ByteStream.csi, b="repeat_last_character")


class Line:
    """One direction of the line: at most `rate` bytes a second (None: no
    limit), credit capped so that an idle line banks nothing."""

    def __init__(self, rate):
        self.rate = rate
        self.credit = 0.0
        self.burst = max(2.0, rate * 0.05) if rate else None  # 50 ms of late wake-up

    def allowance(self, dt):
        if self.rate is None:
            return 1 << 16
        self.credit = min(self.credit + self.rate * dt, self.burst)
        return int(self.credit)

    def spent(self, n):
        if self.rate is not None:
            self.credit -= n


class Relay:
    """A program on a pseudo-terminal of `rows` x `cols`, seen through a line
    of `rate` bytes a second in each direction and the emulator."""

    def __init__(self, argv, env, cwd, rate, rows, cols):
        self.rate = rate
        self.down = Line(rate)
        self.up_line = Line(rate)
        self.up = bytearray()  # keys and answers not yet sent to the program
        self.screen = Emulator(cols, rows, self.up.extend)
        self.stream = EmulatorStream(self.screen)
        self.delivered = 0  # bytes the emulator has received
        self.raw = bytearray()  # all of them, for the cursor-key mode
        self.chunks = []  # (time, bytes) as delivered
        self.exited = False
        winsize = struct.pack("HHHH", rows, cols, 0, 0)
        pid, fd = os.forkpty()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, winsize)
                os.chdir(cwd)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        os.set_blocking(fd, False)
        self.t_start = now()
        self.t_last = self.t_start

    # ------------------------------------------------------------ the line

    def pump(self):
        """Moves what the line carries since the last call. Returns the
        bytes delivered to the emulator."""
        t = now()
        dt, self.t_last = t - self.t_last, t
        data = b""
        n = self.down.allowance(dt)
        if n > 0 and not self.exited:
            try:
                data = os.read(self.fd, n)
            except BlockingIOError:
                data = b""
            except OSError:
                self.exited = True
                data = b""
        if data:
            self.down.spent(len(data))
            self.delivered += len(data)
            self.raw += data
            self.chunks.append((t, data))
            self.stream.feed(data)
        n = self.up_line.allowance(dt)
        if n > 0 and self.up and not self.exited:
            try:
                sent = os.write(self.fd, bytes(self.up[:n]))
            except (BlockingIOError, OSError):
                sent = 0
            del self.up[:sent]
            self.up_line.spent(sent)
        return data

    def run(self, seconds, until=None):
        """Runs the line for up to `seconds`, or until `until()` is true
        after a delivery (checked then only). Returns the time it became
        true, else None."""
        end = now() + seconds
        while True:
            data = self.pump()
            if data and until is not None and until():
                return self.t_last
            left = end - now()
            if left <= 0:
                return None
            time.sleep(min(STEP_S, left))

    def run_until_quiet(self, quiet, limit):
        """Runs until nothing has come for `quiet` s (or `limit` s)."""
        end = now() + limit
        last = now()
        while now() < end:
            if self.pump():
                last = self.t_last
            elif now() - last >= quiet:
                return
            time.sleep(STEP_S)

    def press(self, data):
        """Queues a key on the line to the program; returns the time."""
        self.up.extend(data)
        return now()

    def application_keys(self):
        raw = bytes(self.raw)
        return raw.rfind(b"\x1b[?1h") > raw.rfind(b"\x1b[?1l")

    def cursor_key(self, final):
        return (b"\x1bO" if self.application_keys() else b"\x1b[") + final

    def resize(self, rows, cols):
        """The terminal's window changes size: the emulator at once, the
        program through the kernel's SIGWINCH."""
        self.screen.resize(rows, cols)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        return now()

    def close(self):
        for sig in (15, 9):
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                pass
            end = now() + 1.0
            while now() < end:
                try:
                    os.read(self.fd, 1 << 16)
                except (BlockingIOError, OSError):
                    pass
                pid, _ = os.waitpid(self.pid, os.WNOHANG)
                if pid == self.pid:
                    os.close(self.fd)
                    return
                time.sleep(0.01)
        os.close(self.fd)


# ---------------------------------------------------------------- pictures


def look(cell):
    """What of a cell's attributes can be seen: for a blank (not reversed,
    underlined or struck through) only its background, since a blank shows
    no foreground colour and no boldness."""
    if cell.data in (" ", "") and not (cell.reverse or cell.underscore or cell.strikethrough):
        return ("blank", cell.bg)
    return cell[1:]


def same(a, b):
    return a.data == b.data and look(a) == look(b)



class Target:
    """A picture to reach, compared on the cells that hold still in the
    reference: a cell's glyph where its glyph never varied while the
    reference idled (the clock varies), its colours where they never
    varied (the recoloured frame varies)."""

    def __init__(self, picture, glyph_varies, attr_varies):
        rows, _ = picture
        self.lines = []
        for y, row in enumerate(rows):
            checks = []
            for x, cell in enumerate(row):
                glyph = None if glyph_varies[y][x] else cell.data
                attrs = None if attr_varies[y][x] else look(cell)
                if glyph is not None or attrs is not None:
                    checks.append((x, glyph, attrs))
            self.lines.append(checks)

    def wrong_lines(self, screen, lines=None):
        wrong = set()
        for y in range(len(self.lines)) if lines is None else lines:
            if y >= len(self.lines) or y >= screen.lines:
                continue
            row = screen.buffer[y]
            for x, glyph, attrs in self.lines[y]:
                cell = row[x]
                if (glyph is not None and cell.data != glyph) or (
                    attrs is not None and look(cell) != attrs
                ):
                    wrong.add(y)
                    break
        return wrong


class Watch:
    """Tells, after each delivery, whether the screen shows a target: only
    the lines the emulator marked dirty are compared again."""

    def __init__(self, relay, target):
        self.relay = relay
        self.target = target
        relay.screen.dirty.clear()
        self.wrong = target.wrong_lines(relay.screen)

    def __call__(self):
        screen = self.relay.screen
        dirty = set(screen.dirty)
        screen.dirty.clear()
        self.wrong = (self.wrong - dirty) | self.target.wrong_lines(screen, dirty)
        return not self.wrong


def variation(pictures):
    """Which cells' glyphs and which cells' visible colours vary across pictures."""
    rows0, _ = pictures[0]
    h, w = len(rows0), len(rows0[0])
    glyph = [[False] * w for _ in range(h)]
    attr = [[False] * w for _ in range(h)]
    for rows, _ in pictures[1:]:
        for y in range(h):
            for x in range(w):
                a, b = rows0[y][x], rows[y][x]
                if a.data != b.data:
                    glyph[y][x] = True
                if look(a) != look(b):
                    attr[y][x] = True
    return glyph, attr


def changed_cells(before, after):
    rows_b, _ = before
    rows_a, _ = after
    return [
        (y, x)
        for y in range(len(rows_a))
        for x in range(len(rows_a[0]))
        if not same(rows_b[y][x], rows_a[y][x])
    ]
