"""The measurements behind bench/run: hyperfine for times, /usr/bin/time for peak memory,
gnuplot for the size sweep. Every ratio compares commands timed in this one run."""
import datetime
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile

import dos

QUICK = "--quick" in sys.argv
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
WORK = os.path.join(ROOT, "build", "bench")
TAILTRIM = os.path.join(ROOT, "build", "host", "tailtrim")
DATESTAMP = os.path.join(ROOT, "build", "host", "datestamp")
NOOP = os.path.join(WORK, "noop")
FLOOR = os.path.join(WORK, "floor")  # bench/floor.c: the plainest kernel copy for each case
# The static programs of the Linux tarballs, for this machine.
STATIC = os.path.join(ROOT, "build", "linux-musl-x86_64")
GIB = 1 << 30
BIG = (64 << 20) if QUICK else GIB
RUNS = 3 if QUICK else 7


def human(size):
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale:
            return f"{size // scale} {unit}"
    return f"{size} B"


def input_file(size, folder=WORK):
    path = os.path.join(folder, f"input-{size}")
    if not os.path.exists(path) or os.path.getsize(path) != size:
        with open("/dev/urandom", "rb") as source, open(path + ".part", "wb") as out:
            left = size
            while left:
                chunk = source.read(min(left, 1 << 22))
                out.write(chunk)
                left -= len(chunk)
        os.rename(path + ".part", path)
    return path


