"""The Windows section of bench/run: tailtrim.exe of each machine (x64 and i686 under Wine,
ARM64 under the arm64 Wine of scripts/wine-arm64, through qemu) against the floor, the plainest
copy a program can make (bench/floor.cpp: 128 KiB ReadFile and WriteFile, no C runtime), and
cmd's `copy /b` and `type`; from a file to a file and to NUL, timed side by side through
cmd, each machine with one persistent Wine server. Every program's output is checked: each
file-to-file run leaves its output, which must be its input (the inputs are whole blocks, so
the filter trims nothing), and the runs to NUL are of the same programs on the same inputs.
`type` stops at the first 0x1A, so it copies text that has none. And the reads and writes
each makes per MiB (x64), counted with WINEDEBUG=+relay as the difference of a 1 MiB and a
2 MiB run, which drops what a start costs. Writes bench/results-windows.md and puts it into
docs/performance.md."""
import datetime
import filecmp
import os
import random
import subprocess
import sys

from measure import QUICK, ROOT, WORK, hyperfine, human, input_file, publish

WINESERVER = "/usr/lib/wine/wineserver"
ARM64_WINE = os.path.join(ROOT, "build", "tools", "wine-arm64", "usr", "lib", "aarch64-linux-gnu")
ARM64_PREFIX = os.path.join(WORK, "wine-arm64-prefix")
MIB = 1 << 20
# preset: the machine, how its programs run, and the prefix and server that run them.
MACHINES = {
    "windows": ("x64", "/usr/lib/wine/wine64", os.path.join(WORK, "wine-prefix"), WINESERVER),
    "windows-i686": ("i686", "/usr/lib/wine/wine", os.path.join(WORK, "wine-prefix"), WINESERVER),
    "windows-arm64": ("ARM64", os.path.join(ARM64_WINE, "wine64"), ARM64_PREFIX, os.path.join(ARM64_WINE, "wineserver")),
}
# scripts/wine-arm64 starts the ARM64 session (the prefix, its server, the services); the
# timed runs go to its Wine as the script hands a program over, with the script's settings.
# Through the script itself a run may wait for ever: where /run/user/UID is missing, this Wine
# keeps its server in a folder of /tmp that the script's check does not look in, so the
# script starts the session again, behind a lock that the services it started hold.
ARM64_SETTINGS = (f"WINELOADERNOEXEC=1 WINELOADER={ARM64_WINE}/wine64 WINESERVER={ARM64_WINE}/wineserver "
                  "WINE_ARM64_FREETYPE=1 WINEDLLOVERRIDES=explorer.exe=d")
SIZES = [64 * MIB] if QUICK else [256 * MIB, 1024 * MIB]
ARM64_SIZES = [64 * MIB] if QUICK else [64 * MIB, 1024 * MIB]
RUNS = 3 if QUICK else 7
ARM64_RUNS = 3 if QUICK else 5  # under qemu a run takes seconds
# type moves 511 bytes a call: at the sizes above one run would take minutes.
TYPE_SIZE = 16 * MIB
GOAL = 1.1  # tailtrim / floor


def program(preset, name):
    return "Z:" + os.path.join(ROOT, "build", preset, name).replace("/", "\\")


def cmd(preset, line):
    _, wine, prefix, _ = MACHINES[preset]
    settings = ARM64_SETTINGS + " " if preset == "windows-arm64" else ""
    return f'{settings}WINEPREFIX={prefix} WINEDEBUG=-all {wine} cmd /c "{line}"'


def commands(preset, source, to_nul, peers=("copy /b",)):
    """The floor, tailtrim and cmd's peers on `source`, into NUL or into a file of each one's own."""
    name = os.path.basename(source)
    line = {"floor": f"{program(preset, 'floor.exe')} < {name} > {{out}}",
            "tailtrim": f"{program(preset, 'tailtrim.exe')} < {name} > {{out}}",
            "copy /b": f"copy /b {name} {{out}} > NUL", "type": f"type {name} > {{out}}"}
    chosen = ("floor", "tailtrim", *peers)
    return {p: cmd(preset, line[p].format(out="NUL" if to_nul else output(p))) for p in chosen}


def output(name):
    return "out-" + name.replace(" /", "-")


def check_outputs(source, names, where):
    """Each program's file-to-file output is its input, byte for byte."""
    for name in names:
        made = os.path.join(WORK, output(name))
        if not filecmp.cmp(source, made, shallow=False):
            sys.exit(f"bench: {name} ({where}) wrote {os.path.getsize(made)} bytes that are not its "
                     f"{os.path.getsize(source)} of input")
        os.remove(made)


