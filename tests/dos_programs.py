"""The .COM programs under DOSBox: filter cases through file redirection, dates under a
pinned clock, the batch recipe, and a full disk. DOSBox's shell has no pipes, and no
exit status reaches the host: each batch job records `if errorlevel` into files."""
import os
import random
import shutil
import subprocess
import tempfile
from concurrent.futures import ThreadPoolExecutor

from dosbox import run_dos
from harness import check, expect, expect_equal, expect_help, refusal, run_all, skip_all
from filter_cases import CASES, block, model, random_stream

PROGRAMS = os.environ["DOS_PROGRAMS"]  # the folder with TAILTRIM.COM and DATESTAM.COM

# REDIRECT.COM, a caller of the tests' own, puts a file on a handle that the shell cannot:
# `REDIRECT 2C ERR.TXT PROGRAM` catches standard error, which DOSBox shows only on its screen.
REDIRECT = os.environ["DOS_REDIRECT"]


def dosbox(commands, files=(), fake_date=None, floppy=None, seconds=120, serial=None):
    """Runs the batch `commands` in a fresh DOSBox with the programs and `files` on C:
    (and `floppy`, a FAT image, as A:, and `serial`, bytes that arrive on AUX); returns the
    folder that was C: afterwards."""
    drive = tempfile.mkdtemp(prefix="dos-")
    for path in (os.path.join(PROGRAMS, "TAILTRIM.COM"), os.path.join(PROGRAMS, "DATESTAM.COM"), REDIRECT):
        shutil.copy(path, drive)
    for name, data in files:
        with open(os.path.join(drive, name), "wb") as f:
            f.write(data)
    run_dos(drive, commands, fake_date, floppy, seconds, serial)
    return drive


def read(drive, name):
    path = os.path.join(drive, name)
    expect(os.path.exists(path), f"{name} was not written: the batch job did not get that far")
    with open(path, "rb") as f:
        return f.read()


def errorlevel_check(n):
    # The shell opens the redirection before it weighs the `if`: the file is always made,
    # and holds "1" only when the errorlevel was 1 or more.
    return f"if errorlevel 1 echo 1> E{n}.TXT"


@check
def filter_cases_through_files():
    rng = random.Random(86)
    cases = list(CASES)
    cases.append(("a_few_hundred_kib", bytes(rng.randrange(256) for _ in range(300_000)) + b"\r\n\x1a",
                  None))
    for trial in range(30):
        size = rng.choice([4094, 4095, 4096, 4097, 8191, 8192, 8193, 12290])
        tail = bytes(rng.choice(b"x\r\n\x1a") for _ in range(5))
        cases.append((f"random_{trial}", block(size - 5) + tail, None))
    commands = []
    for n, (_, data, _) in enumerate(cases):
        commands += [f"TAILTRIM < I{n}.BIN > O{n}.BIN", errorlevel_check(n)]
    drive = dosbox(commands, [(f"I{n}.BIN", data) for n, (_, data, _) in enumerate(cases)])
    for n, (name, data, want) in enumerate(cases):
        expect_equal(read(drive, f"E{n}.TXT"), b"", f"{name}: errorlevel")
        expect_equal(read(drive, f"O{n}.BIN"), model(data) if want is None else want, name)
    shutil.rmtree(drive)


def stamp_on(fake_date):
    drive = dosbox(["DATESTAMP > D.TXT", errorlevel_check(0)], fake_date=fake_date)
    try:
        expect_equal(read(drive, "E0.TXT"), b"", f"{fake_date}: errorlevel")
        return read(drive, "D.TXT")
    finally:
        shutil.rmtree(drive)


@check
def dates_under_a_pinned_clock():
    cases = [("1987-01-05 12:00:00", b"870105"), ("1999-12-31 12:00:00", b"991231"),
             ("2000-01-01 12:00:00", b"000101"), ("2005-07-09 12:00:00", b"050709"),
             ("2024-02-29 12:00:00", b"240229")]
    with ThreadPoolExecutor(len(cases)) as pool:
        stamps = list(pool.map(stamp_on, [date for date, _ in cases]))
    for (date, want), got in zip(cases, stamps):
        expect_equal(got, want, date)


