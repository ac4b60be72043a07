"""The DOS section of bench/run: TAILTRIM.COM against the floors of bench/dos_floor.S (INT 21h
reads and writes of 4 KiB, and of 56 KiB) under DOSBox, in one batch job of interleaved rounds.

DOSBox gives no clock to the host, so each run is timed by the host times of the marker files
that the job writes before and after it; the same floor on an empty file, which reads once and
ends, gives what the markers, the shell and the start of a program cost, and is taken off every
time. Under cycles=max DOSBox starts slow and speeds up only after it has run a while, so the
job first runs the largest copy once, untimed. Every program's output is checked."""
import os
import random
import shutil
import statistics
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from dosbox import run_dos  # noqa: E402
from filter_cases import model  # noqa: E402

WORK = os.path.join(ROOT, "build", "bench")
PROGRAMS = {"tailtrim": os.path.join(ROOT, "build", "dos", "TAILTRIM.COM"),
            "floor 4 KiB": os.path.join(WORK, "FLOOR4.COM"), "floor 56 KiB": os.path.join(WORK, "FLOOR56.COM")}
NAMES = {"tailtrim": "TAILTRIM.COM", "floor 4 KiB": "FLOOR4.COM", "floor 56 KiB": "FLOOR56.COM"}
SIZES = [10 << 10, 1 << 20, 16 << 20]


def human(size):
    return f"{size >> 20} MiB" if size >= 1 << 20 else f"{size >> 10} KiB"


def measure(quick, cycles, programs=PROGRAMS):
    """{(program, size): median seconds}, the start-up taken off, and that start-up; exits
    where an output is wrong. `programs` names each .COM (a filter where its name starts
    with "tailtrim"): more may be given, such as an earlier build."""
    rounds = 3 if quick else 7
    names = {name: NAMES.get(name, f"P{n}.COM") for n, name in enumerate(programs)}
    drive = tempfile.mkdtemp(prefix="dos-bench-", dir=WORK)
    try:
        for name, path in programs.items():
            shutil.copy(path, os.path.join(drive, names[name]))
        inputs = {}
        for n, size in enumerate(SIZES):
            # Random bytes, with CR LF and end-of-file marks at the end for the filter to trim.
            inputs[size] = os.urandom(size - 3) + b"\r\n\x1a"
            with open(os.path.join(drive, f"I{n}.BIN"), "wb") as f:
                f.write(inputs[size])
        open(os.path.join(drive, "EMPTY.BIN"), "wb").close()

        runs = [("start", 0, "FLOOR4.COM < EMPTY.BIN > OE.BIN")]
        for n, size in enumerate(SIZES):
            for p, name in enumerate(programs):
                runs.append((name, size, f"{names[name]} < I{n}.BIN > O{n}{p}.BIN"))
        commands = [f"FLOOR4.COM < I{len(SIZES) - 1}.BIN > WARM.BIN"]
        marks = []  # (the run, the marker before it, the one after)
        for r in range(rounds):
            # Each round takes the runs in another order, so that no run always follows the
            # same one: a run just after a large one was seen to take several milliseconds more.
            order = random.Random(r).sample(runs, len(runs))
            for run in order:
                before, after = f"M{len(marks) * 2}.TXT", f"M{len(marks) * 2 + 1}.TXT"
                commands += [f"echo x> {before}", run[2], f"echo x> {after}"]
                marks.append((run, before, after))
        run_dos(drive, commands, seconds=1800, cycles=cycles)

        def mtime(name):
            path = os.path.join(drive, name)
            if not os.path.exists(path):
                sys.exit(f"bench: DOSBox did not write {name}: the batch job did not get that far")
            return os.stat(path).st_mtime_ns / 1e9

        times = {}
        for (name, size, _), before, after in marks:
            times.setdefault((name, size), []).append(mtime(after) - mtime(before))
        for n, size in enumerate(SIZES):
            for p, name in enumerate(programs):
                with open(os.path.join(drive, f"O{n}{p}.BIN"), "rb") as f:
                    got = f.read()
                want = model(inputs[size]) if name.startswith("tailtrim") else inputs[size]
                if got != want:
                    sys.exit(f"bench: {name} under DOSBox wrote {len(got)} bytes of {human(size)}, not the "
                             f"{len(want)} expected")
        start = statistics.median(times.pop(("start", 0)))
        return {key: max(statistics.median(values) - start, 0.0) for key, values in times.items()}, start
    finally:
        shutil.rmtree(drive, ignore_errors=True)


def rows(quick):
    """Rows for bench/measure.py's table, (measure, tailtrim, other, ratio, goal), and the
    start-up taken off at each setting: at cycles=max, as the tests run DOSBox, and at a
    fixed speed, as a real machine runs."""
    table, starts = [], {}
    for cycles in ("max", "fixed 200000"):
        times, starts[cycles] = measure(quick, cycles)
        for size in SIZES:
            for floor in ("floor 4 KiB", "floor 56 KiB"):
                ours, theirs = times[("tailtrim", size)], times[(floor, size)]
                table.append((f"DOS, cycles={cycles}, file to file, {human(size)}: TAILTRIM.COM / {floor}", ours,
                              theirs, ours / theirs if theirs else float("nan"), ""))
    return table, starts
