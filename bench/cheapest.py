# SPDX-License-Identifier: MIT
"""The cheapest repaint of the cells that change between two screens, as a
reference for the bytes a program writes: a greedy encoder priced with the
strings of a terminfo entry (docs/PERFORMANCE.md explains the model).

Row by row, left to right, each run of changed cells is reached by the
shortest of cup, hpa, vpa, cuf/cub/cud/cuu, CR plus cuf, or by rewriting the
unchanged cells in between; colours and attributes change only where they
differ from the pen (setaf, setab, op, bold, rev, or sgr0 and then what is
needed); a stretch of equal cells is written as one glyph and `rep` when the
entry has `rep` and that is shorter, or, for blanks whose colours an erase
gives (`bce`, or the default background), erased with `ech` or `el`; where
more than half the screen changes, `clear` first is tried too; the cursor
ends where the program left it. The pen starts as the previous update left
it (the default colours at first): an encoder that knows what the terminal
holds need not reset it.
"""

import json
import subprocess
import sys

from pyte.graphics import FG_BG_256

from slow_line import look, same

NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
MAX_ROWS, MAX_COLS = 40, 120

_CACHE = {}


def _dump(term):
    """Lengths of the strings of `term`'s entry (runs in a child process:
    the curses module sets up one terminal per process)."""
    import curses

    with open("/dev/null", "w") as null:
        curses.setupterm(term, null.fileno())

    def cap(name, *args):
        s = curses.tigetstr(name)
        if s is None:
            return None
        return len(curses.tparm(s, *args)) if args else len(s)

    def table(name, count, offset=0):
        if curses.tigetstr(name) is None:
            return None
        return [cap(name, n + offset) for n in range(count)]

    def key(name):
        value = curses.tigetstr(name)
        return value.decode("latin-1") if value is not None else None

    out = {
        "kcud1": key("kcud1"),
        "khome": key("khome"),
        "kcuf1": key("kcuf1"),
        "cup": None
        if curses.tigetstr("cup") is None
        else [[cap("cup", r, c) for c in range(MAX_COLS)] for r in range(MAX_ROWS)],
        "hpa": table("hpa", MAX_COLS),
        "vpa": table("vpa", MAX_ROWS),
        "cuf": table("cuf", MAX_COLS),
        "cub": table("cub", MAX_COLS),
        "cud": table("cud", MAX_ROWS),
        "cuu": table("cuu", MAX_ROWS),
        "cuf1": cap("cuf1"),
        "cub1": cap("cub1"),
        "cud1": cap("cud1"),
        "cuu1": cap("cuu1"),
        "cr": cap("cr"),
        "bce": curses.tigetflag("bce") > 0,
        "ech": table("ech", MAX_COLS),
        "el": cap("el"),
        "clear": cap("clear"),
        "setaf": table("setaf", 256),
        "setab": table("setab", 256),
        "sgr0": cap("sgr0"),
        "op": cap("op"),
        "bold": cap("bold"),
        "rev": cap("rev"),
        # rep(c, n) less the character itself, which is written as UTF-8
        "rep": None
        if curses.tigetstr("rep") is None
        else [None, None] + [cap("rep", ord("x"), n) - 1 for n in range(2, MAX_COLS + 1)],
    }
    json.dump(out, sys.stdout)


def strings(term):
    if term not in _CACHE:
        out = subprocess.run(
            [sys.executable, __file__, term], check=True, capture_output=True, text=True
        ).stdout
        _CACHE[term] = json.loads(out)
    return _CACHE[term]


def has_rep(term):
    return strings(term)["rep"] is not None


def colour(name):
    """pyte's colour name or hex string as a colour number, None for default."""
    if name == "default":
        return None
    if name in NAMES:
        return NAMES.index(name)
    try:
        return FG_BG_256.index(name)
    except ValueError:
        return None


def pen_of(cell, pen=None):
    """The pen a cell needs; for a blank, whose foreground and boldness do
    not show, the current pen's foreground and boldness will do."""
    if pen is not None and look(cell)[0] == "blank" and not pen[3]:
        return (pen[0], colour(cell.bg), pen[2], False)
    return (colour(cell.fg), colour(cell.bg), cell.bold, cell.reverse)


DEFAULT_PEN = (None, None, False, False)


