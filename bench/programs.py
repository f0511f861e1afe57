# SPDX-License-Identifier: MIT
"""The programs the benchmark measures and what they need: velmorin built
in Release (and its microbenchmarks), the floor program and the allocation
counter compiled, the peers installed, and the menu of 8 items each shows."""

import os
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROWS, COLS = 25, 80
TERM = "xterm-256color"
LOCALE = "C.UTF-8"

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
PEERS = ("dialog", "whiptail")


def ensure_peers():
    """Installs the benchmark's Debian packages (dialog, whiptail, pyte)
    through tools/install-packages.sh when a peer is missing."""
    if all(shutil.which(p) for p in PEERS):
        return
    print("installing the benchmark's packages", file=sys.stderr)
    subprocess.run([os.path.join(REPO, "tools", "install-packages.sh"), "bench"], check=True)


def build_tools(out_dir):
    """The floor program and the allocation counter, compiled into `out_dir`."""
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
    """velmorin.def in `directory` with `menus`, (title, labels) each."""
    lines = [".benchmark menus"]
    for title, labels in menus:
        lines.append("%" + title)
        for k, label in enumerate(labels):
            lines.append("*" + label)
            lines.append("?" + DESCRIPTIONS[k % len(DESCRIPTIONS)])
            lines.append(f"+echo {k + 1}")
    with open(os.path.join(directory, "velmorin.def"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))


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
    """The command line of a peer's menu of ITEMS, the peer found on PATH."""
    argv = [shutil.which(tool) or tool, "--menu", PROMPT, "0", "0", "8"]
    # whiptail could size itself too (a tighter box of about 1,200 bytes);
    # 18 x 50 is the screen of the earlier whiptail figures.
    if tool == "whiptail":
        argv = argv[:3] + ["18", "50", "8"]
    for k, label in enumerate(ITEMS):
        argv += [str(k + 1), label]
    return argv