def text_file(size):
    """Text lines with no 0x1A, which type copies whole."""
    path = os.path.join(WORK, f"text-{size}")
    if not os.path.exists(path) or os.path.getsize(path) != size:
        letters = bytes(random.Random(46).choices(b"abcdefghijklmnopqrstuvwxyz      ", k=1 << 16))
        line = b"\r\n".join(letters[i:i + 70] for i in range(0, len(letters), 72)) + b"\r\n"
        with open(path, "wb") as out:
            out.write((line * (size // len(line) + 1))[:size])
    return path


def timed(preset, sizes, runs, peers=("copy /b",), source_of=input_file, goals=True):
    machine = MACHINES[preset][0]
    rows = []
    for size in sizes:
        source = source_of(size)
        for to_nul in (False, True):
            where = f"{machine}, {'file to NUL' if to_nul else 'file to file'}, {human(size)}"
            chosen = commands(preset, source, to_nul, peers)
            # Each file-to-file run starts with the last run's output on disk, as on the host.
            times = hyperfine(chosen, runs=runs, prepare=None if to_nul else "sync")
            if not to_nul:
                check_outputs(source, chosen, where)
            for other in ("floor", *peers):
                goal = f"≤ {GOAL}" if goals and other == "floor" and size == sizes[-1] else ""
                rows.append((f"{where}: tailtrim / {other}", times["tailtrim"], times[other], goal))
    return rows


def calls_per_mib():
    """Reads and writes (NtReadFile, NtWriteFile) per MiB, of each x64 program, file to file."""
    counts = {}
    for line in commands("windows", input_file(MIB), False, ("copy /b", "type")).values():
        subprocess.run(line, shell=True, cwd=WORK, check=True)  # a first run's own start is not counted
    for size in (MIB, 2 * MIB):
        source = input_file(size)
        for name, line in commands("windows", source, False, ("copy /b", "type")).items():
            trace = os.path.join(WORK, "relay.txt")
            with open(trace, "w") as err:  # to a file: Wine's services keep the handles they inherit
                subprocess.run(line.replace("WINEDEBUG=-all", "WINEDEBUG=+relay"), shell=True, cwd=WORK, stderr=err,
                               check=True)
            with open(trace, errors="replace") as f:
                text = f.read()
            os.remove(trace)
            counts.setdefault(name, []).append((text.count("Call ntdll.NtReadFile("), text.count("Call ntdll.NtWriteFile(")))
            os.remove(os.path.join(WORK, output(name)))
    return {name: (two[0] - one[0], two[1] - one[1]) for name, (one, two) in counts.items()}


def start_servers():
    for preset, (_, wine, prefix, server) in MACHINES.items():
        env = {**os.environ, "WINEPREFIX": prefix, "WINEDEBUG": "-all"}
        first = os.path.join(ROOT, "scripts", "wine-arm64") if preset == "windows-arm64" else wine
        subprocess.run([first, "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, start_new_session=True)
        subprocess.run([server, "-p"], env=env, check=False)  # one server for every run (or the one running)


def stop_servers():
    for _, _, prefix, server in {m[2]: m for m in MACHINES.values()}.values():
        subprocess.run([server, "-k"], env={**os.environ, "WINEPREFIX": prefix}, check=False)


def main():
    os.makedirs(WORK, exist_ok=True)
    os.chdir(WORK)
    start_servers()
    try:
        calls = calls_per_mib()
        rows = timed("windows", SIZES, RUNS)
        rows += timed("windows-i686", SIZES, RUNS)
        rows += timed("windows-arm64", ARM64_SIZES, ARM64_RUNS)
        rows += timed("windows", [TYPE_SIZE], 3, ("type",), text_file, goals=False)
        # What each pays apart from moving bytes: copy runs inside cmd, the programs are
        # processes that cmd starts.
        times = hyperfine(commands("windows", input_file(1024), True), runs=10)
        rows += [(f"x64, start-up, 1 KiB to NUL: tailtrim / {other}", times["tailtrim"], times[other], "")
                 for other in ("floor", "copy /b")]
    finally:
        stop_servers()
        for size in set(SIZES + ARM64_SIZES + [1024, MIB, 2 * MIB, TYPE_SIZE]):  # bench/run makes them again
            for name in (f"input-{size}", f"text-{size}", *(output(p) for p in ("floor", "tailtrim", "copy /b", "type"))):
                if os.path.exists(name):
                    os.remove(name)

    wine = subprocess.run(["/usr/lib/wine/wine64", "--version"], capture_output=True, text=True).stdout.strip()
    lines = [f"Measured {datetime.date.today().isoformat()} under {wine} (x64, i686) and Debian's arm64 Wine through "
             f"qemu (ARM64), one persistent server each; medians of {RUNS}, ARM64 of {ARM64_RUNS}"
             + (" (quick run)" if QUICK else "") + ", `type` of 3 (on text). Every output checked.", "",
             "| measure | tailtrim | other | ratio | goal |", "|---|---|---|---|---|"]
    for measure, ours, other, goal in rows:
        lines.append(f"| {measure} | {ours * 1000:.1f} ms | {other * 1000:.1f} ms | {ours / other:.2f} | {goal} |")
    lines += ["", "Calls per MiB, x64, file to file (a 2 MiB run less a 1 MiB one):", "",
              "| program | NtReadFile | NtWriteFile |", "|---|---|---|"]
    for name, (reads, writes) in calls.items():
        lines.append(f"| {name} | {reads} | {writes} |")
    sizes = [f"`{name}` {os.path.getsize(os.path.join(ROOT, 'build', preset, name))} bytes ({preset})"
             for preset in MACHINES for name in ("tailtrim.exe",)
             if os.path.exists(os.path.join(ROOT, "build", preset, name))]
    lines += ["", "Programs as built: " + ", ".join(sizes) + "."]
    table = "\n".join(lines) + "\n"

    publish("results-windows.md", "Benchmark results, Windows under Wine\n\nMade by `bench/run --windows`.",
            "bench-windows", table)


main()