class Model:
    """Prices escape sequences for one terminfo entry."""

    def __init__(self, term, use_rep=True):
        self.s = strings(term)
        self.use_rep = use_rep and self.s["rep"] is not None

    def _at(self, name, n):
        t = self.s[name]
        if t is None or n >= len(t):
            return None
        return t[n]

    def move(self, frm, x, y):
        """Bytes of the shortest motion from cursor `frm` (None: unknown) to
        x, y: cup, or a vertical part and a horizontal part, each absolute
        (vpa, hpa, CR) or relative (cud/cuu/cuf/cub or up to two of
        cud1/cuu1/cuf1/cub1)."""
        s = self.s
        best = s["cup"][y][x] if s["cup"] else None
        if frm is None:
            return best
        fx, fy = frm
        if (fx, fy) == (x, y):
            return 0
        vertical = [0] if fy == y else [
            self._at("vpa", y),
            self._at("cud", y - fy) if y > fy else self._at("cuu", fy - y),
            self._few("cud1" if y > fy else "cuu1", abs(y - fy)),
        ]
        horizontal = [0] if fx == x else [
            self._at("hpa", x),
            self._at("cuf", x - fx) if x > fx else self._at("cub", fx - x),
            self._few("cuf1" if x > fx else "cub1", abs(x - fx)),
            s["cr"] if x == 0 else (s["cr"] + self._at("cuf", x) if s["cr"] and self._at("cuf", x)
                                    else None),
        ]
        v = [o for o in vertical if o is not None]
        h = [o for o in horizontal if o is not None]
        if v and h:
            relative = min(v) + min(h)
            best = relative if best is None else min(best, relative)
        return best

    def _few(self, name, n):
        return self.s[name] * n if self.s[name] and n <= 2 else None

    def pen(self, old, new):
        """Bytes to change the pen from `old` to `new`, and the pen reached."""
        if old == new:
            return 0
        s = self.s

        def colours(fg_from, bg_from, fg, bg):
            cost = 0
            if (fg is None and fg_from is not None) or (bg is None and bg_from is not None):
                cost += s["op"] or 0
                fg_from = bg_from = None
            if fg != fg_from:
                cost += s["setaf"][fg] if s["setaf"] and fg < len(s["setaf"]) else 0
            if bg != bg_from:
                cost += s["setab"][bg] if s["setab"] and bg < len(s["setab"]) else 0
            return cost

        fg, bg, bold, rev = new
        on = (s["bold"] or 0) if bold else 0
        on_rev = (s["rev"] or 0) if rev else 0
        # From scratch: sgr0, then what the new pen has.
        best = (s["sgr0"] or 0) + on + on_rev + colours(None, None, fg, bg)
        # Or on top of the old pen, when nothing has to be switched off.
        if (old[2] <= bold) and (old[3] <= rev):
            add = (on if bold and not old[2] else 0) + (on_rev if rev and not old[3] else 0)
            best = min(best, add + colours(old[0], old[1], fg, bg))
        return best

    def run_cost(self, glyph, count):
        """Bytes for `count` equal cells of `glyph`, once the pen is right."""
        g = len(glyph.encode("utf-8")) if glyph else 1
        if count > 1 and self.use_rep and count < len(self.s["rep"]):
            return min(g * count, g + self.s["rep"][count])
        return g * count

    def repaint(self, before, after, pen=DEFAULT_PEN, may_clear=True):
        """Bytes to turn screen picture `before` into `after`, starting with
        `pen`; also the number of cells that change and the pen left. Where
        most of the screen changes, clearing it first may be cheaper."""
        best = self._repaint(before, after, pen)
        if may_clear and self.s["clear"] and best[1] > len(after[0]) * len(after[0][0]) // 2:
            blank = self._common_blank(after)
            if blank is not None and self._erases(pen_of(blank)):
                cleared = (tuple(tuple(blank for _ in row) for row in after[0]), (0, 0, False))
                cost, _, left = self._repaint(cleared, after, pen_of(blank))
                cost += self.pen(pen, pen_of(blank)) + self.s["clear"]
                if cost < best[0]:
                    best = (cost, best[1], left)
        return best

    def _erases(self, pen):
        """True when erasing with `pen` leaves cells of that pen's colours."""
        return not pen[3] and (self.s["bce"] or pen[1] is None)

    @staticmethod
    def _common_blank(picture):
        counts = {}
        for row in picture[0]:
            for cell in row:
                if look(cell)[0] == "blank":
                    counts[cell] = counts.get(cell, 0) + 1
        return max(counts, key=counts.get) if counts else None

    def _repaint(self, before, after, pen):
        rows_b, cursor = before
        rows_a, cursor_after = after
        cursor = cursor[:2]
        width = len(rows_a[0])
        total = 0
        changed = 0
        for y, (rb, ra) in enumerate(zip(rows_b, rows_a)):
            todo = [x for x in range(width) if not same(rb[x], ra[x])]
            changed += len(todo)
            i = 0
            while i < len(todo):
                x = todo[i]
                # reach x: a motion, or rewrite the unchanged cells between
                jump = self.move(cursor, x, y)
                if cursor is not None and cursor[1] == y and cursor[0] < x:
                    fill, fill_pen = self.span(ra, cursor[0], x, pen)
                    if fill < jump:
                        jump, pen = fill, fill_pen
                total += jump
                # the stretch of equal cells from x that ends on a changed cell
                end = x + 1
                last = x + 1
                while end < width and same(ra[end], ra[x]):
                    end += 1
                    if not same(rb[end - 1], ra[end - 1]):
                        last = end
                cost, last, cursor = self.stretch(ra[x], x, y, last, end == width, width)
                want = pen_of(ra[x], pen)
                total += self.pen(pen, want) + cost
                pen = want
                while i < len(todo) and todo[i] < last:
                    i += 1
        if not cursor_after[2]:  # a hidden cursor can stay where it is
            total += self.move(cursor, cursor_after[0], cursor_after[1])
        return total, changed, pen

    def stretch(self, cell, x, y, last, to_end, width):
        """Bytes for equal cells x..last-1 once the pen is right: written
        (with rep where it pays), or for blanks erased with ech, or with el
        when they reach the end of the row. Returns the bytes, the end of
        the stretch done and the cursor after it."""
        written = self.run_cost(cell.data, last - x)
        best = (written, last, (last, y) if last < width else None)  # last column: wrap pending
        if look(cell)[0] == "blank" and self._erases(pen_of(cell)):
            ech = self._at("ech", last - x)
            if ech is not None and ech < best[0]:
                best = (ech, last, (x, y))
            if to_end and self.s["el"] and self.s["el"] < best[0]:
                best = (self.s["el"], width, (x, y))
        return best

    def span(self, row, start, end, pen):
        """Bytes to rewrite cells start..end-1 as they are, and the pen after."""
        cost = 0
        x = start
        while x < end:
            k = x + 1
            while k < end and same(row[k], row[x]):
                k += 1
            want = pen_of(row[x], pen)
            cost += self.pen(pen, want) + self.run_cost(row[x].data, k - x)
            pen = want
            x = k
        return cost, pen


if __name__ == "__main__":
    _dump(sys.argv[1])
