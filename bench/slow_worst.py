# SPDX-License-Identifier: MIT
"""The worst a slow line does to each program: KEYS Down keys at seeded
random gaps (0.3 to 3 s after the previous key's screen was correct), each
timed from the key entering the line to the emulator showing the reference's
picture after it, at 1200, 2400 and 9600 baud; and velmorin's clock over a
minute of idle at 1200 and 2400 baud. The line, the emulator (REP and status
answers, which go back behind the throttled bytes) and the reference
pictures are slow_line's and slow_bench's.
"""

import slow_bench

KEYS = 20
GAPS_S = (0.3, 3.0)
KEY_TIMEOUT_S = 60.0
CLOCK_IDLE_S = 60.0


def references(programs, terms, env):
    jobs = [((p.name, term), slow_bench.make_reference, (p, term, env))
            for term in terms for p in programs]
    return slow_bench.parallel(jobs)


def press_jobs(programs, refs, env, plan, seed, keys):
    """The key runs of `plan` ({term: [rates]}), `keys` keys each, one job
    each."""
    jobs = []
    for term, rates in plan.items():
        for rate in rates:
            for p in programs:
                ref = refs.get((p.name, term))
                if not isinstance(ref, slow_bench.Reference):
                    continue
                args = (p, term, env, ref, rate, keys, 600.0, KEY_TIMEOUT_S, seed, GAPS_S)
                jobs.append(((p.name, term, rate), slow_bench.press_run, args))
                seed += 1
    return jobs


def clock_jobs(velmorin, refs, env, terms, rates, idle_s):
    jobs = []
    for term in terms:
        ref = refs.get((velmorin.name, term))
        if isinstance(ref, slow_bench.Reference):
            for rate in rates:
                jobs.append((("clock", term, rate), slow_bench.clock_run,
                             (velmorin, term, env, ref, rate, idle_s)))
    return jobs


def measure(programs, env, plan, clock_rates, seed, keys=KEYS, clock_s=CLOCK_IDLE_S):
    """Everything of one run (`keys` keys a line, the clock over `clock_s`): {"press": {(name, term, rate): PressRun},
    "clock": {(term, rate): [(s, lag)]}}."""
    terms = sorted(plan)
    refs = references(programs, terms, env)
    velmorin = next(p for p in programs if p.name == "velmorin")
    jobs = press_jobs(programs, refs, env, plan, seed, keys)
    jobs += clock_jobs(velmorin, refs, env, terms, clock_rates, clock_s)
    done = slow_bench.parallel(jobs)
    press = {k: v for k, v in done.items() if k[0] != "clock"}
    clock = {k[1:]: v for k, v in done.items() if k[0] == "clock"}
    return {"press": press, "clock": clock}


def worst(run):
    """Median and worst latency of a PressRun, None where it has none."""
    if not isinstance(run, slow_bench.PressRun) or not run.latencies or run.timeouts:
        return None
    values = sorted(run.latencies)
    return values[len(values) // 2], values[-1], len(values)


def most_behind(lags):
    """The most the clock was behind in a clock run, s."""
    if not lags or isinstance(lags, Exception):
        return None
    return max(lag for _, lag in lags)