@check
def batch_recipe_sets_the_stamp():
    drive = dosbox(["echo set STAMP=> S.TMP",
                    "TAILTRIM < S.TMP > S.BAT",
                    "DATESTAMP >> S.BAT",
                    "call S.BAT",
                    "echo %STAMP%> R.TXT"], fake_date="1999-12-31 12:00:00")
    expect_equal(read(drive, "S.BAT"), b"set STAMP=991231", "S.BAT")
    expect_equal(read(drive, "R.TXT"), b"991231\r\n", "%STAMP% after the call")
    shutil.rmtree(drive)


@check
def the_users_batch_file_sets_the_stamp():
    # As the user's page gives it, the date program by its DOS name.
    text = b"@echo off\r\necho set STAMP=> S.TMP\r\nTAILTRIM < S.TMP > S.BAT\r\nDATESTAM >> S.BAT\r\ncall S.BAT\r\n"
    drive = dosbox(["call STAMP.BAT", "echo %STAMP%> R.TXT"], [("STAMP.BAT", text)], fake_date="2026-12-23 12:00:00")
    expect_equal(read(drive, "S.BAT"), b"set STAMP=261223", "S.BAT")
    expect_equal(read(drive, "R.TXT"), b"261223\r\n", "%STAMP% after the call")
    shutil.rmtree(drive)


@check
def slash_help_and_refused_arguments():
    # Errorlevels are told apart by two checks: E<n>.TXT holds "1" from 1 on, F<n>.TXT "2" from 2.
    # Standard error goes to the console, which REDIRECT.COM turns into R<n>.TXT. With E, the
    # program starts with ESP's upper half set (DOS sets SP alone): the refusal is put together
    # on the stack and handed to DOS by its 16-bit offset, whole only where start-up clears it.
    closing = {name: f"{name} {os.environ['VERSION']}" for name in ("tailtrim", "datestamp")}
    cases = [("TAILTRIM.COM /? < S.TXT", 0, "tailtrim"),
             ("TAILTRIM.COM   /?   < S.TXT", 0, "tailtrim"),
             ("DATESTAM.COM /?", 0, "datestamp"),
             ("TAILTRIM.COM REPORT.TXT < S.TXT", 2, refusal("tailtrim", "'REPORT.TXT'", "TAILTRIM /?", "\r\n")),
             ("TAILTRIM.COM /? X < S.TXT", 2, refusal("tailtrim", "'X' after '/?'", "TAILTRIM /?", "\r\n")),
             ("TAILTRIM.COM /? /? < S.TXT", 2, refusal("tailtrim", "'/?' after '/?'", "TAILTRIM /?", "\r\n")),
             ("TAILTRIM.COM /? X Y Z < S.TXT", 2, refusal("tailtrim", "'X' after '/?'", "TAILTRIM /?", "\r\n")),
             # The code page's letters stay as they are: 0x82 and 0x9B are e acute and the cent
             # sign in code page 437. (DOSBox's shell drops a control character from the line.)
             ("TAILTRIM.COM CAF\x82.\x9b < S.TXT", 2, refusal("tailtrim", b"'CAF\x82.\x9b'", "TAILTRIM /?", "\r\n")),
             ("TAILTRIM.COM --help < S.TXT", 2, refusal("tailtrim", "'--help'", "TAILTRIM /?", "\r\n")),
             ("DATESTAM.COM -Y", 2, refusal("datestamp", "'-Y'", "DATESTAM /?", "\r\n")),
             ("E TAILTRIM.COM REPORT.TXT < S.TXT", 2, refusal("tailtrim", "'REPORT.TXT'", "TAILTRIM /?", "\r\n"))]
    commands = []
    for n, (command, _, _) in enumerate(cases):
        commands += [f"REDIRECT 2C R{n}.TXT {command} > O{n}.TXT", errorlevel_check(n), f"if errorlevel 2 echo 2> F{n}.TXT"]
    drive = dosbox(commands, [("S.TXT", b"abc\r\n")])
    for n, (command, status, want) in enumerate(cases):
        level = (read(drive, f"E{n}.TXT") + read(drive, f"F{n}.TXT")).replace(b"\r\n", b"")
        expect_equal(level, {0: b"", 2: b"12"}[status], f"{command}: errorlevel")
        out, err = read(drive, f"O{n}.TXT"), read(drive, f"R{n}.TXT")
        if status == 0:
            expect_help(out, want, "\r\n", ["/?"], closing[want])
            expect_equal(err, b"", f"{command}: standard error")
        else:
            expect_equal((out, err), (b"", want), f"{command}: output and standard error")
    shutil.rmtree(drive)


