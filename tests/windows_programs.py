"""The Windows programs under Wine: filter cases through a pipe, a file and a pipe between
two Windows programs, byte for byte; the date; failures; and the cmd recipe."""
import os
import subprocess
import tempfile

import re

from harness import check, expect, expect_equal, run_all, skip_all
from filter_cases import CASES, block, model

PROGRAMS = os.environ["WINDOWS_PROGRAMS"]  # the folder with tailtrim.exe and datestamp.exe
WINE = os.environ["WINE_LOADER"]  # wine64 for 64-bit programs, wine for 32-bit ones
WINESERVER = "/usr/lib/wine/wineserver"
ENV = {**os.environ, "WINEPREFIX": os.environ["WINE_PREFIX"], "WINEDEBUG": "-all"}


def wine(*args, **options):
    return subprocess.run([WINE, *args], env=ENV, cwd=PROGRAMS, capture_output=True, **options)


def start_wine():
    # The first start makes the prefix and starts Wine's services, which keep the handles
    # they inherit: give them none that a check reads to the end.
    subprocess.run([WINE, "cmd", "/c", "exit"], env=ENV, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                   check=True, timeout=120)


def host_date():
    return subprocess.run(["date", "+%y%m%d"], capture_output=True, check=True).stdout.strip()


@check
def filter_cases_through_a_pipe():
    for name, data, want in CASES:
        result = wine("tailtrim.exe", input=data)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{name}: status and standard error")
        expect_equal(result.stdout, want, name)


@check
def filter_from_a_file_to_a_file():
    data = bytes(range(256)) * 40 + b"last\r\n\x1a\x1a"
    with tempfile.NamedTemporaryFile(dir=PROGRAMS, suffix=".bin") as source:
        source.write(data)
        source.flush()
        name = os.path.basename(source.name)
        result = wine("cmd", "/c", f"tailtrim.exe < {name} > out.bin")
        expect_equal(result.returncode, 0, "exit status")
        with open(os.path.join(PROGRAMS, "out.bin"), "rb") as out:
            expect_equal(out.read(), model(data), "out.bin")


@check
def filter_piped_into_itself_by_cmd():
    # A real pipe between two Windows programs; the second trims what the first left.
    for name, data, _ in CASES + [("blocks", block(12290, b"\r\n\r\n"), None)]:
        with open(os.path.join(PROGRAMS, "in.bin"), "wb") as source:
            source.write(data)
        result = wine("cmd", "/c", "tailtrim.exe < in.bin | tailtrim.exe > out.bin")
        expect_equal(result.returncode, 0, f"{name}: exit status")
        with open(os.path.join(PROGRAMS, "out.bin"), "rb") as out:
            expect_equal(out.read(), model(model(data)), name)


@check
def failures_are_told():
    seq = subprocess.run(["seq", "100000"], capture_output=True, check=True).stdout
    with open("/dev/full", "wb") as full:
        result = subprocess.run([WINE, "tailtrim.exe"], input=seq, stdout=full, stderr=subprocess.PIPE,
                                env=ENV, cwd=PROGRAMS)
    expect_equal(result.returncode, 1, "full disk: exit status")
    expect(result.stderr.startswith(b"tailtrim: write error: ") and result.stderr.endswith(b"\r\n")
           and result.stderr.count(b"\n") == 1, f"full disk: standard error {result.stderr!r}")

    with open(os.path.join(PROGRAMS, "in.bin"), "wb") as source:
        source.write(b"abc\r\n")
    for program in ("tailtrim.exe", "datestamp.exe"):
        result = subprocess.run(f'exec "{WINE}" {program} < in.bin >&-', shell=True, env=ENV, cwd=PROGRAMS,
                                capture_output=True)
        expect_equal(result.returncode, 1, f"{program}, closed output: exit status")
        expect(result.stderr.startswith(program[:-4].encode() + b": write error: "),
               f"{program}, closed output: standard error {result.stderr!r}")

    directory = os.open(".", os.O_RDONLY)
    try:
        result = subprocess.run([WINE, "tailtrim.exe"], stdin=directory, capture_output=True, env=ENV, cwd=PROGRAMS)
    finally:
        os.close(directory)
    expect_equal((result.returncode, result.stdout), (1, b""), "directory as input: status and output")
    expect(result.stderr.startswith(b"tailtrim: read error: "), f"directory as input: {result.stderr!r}")


@check
def datestamp_gives_the_host_date():
    before = host_date()
    result = wine("datestamp.exe")
    after = host_date()
    expect_equal((result.returncode, result.stderr), (0, b""), "status and standard error")
    expect(result.stdout in (before, after), f"got {result.stdout!r}, the host said {before!r} then {after!r}")


@check
def cmd_recipe_prints_the_date():
    before = host_date()
    result = wine("cmd", "/c", "echo set STAMP=| tailtrim > s.bat & datestamp >> s.bat & call s.bat & echo %STAMP%")
    after = host_date()
    expect_equal(result.returncode, 0, "exit status")
    with open(os.path.join(PROGRAMS, "s.bat"), "rb") as f:
        expect(f.read() in (b"set STAMP=" + before, b"set STAMP=" + after), "s.bat")
    last = result.stdout.splitlines()[-1].strip()
    expect(last in (before, after), f"printed {result.stdout!r}, the host said {before!r}")


@check
def kernel32_alone_and_small():
    for program in ("tailtrim.exe", "datestamp.exe"):
        path = os.path.join(PROGRAMS, program)
        headers = subprocess.run([os.environ["OBJDUMP"], "-p", path], capture_output=True, text=True, check=True).stdout
        expect_equal(re.findall(r"DLL Name: (\S+)", headers), ["KERNEL32.dll"], f"{program}: DLLs imported")
        expect(os.path.getsize(path) <= 4096, f"{program}: {os.path.getsize(path)} bytes, more than 4096")


missing = [what for what, path in ((os.path.basename(WINE), WINE), ("the programs", os.path.join(PROGRAMS, "tailtrim.exe")))
           if not os.path.exists(path)]
if missing:
    skip_all(f"{' and '.join(missing)} not there (Debian packages wine64 or wine32:i386, g++-mingw-w64)")
start_wine()
try:
    run_all()
finally:
    subprocess.run([WINESERVER, "-k"], env=ENV, check=False)
