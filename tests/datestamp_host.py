"""The built datestamp as a real process: pinned clocks and zones, the real clock, failures."""
import calendar
import decimal
import os
import re
import shutil
import subprocess
import time

from harness import (STATIC, check, empty_root, expect, expect_command_line, expect_equal, expect_static,
                     machine_missing, program, run_all, shell_command, skip_all)

DATESTAMP = program("DATESTAMP")  # a command: the program, behind its emulator where it has one
# Debian's libfaketime for a machine under an emulator, which the emulated program preloads.
FAKETIME_LIBRARY = os.environ.get("FAKETIME_LIBRARY")
# A 32-bit machine's program with a 64-bit time_t: libfaketime cannot move its clock.
TIME64 = os.environ.get("TIME64") == "1"


def days_from_civil(year, month, day):
    """Days from 1970-01-01 to a date of the proleptic Gregorian calendar, for any year."""
    year -= month <= 2
    era = year // 400  # floor division, also before year 0
    year_of_era = year - era * 400
    day_of_year = (153 * (month + (-3 if month > 2 else 9)) + 2) // 5 + day - 1
    return era * 146097 + year_of_era * 365 + year_of_era // 4 - year_of_era // 100 + day_of_year - 719468


def pinned(instant, zone):
    """The command that runs datestamp with the clock at `instant` (read as UTC) in `zone`;
    `instant` is a text, or seconds since 1970."""
    if isinstance(instant, str):
        instant = calendar.timegm(time.strptime(instant, "%Y-%m-%d %H:%M:%S"))
    # Relative to now, so that the zone of an emulated program does not move the instant, and
    # years of any number of digits can be reached; to the microsecond, since an offset of whole
    # seconds puts the clock up to a second past `instant`, over the date's end where that is a
    # day's last second (seen: 1 run in 150 at -1 said 700101).
    offset = f"{decimal.Decimal(instant) - decimal.Decimal(repr(time.time())):+.6f}"
    if FAKETIME_LIBRARY:
        emulator, path = DATESTAMP[:-1], DATESTAMP[-1]
        return [*emulator, "-E", f"LD_PRELOAD={FAKETIME_LIBRARY}", "-E", f"FAKETIME={offset}", "-E", f"TZ={zone}", path]
    return ["faketime", "-f", f"{offset}s", "env", f"TZ={zone}", *DATESTAMP]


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
        # A time of -1, the last second of 1969, is a date like the second before it.
        (-2, "UTC", b"691231"),
        (-1, "UTC", b"691231"),
        (-1, "Asia/Tokyo", b"700101"),
    ]
    for instant, zone, want in cases:
        expect_equal(stamp_at(instant, zone), want, f"{instant} in {zone}")
    # Years past 16 bits, before 1900, before year 1, and the last that the C library's int
    # holds, keep their last two digits.
    for year in (1899, 65535, 65536, 100002, 1000099, -5, 2147485547):
        instant = days_from_civil(year, 6, 15) * 86400 + 12 * 3600
        expect_equal(stamp_at(instant, "UTC"), b"%02d0615" % (abs(year) % 100), f"15 June {year}")


def the_date_past_what_the_c_library_converts():
    # A clock some two billion years on: localtime_r gives no date.
    command = pinned(int(time.time()) + 67768036191676800, "UTC")
    result = subprocess.run(command, capture_output=True, env={**os.environ, "TZ": "UTC"})
    expect_equal((result.returncode, result.stdout), (1, b""), "status and output")
    expect_equal(result.stderr, b"datestamp: date error: Value too large for defined data type\n", "standard error")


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
def arguments_are_refused_but_help_and_version():
    expect_command_line(DATESTAMP, "datestamp")


@check
def failed_writes_are_told():
    # The date, the help and the version alike: a write error, never a date error.
    for arguments in ([], ["--help"], ["--version"]):
        what = " ".join(["datestamp", *arguments])
        with open("/dev/full", "wb") as full:
            result = subprocess.run([*DATESTAMP, *arguments], stdout=full, stderr=subprocess.PIPE)
        expect_equal((result.returncode, result.stderr), (1, b"datestamp: write error: No space left on device\n"),
                     f"{what} > /dev/full: status and standard error")

        result = subprocess.run(f'exec {shell_command([*DATESTAMP, *arguments])} >&-', shell=True, capture_output=True)
        expect_equal((result.returncode, result.stderr), (1, b"datestamp: write error: Bad file descriptor\n"),
                     f"{what} >&-: status and standard error")