@check
def programs_fit_in_two_kib():
    for name in ("TAILTRIM.COM", "DATESTAM.COM"):
        size = os.path.getsize(os.path.join(PROGRAMS, name))
        expect(size <= 2048, f"{name}: {size} bytes, more than 2 KiB")


@check
def input_appended_to_itself_is_copied_once():
    # DOS cannot tell that two handles are one file: the filter reads no further than the
    # input's end at the start.
    cases = [block(5, b"\r\n"), block(200_000, b"\r\n\x1a"), block(8192, b"\r\n")]
    commands = []
    for n in range(len(cases)):
        commands += [f"TAILTRIM < F{n}.BIN >> F{n}.BIN", errorlevel_check(n)]
    drive = dosbox(commands, [(f"F{n}.BIN", data) for n, data in enumerate(cases)], seconds=60)
    for n, data in enumerate(cases):
        expect_equal(read(drive, f"E{n}.TXT"), b"", f"{len(data)} bytes: errorlevel")
        expect_equal(read(drive, f"F{n}.BIN"), data + model(data), f"{len(data)} bytes appended to itself")
    shutil.rmtree(drive)


@check
def full_disk_is_a_write_error():
    with tempfile.TemporaryDirectory() as folder:
        floppy = os.path.join(folder, "FULL.IMG")
        subprocess.run(["mkfs.fat", "-C", floppy, "160"], check=True, capture_output=True)
        data = block(200_000, b"\r\n")
        # DOSBox still finds room for a new small file on a full image, so only the
        # filter, whose writes are large, meets the full disk here.
        drive = dosbox(["REDIRECT 2C ERR.TXT TAILTRIM.COM < I.BIN > A:\\O.BIN", errorlevel_check(0),
                        "copy A:\\O.BIN C:\\O.BIN"], files=[("I.BIN", data)], floppy=floppy)
        expect_equal(read(drive, "E0.TXT"), b"1\r\n", "errorlevel on a full disk")
        # The line goes to handle 2, never into the output, which holds the input's start.
        expect_equal(read(drive, "ERR.TXT"), b"tailtrim: write error\r\n", "standard error")
        out = read(drive, "O.BIN")
        expect(data.startswith(out) and len(out) > 0, f"the output on the full disk: {len(out)} bytes")
        shutil.rmtree(drive)


@check
def a_failed_read_is_told():
    # Standard input on a file open for writing only: DOS fails the read, with carry set.
    commands = ["REDIRECT 2C ERR.TXT REDIRECT.COM 0W S.TXT TAILTRIM.COM > O.TXT", errorlevel_check(0),
                "REDIRECT 2C ARG.TXT TAILTRIM.COM REPORT.TXT < S.TXT > P.TXT"]
    drive = dosbox(commands, [("S.TXT", b"abc\r\n")])
    expect_equal(read(drive, "E0.TXT"), b"1\r\n", "errorlevel")
    expect_equal(read(drive, "ERR.TXT"), b"tailtrim: read error\r\n", "standard error")
    expect_equal(read(drive, "O.TXT"), b"", "output")
    expect_equal(read(drive, "ARG.TXT"), refusal("tailtrim", "'REPORT.TXT'", "TAILTRIM /?", "\r\n"),
                 "standard error for an argument")
    shutil.rmtree(drive)


