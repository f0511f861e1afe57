#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Peak memory and time of velmorin-check on large definition files.

velmorin-check reads a definition as a stream: its peak resident memory
must stay flat whatever the size of the file. Usage:
    bench/check_memory.py BUILD_DIR [SCRATCH_DIR]
"""
import os
import subprocess
import sys
import tempfile
import time


def measure(check, path):
    """Exit status, seconds and peak resident KiB of one run. GNU time reports
    the program's own peak; wait4 would count the forked Python too."""
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/time", "-f", "%M", check, "-q", path],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    peak = int(run.stderr.strip().splitlines()[-1])
    return run.returncode, time.monotonic() - start, peak


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    check = os.path.join(build, "velmorin-check")
    scratch = tempfile.mkdtemp(dir=sys.argv[2] if len(sys.argv) > 2 else None)
    files = []
    lines = os.path.join(scratch, "lines.def")
    with open(lines, "wb") as out:  # 100 MB of real lines, one warning each
        block = b"%Menu\r\n*Item\r\n ignored line\r\n+echo a command line\r\n" * 1000
        while out.tell() < 100 * 1024 * 1024:
            out.write(block)
    files.append(("100 MB of lines", lines))
    lf = os.path.join(scratch, "lf.def")
    with open(lf, "wb") as out:  # 100 MB with LF line ends: one line to velmorin
        block = b"%Menu\n*Item\n+ls\n" * 4000
        while out.tell() < 100 * 1024 * 1024:
            out.write(block)
    files.append(("100 MB, LF line ends", lf))
    sparse = os.path.join(scratch, "sparse.def")
    with open(sparse, "wb") as out:
        out.truncate(1024 * 1024 * 1024)
    files.append(("1 GB sparse (zeros)", sparse))
    print(f"{'file':26} {'status':>6} {'seconds':>8} {'peak RSS KiB':>13}")
    for name, path in files:
        status, seconds, peak = measure(check, path)
        print(f"{name:26} {status:6d} {seconds:8.2f} {peak:13d}")
    for _, path in files:
        os.unlink(path)
    os.rmdir(scratch)


if __name__ == "__main__":
    main()
