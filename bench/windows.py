"""The Windows section of bench/run: tailtrim.exe (x64) under Wine against cmd's `copy /b`
and `type`, from a file to a file and to NUL, timed side by side through cmd with one
persistent Wine server; and the reads and writes each makes per MiB, counted with
WINEDEBUG=+relay as the difference of a 1 MiB and a 2 MiB run, which drops what a start
costs. Writes bench/results-windows.md and puts it into docs/performance.md."""
import datetime
import os
import subprocess

from measure import QUICK, ROOT, WORK, hyperfine, human, input_file, publish

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
PREFIX = os.path.join(WORK, "wine-prefix")
ENV = {**os.environ, "WINEPREFIX": PREFIX, "WINEDEBUG": "-all"}
TAILTRIM = "Z:" + os.path.join(ROOT, "build", "windows", "tailtrim.exe").replace("/", "\\")
MIB = 1 << 20
SIZES = [64 * MIB] if QUICK else [256 * MIB, 1024 * MIB]
RUNS = 3 if QUICK else 7
# type moves 511 bytes a call: at the sizes above one run would take minutes.
TYPE_SIZE = 16 * MIB


def cmd(line):
    return f'{WINE} cmd /c "{line}"'


def commands(source, to_nul):
    """tailtrim, copy /b and type on `source`, into NUL or into a file of their own."""
    name = os.path.basename(source)
    out = "NUL" if to_nul else None
    return {"tailtrim": cmd(f"{TAILTRIM} < {name} > {out or 'out-tailtrim'}"),
            "copy /b": cmd(f"copy /b {name} {out or 'out-copy'} > NUL"),
            "type": cmd(f"type {name} > {out or 'out-type'}")}


def timed(size, programs, runs):
    rows = []
    source = input_file(size)
    for to_nul in (False, True):
        where = "file to NUL" if to_nul else "file to file"
        chosen = {name: line for name, line in commands(source, to_nul).items() if name in programs}
        # Each file-to-file run starts with the last run's output on disk, as on the host.
        times = hyperfine(chosen, runs=runs, prepare=None if to_nul else "sync")
        for other in programs[1:]:
            rows.append((f"{where}, {human(size)}: tailtrim / {other}", times["tailtrim"], times[other]))
    return rows


def calls_per_mib():
    """Reads and writes (NtReadFile, NtWriteFile) per MiB, of each program, file to file."""
    counts = {}
    for size in (MIB, 2 * MIB):
        source = input_file(size)
        for name, line in commands(source, False).items():
            trace = os.path.join(WORK, "relay.txt")
            with open(trace, "w") as err:  # to a file: Wine's services keep the handles they inherit
                subprocess.run(line, shell=True, cwd=WORK, env={**ENV, "WINEDEBUG": "+relay"}, stderr=err, check=True)
            with open(trace, errors="replace") as f:
                text = f.read()
            os.remove(trace)
            counts.setdefault(name, []).append((text.count("Call ntdll.NtReadFile("), text.count("Call ntdll.NtWriteFile(")))
    return {name: (two[0] - one[0], two[1] - one[1]) for name, (one, two) in counts.items()}


def main():
    os.makedirs(WORK, exist_ok=True)
    os.chdir(WORK)
    os.environ.update(WINEPREFIX=PREFIX, WINEDEBUG="-all")  # for hyperfine's commands
    subprocess.run([WINE, "cmd", "/c", "exit"], env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    subprocess.run([WINESERVER, "-p"], env=ENV, check=False)  # one server for every run (or the one running)
    made = []
    try:
        calls = calls_per_mib()
        rows = []
        for size in SIZES:
            rows += timed(size, ("tailtrim", "copy /b"), RUNS)
            made.append(size)
        rows += timed(TYPE_SIZE, ("tailtrim", "type"), 3)
        # What each pays apart from moving bytes: copy runs inside cmd, the filter is a
        # process that cmd starts.
        kib = input_file(1024)
        times = hyperfine({name: line for name, line in commands(kib, True).items() if name != "type"}, runs=10)
        rows.append(("start-up, 1 KiB to NUL: tailtrim / copy /b", times["tailtrim"], times["copy /b"]))
    finally:
        subprocess.run([WINESERVER, "-k"], env=ENV, check=False)
        for size in made + [1024, MIB, 2 * MIB, TYPE_SIZE]:  # the big files go; bench/run makes them again
            path = os.path.join(WORK, f"input-{size}")
            if os.path.exists(path):
                os.remove(path)
        for name in ("out-tailtrim", "out-copy", "out-type"):
            if os.path.exists(name):
                os.remove(name)

    wine = subprocess.run([WINE, "--version"], capture_output=True, text=True).stdout.strip()
    lines = [f"Measured {datetime.date.today().isoformat()} under {wine}, x64 programs, one persistent server; "
             f"medians of {RUNS}" + (" (quick run)" if QUICK else "") + ", `type` of 3.", "",
             "| measure | tailtrim | other | ratio | goal |", "|---|---|---|---|---|"]
    for measure, ours, other in rows:
        goal = "≤ 1.1" if "copy" in measure and human(SIZES[-1]) in measure else ""
        lines.append(f"| {measure} | {ours * 1000:.1f} ms | {other * 1000:.1f} ms | {ours / other:.2f} | {goal} |")
    lines += ["", "Calls per MiB, file to file (a 2 MiB run less a 1 MiB one; goal for tailtrim: ≤ 20 each):", "",
              "| program | NtReadFile | NtWriteFile |", "|---|---|---|"]
    for name, (reads, writes) in calls.items():
        lines.append(f"| {name} | {reads} | {writes} |")
    sizes = [f"`{name}` {os.path.getsize(os.path.join(ROOT, 'build', preset, name))} bytes ({preset})"
             for preset in ("windows", "windows-i686", "windows-arm64") for name in ("tailtrim.exe",)
             if os.path.exists(os.path.join(ROOT, "build", preset, name))]
    lines += ["", "Programs as built: " + ", ".join(sizes) + "."]
    table = "\n".join(lines) + "\n"

    publish("results-windows.md", "Benchmark results, Windows under Wine\n\nMade by `bench/run --windows`.",
            "bench-windows", table)


main()