def errorlevels(n):
    """Lines that record the errorlevel of the command before them: E<n>.TXT holds "1" from
    1 on, F<n>.TXT "2" from 2 on."""
    return [errorlevel_check(n), f"if errorlevel 2 echo 2> F{n}.TXT"]


def errorlevel(drive, n):
    return len((read(drive, f"E{n}.TXT") + read(drive, f"F{n}.TXT")).replace(b"\r\n", b""))


def run_cases(commands, files, serial=None):
    """Runs each command, `@` in it replaced by its number, and records its errorlevel;
    returns the drive."""
    job = []
    for n, command in enumerate(commands):
        job += [command.replace("@", str(n)), *errorlevels(n)]
    return dosbox(job, files, serial=serial)


HELP = b"Usage: tailtrim < IN > OUT\r\n"


@check
def command_tail_read_within_its_length():
    # Callers other than the shell may end the tail with no CR (N), or fill all of its 127
    # bytes, blanks first (L<n>, n the length byte, which may say more than there is: the
    # byte after the 127 is the program's first).
    cases = [("REDIRECT N TAILTRIM.COM /?", 0, HELP),
             ("REDIRECT N TAILTRIM.COM < S.TXT", 0, b"abc"),
             ("REDIRECT L127 TAILTRIM.COM /?", 0, HELP),
             ("REDIRECT L127 TAILTRIM.COM /?X", 2, b""),
             ("REDIRECT L128 TAILTRIM.COM /?", 0, HELP),
             ("REDIRECT L200 TAILTRIM.COM /?", 0, HELP),
             ("TAILTRIM\t/?\t", 0, HELP),
             ("REDIRECT TAILTRIM.COM \t/?\t", 0, HELP)]
    drive = run_cases([f"{command} > O@.BIN" for command, _, _ in cases], [("S.TXT", b"abc\r\n")])
    for n, (command, status, out_start) in enumerate(cases):
        expect_equal(errorlevel(drive, n), status, f"{command!r}: errorlevel")
        out = read(drive, f"O{n}.BIN")
        expect(out.startswith(out_start) and (status == 0) == bool(out), f"{command!r}: output {out!r}")
    shutil.rmtree(drive)


@check
def input_handed_down_part_read():
    # Handle 0 opened by the caller and moved 1000 bytes in (0R1000): the filter reads on
    # from there, and appended to itself, no further than the end it had.
    sizes = [1005, 1000 + 3 * 4096 + 10, 1000 + 8192, 120_000]
    commands, files = [], []
    for n, size in enumerate(sizes):
        commands += [f"REDIRECT 0R1000 F{n}.BIN TAILTRIM.COM > O{n}.BIN",
                     f"REDIRECT 0R1000 G{n}.BIN TAILTRIM.COM >> G{n}.BIN"]
        files += [(f"F{n}.BIN", random_stream(size)), (f"G{n}.BIN", random_stream(size))]
    drive = run_cases(commands, files)
    for n, size in enumerate(sizes):
        data = random_stream(size)
        expect_equal((errorlevel(drive, 2 * n), errorlevel(drive, 2 * n + 1)), (0, 0), f"{size} bytes: errorlevels")
        expect_equal(read(drive, f"O{n}.BIN"), model(data[1000:]), f"{size} bytes, from 1000 in")
        expect_equal(read(drive, f"G{n}.BIN"), data + model(data[1000:]), f"{size} bytes, from 1000 in, appended to itself")
    shutil.rmtree(drive)


