"""The built datestamp as a real process: pinned clocks and zones, the real clock, failures."""
import os
import subprocess

from harness import check, expect, expect_equal, run_all

DATESTAMP = os.environ["DATESTAMP"]


def stamp_at(instant, zone):
    """Runs datestamp with the clock pinned to `instant` (read as UTC) in time zone `zone`."""
    result = subprocess.run(["faketime", instant + " UTC", "env", f"TZ={zone}", DATESTAMP],
                            capture_output=True, env={**os.environ, "TZ": "UTC"})
    expect_equal(result.returncode, 0, f"{instant} in {zone}: exit status")
    expect_equal(result.stderr, b"", f"{instant} in {zone}: standard error")
    return result.stdout


@check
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
    result = subprocess.run([DATESTAMP], capture_output=True)
    after = today()
    expect_equal(result.returncode, 0, "exit status")
    expect_equal(result.stderr, b"", "standard error")
    expect(result.stdout in (before, after), f"got {result.stdout!r}, the clock said {before!r} then {after!r}")


@check
def arguments_are_ignored():
    result = subprocess.run([DATESTAMP, "--help", "+%Y"], capture_output=True)
    expect_equal(result.returncode, 0, "exit status")
    expect_equal(len(result.stdout), 6, "length of the stamp")


@check
def failed_writes_are_told():
    with open("/dev/full", "wb") as full:
        result = subprocess.run([DATESTAMP], stdout=full, stderr=subprocess.PIPE)
    expect_equal(result.returncode, 1, "/dev/full: exit status")
    expect_equal(result.stderr, b"datestamp: write error: No space left on device\n", "/dev/full: standard error")

    result = subprocess.run(f'exec "{DATESTAMP}" >&-', shell=True, capture_output=True)
    expect_equal(result.returncode, 1, "closed output: exit status")
    expect_equal(result.stderr, b"datestamp: write error: Bad file descriptor\n", "closed output: standard error")


@check
def loads_only_the_c_library():
    if os.environ.get("SANITIZED"):
        return  # the sanitizers bring their own runtimes
    for program in (DATESTAMP, os.environ["TAILTRIM"]):
        dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        expect_equal(needed, ["libc.so.6"], f"libraries {os.path.basename(program)} needs")


run_all()
