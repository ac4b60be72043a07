"""The built datestamp as a real process: pinned clocks and zones, the real clock, failures."""
import calendar
import os
import re
import subprocess
import time

from harness import check, expect, expect_equal, machine_missing, program, run_all, shell_command, skip_all

DATESTAMP = program("DATESTAMP")  # a command: the program, behind its emulator where it has one
# Debian's libfaketime for a machine under an emulator, which the emulated program preloads.
FAKETIME_LIBRARY = os.environ.get("FAKETIME_LIBRARY")
# A 32-bit machine's program with a 64-bit time_t: libfaketime cannot move its clock.
TIME64 = os.environ.get("TIME64") == "1"


def pinned(instant, zone):
    """The command that runs datestamp with the clock at `instant` (read as UTC) in `zone`."""
    if FAKETIME_LIBRARY:
        # Relative to now, so that the zone of the emulated program does not move the instant.
        offset = calendar.timegm(time.strptime(instant, "%Y-%m-%d %H:%M:%S")) - int(time.time())
        emulator, path = DATESTAMP[:-1], DATESTAMP[-1]
        return [*emulator, "-E", f"LD_PRELOAD={FAKETIME_LIBRARY}", "-E", f"FAKETIME={offset:+d}", "-E", f"TZ={zone}", path]
    return ["faketime", instant + " UTC", "env", f"TZ={zone}", *DATESTAMP]


def stamp_at(instant, zone):
    """Runs datestamp with the clock pinned to `instant` (read as UTC) in time zone `zone`."""
    result = subprocess.run(pinned(instant, zone), capture_output=True, env={**os.environ, "TZ": "UTC"})
    expect_equal(result.returncode, 0, f"{instant} in {zone}: exit status")
    expect_equal(result.stderr, b"", f"{instant} in {zone}: standard error")
    return result.stdout


def pinned_dates_in_several_zones():
    cases = [
        ("1987-01-05 12:00:00", "UTC", b"870105"),
        ("1999-12-31 12:00:00", "UTC", b"991231"),
        ("2000-01-01 12:00:00", "UTC", b"000101"),
        ("2005-03-07 12:00:00", "UTC", b"050307"),
        ("2024-02-29 12:00:00", "UTC", b"240229"),
        ("2026-12-31 23:30:00", "UTC", b"261231"),
        ("2026-12-31 23:30:00", "Asia/Tokyo", b"270101"),
        ("2027-01-01 03:00:00", "America/New_York", b"261231"),
        ("2026-06-15 12:00:00", "Europe/Berlin", b"260615"),
    ]
    for instant, zone, want in cases:
        expect_equal(stamp_at(instant, zone), want, f"{instant} in {zone}")


@check
def the_real_clock():
    def today():
        return subprocess.run(["date", "+%y%m%d"], capture_output=True, check=True).stdout.strip()

    before = today()
    result = subprocess.run(DATESTAMP, capture_output=True)
    after = today()
    expect_equal(result.returncode, 0, "exit status")
    expect_equal(result.stderr, b"", "standard error")
    expect(result.stdout in (before, after), f"got {result.stdout!r}, the clock said {before!r} then {after!r}")


@check
def arguments_are_ignored():
    result = subprocess.run([*DATESTAMP, "--help", "+%Y"], capture_output=True)
    expect_equal(result.returncode, 0, "exit status")
    expect_equal(len(result.stdout), 6, "length of the stamp")


@check
def failed_writes_are_told():
    with open("/dev/full", "wb") as full:
        result = subprocess.run(DATESTAMP, stdout=full, stderr=subprocess.PIPE)
    expect_equal(result.returncode, 1, "/dev/full: exit status")
    expect_equal(result.stderr, b"datestamp: write error: No space left on device\n", "/dev/full: standard error")

    result = subprocess.run(f'exec {shell_command(DATESTAMP)} >&-', shell=True, capture_output=True)
    expect_equal(result.returncode, 1, "closed output: exit status")
    expect_equal(result.stderr, b"datestamp: write error: Bad file descriptor\n", "closed output: standard error")


@check
def loads_only_the_c_library():
    if os.environ.get("SANITIZED"):
        return  # the sanitizers bring their own runtimes
    for path in (os.environ["DATESTAMP"], os.environ["TAILTRIM"]):
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        expect_equal(needed, ["libc.so.6"], f"libraries {os.path.basename(path)} needs")



def makes_the_64_bit_time_calls():
    symbols = subprocess.run(["readelf", "--dyn-syms", "-W", os.environ["DATESTAMP"]], capture_output=True,
                             text=True, check=True).stdout
    imported = {name.split("@")[0] for name in re.findall(r" UND (\S+)", symbols)}
    expect({"__time64", "__localtime64_r"} <= imported, f"imports: {sorted(imported)}")


# libfaketime wraps only the 32-bit time calls, so it cannot move the clock of a 32-bit
# machine's program built with a 64-bit time_t: there the real clock is checked, and that the
# program makes the 64-bit calls.
check(makes_the_64_bit_time_calls if TIME64 else pinned_dates_in_several_zones)
missing = machine_missing(DATESTAMP[-1])
if missing:
    skip_all(missing)
run_all()
