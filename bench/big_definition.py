# SPDX-License-Identifier: MIT
"""A big definition: a menu of 8 items, then 100 MB of further items (past
the eighth of their menu), of menus (past the eighth) or of comment lines.
velmorin's first complete screen against the time `cat` takes to read the
same file, which is in the page cache (read once before): the reader keeps
up with the disk when the ratio stays small.
"""

import os
import statistics
import subprocess
import time

from programs import ITEMS, Program
from pty_run import Run, first_screen

SIZE = 100_000_000
HEAD = ["%Main menu"] + [line for k in range(1, 9)
                         for line in (f"*Item number {k}", f"?Description {k}", f"+echo {k}")]
KINDS = {
    "items": lambda n: (f"*Further item {n}", f"?What item {n} does", f"+echo item {n}")[n % 3],
    "menus": lambda n: f"%Menu {n}" if n % 25 == 0 else f"*Item {n} of a menu past the eighth",
    "comments": lambda n: f". a comment line, number {n}, that says nothing",
}


def write_file(directory, line, size=SIZE):
    """velmorin.def of the head and then `size` bytes of line(n), CR LF each."""
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "velmorin.def")
    with open(path, "wb") as f:
        f.write(("\r\n".join(HEAD) + "\r\n").encode())
        written, n = 0, 0
        while written < size:
            chunk = "".join(line(n + k) + "\r\n" for k in range(10000)).encode()
            f.write(chunk)
            written += len(chunk)
            n += 10000
    return path


def cat_ms(path):
    t = time.perf_counter()
    with open(os.devnull, "wb") as null:
        subprocess.run(["cat", path], stdout=null, check=True)
    return (time.perf_counter() - t) * 1000


def measure(velmorin, env, scratch, repeats=5, size=SIZE):
    """{kind: (median first screen ms, median cat ms)}."""
    out = {}
    for kind, line in KINDS.items():
        directory = os.path.join(scratch, "big-" + kind)
        path = write_file(directory, line, size)
        cat_ms(path)  # into the page cache
        # Complete once the first menu and its counter are drawn: "MENU 1 OF 8"
        # where the file has eight menus.
        program = Program("velmorin", velmorin.argv, ITEMS + ["MENU 1 OF"], directory)
        screens, cats = [], []
        for _ in range(repeats):
            run = Run(program, env)
            try:
                screens.append(first_screen(run, timeout=60.0)[0] * 1000)
            finally:
                run.close()
            cats.append(cat_ms(path))
        out[kind] = (statistics.median(screens), statistics.median(cats))
        os.remove(path)
    return out
