# SPDX-License-Identifier: MIT
"""Start-up against the peers: in each round every program (velmorin,
dialog, whiptail and the floor program, the order turning from round to
round) starts in a fresh pseudo-terminal, and the time to the last byte of
its complete first screen is taken less that round's floor, which moves
with the machine's load more than the programs differ. The figure is the
ratio of velmorin's median above the floor to the faster peer's.
"""

import statistics

from pty_run import Run, first_screen


def rounds(programs, env, count):
    """{name: [ms above that round's floor]} over `count` rounds."""
    above = {p.name: [] for p in programs if not p.is_floor}
    for k in range(count):
        order = programs[k % len(programs):] + programs[:k % len(programs)]
        times = {}
        for program in order:
            run = Run(program, env)
            try:
                times[program.name] = first_screen(run)[0] * 1000
            finally:
                run.close()
        floor = next(times[p.name] for p in programs if p.is_floor)
        for name in above:
            above[name].append(times[name] - floor)
    return above


def summary(above):
    """Medians above the floor and velmorin's ratio to the faster peer."""
    medians = {name: statistics.median(values) for name, values in above.items()}
    faster = min(v for name, v in medians.items() if name != "velmorin")
    return {"medians_ms": medians, "faster_peer_ms": faster,
            "ratio": medians["velmorin"] / faster if faster > 0 else None}