@check
def device_input_is_read_whole():
    # The console, with a line typed ahead (K), and AUX, COM1 at 115200 baud (B), from a null
    # modem that delivers more than 64 KiB: a device is read until it ends, with no bound.
    # A file first, through the same caller, so that the console's run is loaded where it
    # ran: DOS does not clear memory, and the file's bound must not be met again.
    data = random_stream(70_000)
    cases = [("REDIRECT 0R S.TXT TAILTRIM.COM", b"abc"), ("REDIRECT Kabc TAILTRIM.COM", b"abc"),
             ("REDIRECT B 0R AUX TAILTRIM.COM", model(data))]
    drive = run_cases([f"{command} > O@.BIN" for command, _ in cases], [("S.TXT", b"abc\r\n")], serial=data)
    for n, (command, want) in enumerate(cases):
        expect_equal(errorlevel(drive, n), 0, f"{command}: errorlevel")
        expect_equal(read(drive, f"O{n}.BIN"), want, command)
    shutil.rmtree(drive)


@check
def failed_seek_is_a_read_error():
    # The caller fails the filter's nth LSEEK on handle 0 (S<n>), as a redirector may: where
    # the file's position or end is not known, nothing is cut in silence.
    data = block(9000, b"\r\n")
    commands = [f"REDIRECT S{seek} 2C ERR@.TXT TAILTRIM.COM < I.BIN > O@.BIN" for seek in (1, 2, 3)]
    drive = run_cases(commands, [("I.BIN", data)])
    for n in range(len(commands)):
        what = f"seek {n + 1} failed"
        expect_equal(errorlevel(drive, n), 1, f"{what}: errorlevel")
        expect_equal(read(drive, f"ERR{n}.TXT"), b"tailtrim: read error\r\n", f"{what}: standard error")
        expect_equal(read(drive, f"O{n}.BIN"), b"", f"{what}: output")
    shutil.rmtree(drive)


@check
def ways_a_transfer_from_a_file_ends():
    # A file's blocks pass in transfers of all the free memory (some 50 KiB), all but the last
    # whole block and the part after it, which the filter reads and trims. Each row ends the
    # transfers another way: at that bound (the sizes about it), a read that fails once (R1:
    # nothing is lost) or for good (a handle open for writing only, 0W), one that comes 1000
    # bytes short, as where the file ends sooner (H: the part block goes back), or a write
    # that fails (the full disk: full_disk_is_a_write_error).
    B = 4096
    sizes = [2 * B - 1, 2 * B + 3, 13 * B + 3, 14 * B + 3, 30 * B + 3, 600_003]
    table = [("TAILTRIM.COM < I@.BIN", size, 0, b"") for size in sizes] + [
        ("REDIRECT R1 TAILTRIM.COM < I@.BIN", 100_003, 0, b""),
        ("REDIRECT 0W I@.BIN TAILTRIM.COM", 100_003, 1, b"tailtrim: read error\r\n"),
        ("REDIRECT H1 TAILTRIM.COM < I@.BIN", 100_003, 0, b""),
        ("REDIRECT H2 TAILTRIM.COM < I@.BIN", 100_003, 0, b"")]
    commands = [f"REDIRECT 2C ERR@.TXT {command} > O@.BIN" for command, _, _, _ in table]
    files = [(f"I{n}.BIN", random_stream(size)) for n, (_, size, _, _) in enumerate(table)]
    drive = run_cases(commands, files)
    for n, (command, size, status, error) in enumerate(table):
        what = f"{command}, {size} bytes"
        expect_equal((errorlevel(drive, n), read(drive, f"ERR{n}.TXT")), (status, error), f"{what}: errorlevel, standard error")
        expect_equal(read(drive, f"O{n}.BIN"), model(files[n][1]) if status == 0 else b"", f"{what}: output")
    shutil.rmtree(drive)


if shutil.which("dosbox") is None:
    skip_all("dosbox is not installed (Debian package dosbox)")
run_all()