def loads_only_the_c_library():
    if os.environ.get("SANITIZED"):
        return  # the sanitizers bring their own runtimes
    for path in (os.environ["DATESTAMP"], os.environ["TAILTRIM"]):
        dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
        needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
        # The stack protector's guard comes from glibc's loader on some machines (arm64, armhf).
        others = [name for name in needed if name != "libc.so.6" and not name.startswith("ld-linux")]
        expect("libc.so.6" in needed and not others, f"libraries {os.path.basename(path)} needs: {needed}")



def makes_the_64_bit_time_calls():
    symbols = subprocess.run(["readelf", "--dyn-syms", "-W", os.environ["DATESTAMP"]], capture_output=True,
                             text=True, check=True).stdout
    imported = {name.split("@")[0] for name in re.findall(r" UND (\S+)", symbols)}
    expect({"__clock_gettime64", "__localtime64_r"} <= imported, f"imports: {sorted(imported)}")


def host_dates(zone):
    """What `date +%y%m%d` says in `zone` (None: TZ unset), and the command's environment."""
    env = {k: v for k, v in os.environ.items() if k != "TZ"}
    if zone is not None:
        env["TZ"] = zone
    return subprocess.run(["date", "+%y%m%d"], capture_output=True, check=True, env=env).stdout.strip(), env


# Zones a day apart at every hour (+14 and -11), as names and as POSIX strings.
ZONES = ["Pacific/Kiritimati", "Pacific/Pago_Pago", "<+14>-14", "<-11>11", "UTC0", "EST5EDT,M3.2.0,M11.1.0"]


def zones_against_date(command=DATESTAMP, zones=ZONES, date_zone=lambda zone: zone):
    for zone in zones:
        before, env = host_dates(date_zone(zone))
        result = subprocess.run(command, capture_output=True, env={**env, **({} if zone is None else {"TZ": zone})})
        after, _ = host_dates(date_zone(zone))
        what = f"TZ={zone}" if zone is not None else "TZ unset"
        expect_equal((result.returncode, result.stderr), (0, b""), f"{what}: status and standard error")
        expect(result.stdout in (before, after), f"{what}: got {result.stdout!r}, date said {before!r} then {after!r}")


def the_date_in_zones_a_day_apart():
    # faketime cannot reach a static program: the real clock, against date's in the same zone.
    zones_against_date()


def in_an_empty_root():
    # Only the program and the zone files: /etc/localtime is Kiritimati's, for TZ unset.
    zoneinfo = "/usr/share/zoneinfo"
    files = [(f"{zoneinfo}/Pacific/Kiritimati", f"{zoneinfo}/Pacific/Kiritimati"),
             (f"{zoneinfo}/Pacific/Pago_Pago", f"{zoneinfo}/Pacific/Pago_Pago"),
             ("/etc/localtime", f"{zoneinfo}/Pacific/Kiritimati")]
    root, command = empty_root(DATESTAMP[-1], files)
    try:
        zones_against_date(command, ["Pacific/Kiritimati", "Pacific/Pago_Pago", "<-11>11", None],
                           lambda zone: "Pacific/Kiritimati" if zone is None else zone)
    finally:
        shutil.rmtree(root)


def static_and_self_contained():
    for path in (os.environ["DATESTAMP"], os.environ["TAILTRIM"]):
        expect_static(path, os.environ.get("STATIC_PIE") == "1")


if STATIC:
    for static_check in (the_date_in_zones_a_day_apart, in_an_empty_root, static_and_self_contained):
        check(static_check)
else:
    # libfaketime wraps only the 32-bit time calls, so it cannot move the clock of a 32-bit
    # machine's program built with a 64-bit time_t: there the real clock is checked, and that
    # the program makes the 64-bit calls.
    check(loads_only_the_c_library)
    check(makes_the_64_bit_time_calls if TIME64 else pinned_dates_in_several_zones)
    if not TIME64:
        check(the_date_past_what_the_c_library_converts)
missing = machine_missing(DATESTAMP[-1])
if missing:
    skip_all(missing)
run_all()
