# SPDX-License-Identifier: MIT
"""Many menus side by side, as on a login server.

COUNT copies of one program, each in a pseudo-terminal of 80 x 25 of its own
whose far end answers status requests at once (CSI 5 n with CSI 0 n, CSI 6 n
with a position), all read by one loop. After SETTLE_S seconds (long enough
for velmorin's first recolouring) the memory of each copy is read from
/proc/PID/smaps_rollup (Private_Dirty and Pss: private pages and a fair
share of the shared ones); then, over WINDOW_S seconds, the processor time
of all of them (/proc/PID/schedstat) and their wake-ups (voluntary context
switches in /proc/PID/status) and the status requests they sent.
"""

import fcntl
import os
import re
import selectors
import signal
import statistics
import struct
import termios
import time

STATUS_REQUEST = re.compile(rb"\x1b\[([56])n")
ROWS, COLS = 25, 80


def spawn(argv, env, cwd):
    """The program on a fresh pseudo-terminal; returns (pid, master fd)."""
    pid, fd = os.forkpty()
    if pid == 0:
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
            os.chdir(cwd)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)
    os.set_blocking(fd, False)
    return pid, fd


class Fleet:
    """Copies of one program, read and answered by one loop."""

    def __init__(self, argv, env, cwd, count):
        self.selector = selectors.DefaultSelector()
        self.copies = []  # [pid, fd, the last bytes read (a request cut in two)]
        for _ in range(count):
            pid, fd = spawn(argv, env, cwd)
            copy = [pid, fd, b""]
            self.copies.append(copy)
            self.selector.register(fd, selectors.EVENT_READ, copy)
        self.bytes_read = 0
        self.requests = 0  # status requests answered

    def run(self, seconds):
        """Reads and answers for `seconds`."""
        end = time.perf_counter() + seconds
        while (left := end - time.perf_counter()) > 0:
            for key, _ in self.selector.select(min(left, 0.5)):
                self.take(key.data)

    def take(self, copy):
        try:
            data = os.read(copy[1], 1 << 16)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            data = b""
        if not data:
            self.selector.unregister(copy[1])
            return
        self.bytes_read += len(data)
        seen = copy[2] + data
        for m in STATUS_REQUEST.finditer(seen):
            self.requests += 1
            answer = b"\x1b[0n" if m.group(1) == b"5" else b"\x1b[1;1R"
            try:
                os.write(copy[1], answer)
            except OSError:
                pass
        copy[2] = seen[-3:]

    def pids(self):
        return [copy[0] for copy in self.copies]

    def close(self):
        for pid, fd, _ in self.copies:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    break
                if wait_for(pid, 1.0):
                    break
            os.close(fd)
        self.selector.close()


def wait_for(pid, seconds):
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return True
        if done == pid:
            return True
        time.sleep(0.01)
    return False


def smaps_rollup(pid):
    """The fields of /proc/PID/smaps_rollup, KiB by name."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                fields[parts[0][:-1]] = int(parts[1])
    return fields


def memory(pid):
    """Private_Dirty and Pss of a process, KiB."""
    fields = smaps_rollup(pid)
    return fields["Private_Dirty"], fields["Pss"]


def cpu_and_wakeups(pid):
    """Processor time in ns and voluntary context switches so far."""
    with open(f"/proc/{pid}/schedstat") as f:
        cpu = int(f.read().split()[0])
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return cpu, int(line.split()[1])
    return cpu, 0


def measure(argv, env, cwd, count, settle_s=10.0, window_s=60.0):
    """Memory (median over the copies), processor share of one core and
    wake-ups a second of all copies together."""
    fleet = Fleet(argv, env, cwd, count)
    try:
        fleet.run(settle_s)
        pids = fleet.pids()
        sizes = [memory(pid) for pid in pids]
        before = [cpu_and_wakeups(pid) for pid in pids]
        requests = fleet.requests
        t0 = time.perf_counter()
        fleet.run(window_s)
        requests = fleet.requests - requests
        after = [cpu_and_wakeups(pid) for pid in pids]
        seconds = time.perf_counter() - t0
    finally:
        fleet.close()
    cpu = sum(a[0] - b[0] for a, b in zip(after, before))
    wakeups = sum(a[1] - b[1] for a, b in zip(after, before))
    return {
        "count": count,
        "private_dirty_kib": statistics.median(s[0] for s in sizes),
        "private_dirty_max_kib": max(s[0] for s in sizes),
        "pss_kib": statistics.median(s[1] for s in sizes),
        "cpu_percent": cpu / (seconds * 1e9) * 100,
        "wakeups_per_s": wakeups / seconds,
        "wakeups_per_s_each": wakeups / seconds / count,
        "requests_per_10s_each": requests / seconds * 10 / count,
    }


def waiting_session(argv, env, cwd, settle_s=10.0):
    """velmorin-session in a pseudo-terminal of its own, waiting while its
    menu idles: the session's memory and that of the menu it runs."""
    fleet = Fleet(argv, env, cwd, 1)
    try:
        fleet.run(settle_s)
        session = fleet.pids()[0]
        with open(f"/proc/{session}/task/{session}/children") as f:
            children = [int(pid) for pid in f.read().split()]
        menu = memory(children[0]) if children else None
        return {"session": memory(session), "menu": menu}
    finally:
        fleet.close()