def hyperfine(commands, runs=RUNS, shell=True, warmup=1, prepare=None):
    """Median seconds of each command, all timed in one hyperfine call."""
    report = os.path.join(WORK, "hyperfine.json")
    options = ["--runs", str(runs), "--warmup", str(warmup), "--export-json", report, "--style", "none"]
    if prepare:
        options += ["--prepare", prepare]
    if not shell:
        options.append("-N")
    done = subprocess.run(["hyperfine", *options, *commands.values()], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        sys.exit(f"bench: hyperfine failed: {done.stderr.strip()}")
    with open(report) as f:
        results = json.load(f)["results"]
    return {name: result["median"] for name, result in zip(commands, results)}


def peak_rss_kib(command, runs=15):
    """The median peak RSS over several runs, with address-space randomization off where
    setarch allows it: with it on, RSS varies by some tens of pages between runs of the
    same command, however small, with where the loader places things."""
    fixed = ["setarch", "-R"] if subprocess.run(["setarch", "-R", "true"], capture_output=True).returncode == 0 else []
    peaks = []
    for _ in range(runs):
        done = subprocess.run([*fixed, "/usr/bin/time", "-f", "%M", "sh", "-c", f"exec {command}"],
                              capture_output=True, text=True, check=True)
        peaks.append(int(done.stderr.strip().splitlines()[-1]))
    return sorted(peaks)[runs // 2]


def publish(results, heading, marker, table, after=""):
    """Writes `table` into bench/RESULTS under its heading, and into docs/performance.md
    between the page's MARKER lines, with `after` below it there."""
    with open(os.path.join(ROOT, "bench", results), "w") as f:
        f.write(f"# {heading}\n\n{table}")
    page = os.path.join(ROOT, "docs", "performance.md")
    with open(page) as f:
        text = f.read()
    block = f"<!-- {marker}:start -->\n{table}{after}<!-- {marker}:end -->"
    text = re.sub(rf"<!-- {marker}:start -->.*?<!-- {marker}:end -->", lambda _: block, text, flags=re.S)
    with open(page, "w") as f:
        f.write(text)
    print(table)


def main():
    big = input_file(BIG)
    out = os.path.join(WORK, "output")
    rows = []  # (measure, tailtrim, other, ratio, goal)

    # Each file-to-file run starts with the last run's output on disk, so that no run pays
    # for another's writeback.
    transfers = {
        "file to /dev/null": ("{p} < %s > /dev/null" % big, 0.5, None),
        "file to pipe": ("{p} < %s | cat > /dev/null" % big, 0.6, None),
        "file to file": ("{p} < %s > %s" % (big, out), 1.05, "sync"),
        "pipe to file": ("cat %s | {p} > %s" % (big, out), 1.05, "sync"),
        "pipe to pipe": ("cat %s | {p} | cat > /dev/null" % big, 1.05, None),
    }
    # cat copies file to file inside the kernel (copy_file_range); dd bs=128K is the plain
    # read/write loop at the filter's own transfer size.
    programs = {"tailtrim": TAILTRIM, "floor": FLOOR, "cat": "cat", "dd bs=4096": "dd bs=4096 status=none",
                "dd bs=128K": "dd bs=128K status=none"}
    for name, (pattern, goal, prepare) in transfers.items():
        times = hyperfine({p: pattern.format(p=command) for p, command in programs.items()}, prepare=prepare)
        for other in ("floor", "cat", "dd bs=4096", "dd bs=128K"):
            rows.append((f"{name}, {human(BIG)}: tailtrim / {other}", times["tailtrim"], times[other],
                         times["tailtrim"] / times[other], f"≤ {goal}" if other == "cat" else ""))

    # Pipe to pipe by size, from a file on disk and from one on tmpfs (all in memory, where
    # the neighbours' copies are all the time there is), against the floor's one splice.
    shm = tempfile.mkdtemp(prefix="tailtrim-bench-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
    try:
        for size in (1 << 20, BIG):
            for where, folder in (("disk", WORK), ("tmpfs", shm)):
                if folder is None:
                    continue
                path = input_file(size, folder)
                pattern = f"cat {path} | {{p}} | cat > /dev/null"
                times = hyperfine({p: pattern.format(p=command) for p, command in (("tailtrim", TAILTRIM),
                                                                                    ("floor", FLOOR))},
                                  runs=RUNS if size >= 1 << 25 else 30)
                rows.append((f"pipe to pipe, {where}, {human(size)}: tailtrim / floor", times["tailtrim"],
                             times["floor"], times["tailtrim"] / times["floor"], "≤ 1.2"))
    finally:
        if shm:
            shutil.rmtree(shm)

    dos_note = ""
    if os.path.exists(os.path.join(WORK, "FLOOR4.COM")):
        dos_rows, starts = dos.rows(QUICK)
        rows += dos_rows
        taken = " and ".join(f"{start * 1000:.1f} ms at cycles={cycles}" for cycles, start in starts.items())
        dos_note = (f"DOS times are DOSBox's, from marker files that the batch job writes around each run, less "
                    f"what the 4 KiB floor takes on an empty file ({taken}); every output checked.")

    sweep = []
    sizes = [1 << 10, 1 << 15, 1 << 20, 1 << 25, BIG] if not QUICK else [1 << 10, 1 << 20, BIG]
    for size in sizes:
        path = input_file(size)
        times = hyperfine({"tailtrim": f"{TAILTRIM} < {path} > /dev/null", "cat": f"cat {path} > /dev/null"},
                          runs=RUNS if size >= 1 << 25 else 30)
        sweep.append((size, size / times["tailtrim"] / 1e6, size / times["cat"] / 1e6))
    with open(os.path.join(WORK, "sweep.dat"), "w") as f:
        for size, ours, cats in sweep:
            f.write(f"{size} {ours:.3f} {cats:.3f}\n")

    small = input_file(1 << 20)
    rss_small = peak_rss_kib(f"{TAILTRIM} < {small} > /dev/null")
    rss_big = peak_rss_kib(f"{TAILTRIM} < {big} > /dev/null")
    rows.append((f"peak RSS, median, 1 MiB / {human(BIG)} of input", rss_small, rss_big, rss_big / rss_small,
                 "same within a page or two"))
    rss_noop = peak_rss_kib(NOOP)
    rows.append(("peak RSS, median, tailtrim on 1 MiB / do-nothing C program", rss_small, rss_noop,
                 rss_small / rss_noop, ""))

    starts = hyperfine({"datestamp": DATESTAMP, "noop": NOOP, "date": "date +%y%m%d"},
                       runs=300 if not QUICK else 50, shell=False, warmup=20)
    rows.append(("start-up: datestamp / do-nothing C program", starts["datestamp"], starts["noop"],
                 starts["datestamp"] / starts["noop"], "≤ 1.2"))
    rows.append(("start-up: datestamp / date +%y%m%d", starts["datestamp"], starts["date"],
                 starts["datestamp"] / starts["date"], "≤ 0.6"))

    # The static programs, as the tarballs ship them. hyperfine takes the shell's own start-up
    # out of the redirected commands' times.
    kib = input_file(1024)
    starts = hyperfine({"static": f"{STATIC}/tailtrim < {kib} > /dev/null",
                        "dynamic": f"{TAILTRIM} < {kib} > /dev/null", "cat": f"cat < {kib} > /dev/null"},
                       runs=300 if not QUICK else 50, warmup=20)
    rows.append(("start-up, static: tailtrim on 1 KiB / cat", starts["static"], starts["cat"],
                 starts["static"] / starts["cat"], "≤ 0.5"))
    rows.append(("start-up, dynamic: tailtrim on 1 KiB / cat", starts["dynamic"], starts["cat"],
                 starts["dynamic"] / starts["cat"], ""))
    starts = hyperfine({"static": f"{STATIC}/datestamp", "date": "date +%y%m%d"},
                       runs=300 if not QUICK else 50, shell=False, warmup=20)
    rows.append(("start-up, static: datestamp / date +%y%m%d", starts["static"], starts["date"],
                 starts["static"] / starts["date"], "≤ 0.5"))

    sizes_note = ""
    coms = [(name, os.path.join(ROOT, "build", "dos", name)) for name in ("TAILTRIM.COM", "DATESTAM.COM")]
    if all(os.path.exists(path) for _, path in coms):
        sizes_note = ", ".join(f"`{name}` {os.path.getsize(path)} bytes" for name, path in coms)

    cpu = "unknown processor"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    machine = f"{platform.system()} {platform.release()}, {cpu}, {os.cpu_count()} cores"
    when = datetime.date.today().isoformat()

    lines = [f"Measured {when} on {machine}" + (" (quick run)" if QUICK else "") + ".", "",
             "| measure | tailtrim | other | ratio | goal |", "|---|---|---|---|---|"]
    for measure, ours, other, ratio, goal in rows:
        if "RSS" in measure:
            lines.append(f"| {measure} | {ours} KiB | {other} KiB | {ratio:.3f} | {goal} |")
        else:
            lines.append(f"| {measure} | {ours * 1000:.1f} ms | {other * 1000:.1f} ms | {ratio:.2f} | {goal} |")
    lines += ["", "Throughput from a file to /dev/null, by input size (MB/s, median):", "",
              "| input | tailtrim | cat | tailtrim / cat |", "|---|---|---|---|"]
    for size, ours, cats in sweep:
        lines.append(f"| {human(size)} | {ours:.1f} | {cats:.1f} | {ours / cats:.2f} |")
    if dos_note:
        lines += ["", dos_note]
    if sizes_note:
        lines += ["", f"DOS programs: {sizes_note}."]
    table = "\n".join(lines) + "\n"

    plot = os.path.join(ROOT, "bench", "sweep.png")
    subprocess.run(["gnuplot", "-e", f"""
        set terminal pngcairo size 720,420; set output '{plot}';
        set logscale xy; set xlabel 'input size (bytes)'; set ylabel 'MB/s, file to /dev/null';
        set title 'Throughput by input size ({when})'; set key left top; set grid;
        plot '{WORK}/sweep.dat' using 1:2 with linespoints title 'tailtrim',
             '' using 1:3 with linespoints title 'cat'"""], check=True)

    publish("results.md", "Benchmark results\n\nMade by `bench/run`.", "bench", table,
            "\n![Throughput by input size](../bench/sweep.png)\n")


if __name__ == "__main__":
    main()
