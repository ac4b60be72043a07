"""The Windows programs under Wine: filter cases through a pipe, a file and a pipe between
two Windows programs, byte for byte; the date; failures; the cmd recipe; the command line,
the input that is the output, and the version resource."""
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time

from harness import (Failure, Skipped, bounded, check, expect, expect_equal, expect_help, holders, refusal, run_all, shorten,
                     skip_all, wine_session_up)
from filter_cases import CASES, SUB, block, model

PROGRAMS = os.environ["WINDOWS_PROGRAMS"]  # the folder with tailtrim.exe and datestamp.exe
WINE = os.environ["WINE_LOADER"]  # wine64 for 64-bit programs, wine for 32-bit ones, scripts/wine-arm64
WINESERVER = os.environ.get("WINE_SERVER") or "/usr/lib/wine/wineserver"
# G_SLICE as scripts/wine-arm64 sets it, for the ARM64 server that the session's start runs
# under qemu itself (docs/testing.md); the host's Wine, which has no GLib, never reads it.
ENV = {**os.environ, "WINEPREFIX": os.environ["WINE_PREFIX"], "WINEDEBUG": "-all", "G_SLICE": "always-malloc"}
VERSION = os.environ["VERSION"]


# Wine's own words as it fails in a process's start or end, under load: not the program's.
WINE_OWN_WORDS = re.compile(rb"Inconsistency detected by ld\.so: [^\n]*_dl_fini[^\n]*\n?"
                            rb"|wine client error:[0-9a-f]*: sendmsg: Bad file descriptor\r?\n?")


def wine_failed(status, out, err, through_cmd):
    """Why a run failed by Wine's own doing, or None: Wine's words on standard error and no line
    of the program's beside them; or, through cmd, status 1 with nothing written at all. A run
    that shows the program's own message is never Wine's."""
    err = err or b""
    if WINE_OWN_WORDS.search(err):
        return None if WINE_OWN_WORDS.sub(b"", err).strip() else "Wine's own failure on standard error"
    if through_cmd and status == 1 and out == b"" and err == b"":
        return "status 1 and nothing written, through cmd"
    return None


# A run's bound: 60 s where a program starts in a second or less, longer where the machine
# (qemu, a busy host) makes starts slower; measured once the session is up. A timing that a
# check waits for (output before more input) scales with it too.
pace = 1.0


def bound():
    return 60 * pace


def prefix_processes():
    """`ps` lines of the prefix's processes (its server, wineboot, the services, the programs
    running): those whose environment names the prefix, each word without its folders."""
    mark = b"\0WINEPREFIX=" + os.fsencode(ENV["WINEPREFIX"]) + b"\0"
    pids = []
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if entry.isdigit() and mark in b"\0" + f.read():
                    pids.append(entry)
        except OSError:  # not a process, or gone
            pass
    if not pids:
        return []
    lines = subprocess.run(["ps", "-o", "pid=,etimes=,stat=,args=", "-p", ",".join(pids)], capture_output=True,
                           text=True).stdout.splitlines()
    return [re.sub(r" --library-path \S+|(?<!\S)\S*[/\\]", "", line.strip())[:100] for line in lines]


def session():
    """What the session is doing, for a failure's message: whether it is up as Wine tells it,
    the server, wineboot, the services."""
    lines = prefix_processes()
    state = ["up" if wine_session_up(WINESERVER, ENV) else "not up (no prefix made, or no server answering -k0)"]
    state += [f"{name} {'running' if any(name in line for line in lines) else 'not running'}"
              for name in ("wineserver", "wineboot", "services.exe")]
    return "session: " + ", ".join(state) + "; the prefix's processes (pid, seconds, state): " + " | ".join(lines)


def overran(process, seconds):
    """The failure of a run past its bound, with the session as it was before the run is ended."""
    shown = process.args if isinstance(process.args, str) else " ".join(process.args)
    failure = Failure(f"{shorten(shown)}: not ended after {seconds:.0f} s; {session()}")
    process.kill()
    return failure


def run_wine(command, say=print, **options):
    """subprocess.run of `command` under Wine, made once again where Wine itself failed, and
    said so; a file on standard input is handed over again from where it stood. A run that
    does not end within its bound fails the check, saying what the session was doing."""
    options = {"env": ENV, "cwd": PROGRAMS, "timeout": bound(), **options}
    if "stdout" not in options and "stderr" not in options:
        options["capture_output"] = True
    stdin = options.get("stdin")
    fd = stdin if isinstance(stdin, int) and stdin >= 0 else stdin.fileno() if hasattr(stdin, "fileno") else None
    try:
        at = os.lseek(fd, 0, os.SEEK_CUR) if fd is not None else None
    except OSError:  # a pipe: nothing to hand over again
        fd = None

    def run():  # subprocess.run, but the session is looked at before the run is ended
        popen = {name: value for name, value in options.items() if name not in ("input", "timeout", "capture_output")}
        if options.get("capture_output"):
            popen.update(stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if "input" in options:
            popen["stdin"] = subprocess.PIPE
        with subprocess.Popen(command, **popen) as process:
            try:
                out, err = process.communicate(options.get("input"), timeout=options["timeout"])
            except subprocess.TimeoutExpired:
                raise overran(process, options["timeout"]) from None
        return subprocess.CompletedProcess(command, process.returncode, out, err)

    result = run()
    through_cmd = isinstance(command, list) and command[1:2] == ["cmd"]
    why = wine_failed(result.returncode, result.stdout, result.stderr, through_cmd)
    if why is not None:
        shown = command if isinstance(command, str) else " ".join(command)
        say(f"note: {shorten(shown)}: {why} {shorten((result.returncode, result.stderr))}; run again once")
        if fd is not None:
            os.lseek(fd, at, os.SEEK_SET)
        result = run()
    return result


def wine(*args, **options):
    return run_wine([WINE, *args], **options)


SESSION_BOUND = 600  # a new prefix made under qemu on a busy machine, with room to spare
SERVER_STAYS = 900  # seconds after the last program: far longer than any pause between runs,
# and a session left behind by a run that was killed still ends by itself


def start_wine():
    """The session's start, a step of its own before the checks, with its own bound: the
    prefix's server, kept up until stop_wine; the prefix made, wineboot done and the services
    up. Returns how long a program's start then takes, in seconds.

    A server ends the services once no program has run for its -p time (Debian's wineserver
    passes -p0: at once), and the next program, inside a check, starts them again (wineboot,
    under qemu for many seconds) and waits for them; the services keep the handles of the
    program that started them, so a check that reads its output to the end waits for them
    too. So the server stays, and the services are started here, with all three handles on
    /dev/null."""
    stop_wine()  # a session left by a run that was killed, or the one before (started again)
    os.makedirs(ENV["WINEPREFIX"], exist_ok=True)
    deadline = time.monotonic() + SESSION_BOUND

    def not_up(what):
        return Failure(f"the Wine session in {ENV['WINEPREFIX']} not up after {SESSION_BOUND} s: waited for {what}; "
                       f"{session()}")

    def step(what, command):
        try:
            subprocess.run(command, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True, timeout=max(deadline - time.monotonic(), 1))
        except subprocess.TimeoutExpired:
            raise not_up(what) from None

    step(f"its server (wineserver -p{SERVER_STAYS})", [WINESERVER, f"-p{SERVER_STAYS}"])
    step("its first program (cmd /c exit), which makes the prefix and starts wineboot", [WINE, "cmd", "/c", "exit"])
    while True:  # wineboot's own end, the services it starts, and the session up as scripts/wine-arm64 tells it
        lines = prefix_processes()
        if not any("wineboot" in line for line in lines) and services() and wine_session_up(WINESERVER, ENV):
            break
        if time.monotonic() > deadline:
            raise not_up("wineboot to end, services.exe to run and the server to answer (wineserver -k0)")
        time.sleep(0.5)
    began = time.monotonic()
    step("a program's start in the session (cmd /c exit)", [WINE, "cmd", "/c", "exit"])
    seconds = time.monotonic() - began
    started_services[:] = services()
    return seconds


started_services = []  # services.exe as start_wine left it


def services():
    return [line.split()[0] for line in prefix_processes() if "services.exe" in line]


def stop_wine():
    """Ends the prefix's server, and with it every program still running under it."""
    for option in ("-k", "-w"):
        subprocess.run([WINESERVER, option], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False,
                       timeout=SESSION_BOUND)


def host_date(zone=None):
    env = os.environ if zone is None else {**os.environ, "TZ": zone}
    return subprocess.run(["date", "+%y%m%d"], env=env, capture_output=True, check=True).stdout.strip()


def far_zone():
    """A zone whose date is not UTC's now, nor for the next hour: 14 hours ahead from 11:00
    UTC on, 12 behind before."""
    return "Etc/GMT-14" if time.gmtime().tm_hour >= 11 else "Etc/GMT+12"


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
def filter_piped_into_itself():
    # A Win32 pipe between two Windows programs running at once; the second trims what the
    # first left. (Wine's cmd makes `A | B` a temporary file, running A and then B.)
    caller = os.environ["WINDOWS_CALLER"]
    for name, data, _ in CASES + [("blocks", block(12290, b"\r\n\r\n"), None)]:
        result = run_wine([WINE, caller, "chain", "tailtrim.exe", "tailtrim.exe"], input=data)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{name}: status and standard error")
        expect_equal(result.stdout, model(model(data)), name)


def started(program="tailtrim.exe"):
    return subprocess.Popen([WINE, program], env=ENV, cwd=PROGRAMS, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finished(process):
    """Its status, output and standard error, once the input is closed, within the bound."""
    deadline = time.monotonic() + bound()
    got = {process.stdout: b"", process.stderr: b""}
    while any(not pipe.closed for pipe in got):
        ready = select.select([pipe for pipe in got if not pipe.closed], [], [], max(deadline - time.monotonic(), 0))[0]
        if not ready:
            raise overran(process, bound())
        for pipe in ready:
            data = os.read(pipe.fileno(), 1 << 16)
            got[pipe] += data
            if not data:
                pipe.close()
    try:
        return process.wait(timeout=max(deadline - time.monotonic(), 1)), got[process.stdout], got[process.stderr]
    except subprocess.TimeoutExpired:
        raise overran(process, bound()) from None


@check
def short_reads_through_a_pipe():
    # A writer that pauses mid-stream: each piece goes after what the block holds, and a read
    # after a short one asks only for the room left, so blocks stay whole.
    for pieces in ((b"abc", b"def\r\n"), (b"abc", block(8192, b"\r\n"))):
        process = started()
        for piece in pieces:
            process.stdin.write(piece)
            process.stdin.flush()
            time.sleep(1)
        process.stdin.close()
        data = b"".join(pieces)
        expect_equal(finished(process), (0, model(data), b""), f"{len(data)} bytes: status, output and standard error")


@check
def win32_pipes_whose_writer_goes():
    # The end of the input, not a failure: CreatePipe's pipe closed tells it as
    # ERROR_BROKEN_PIPE, and a named pipe's server that flushes, disconnects and closes as
    # ERROR_PIPE_NOT_CONNECTED.
    caller = os.environ["WINDOWS_CALLER"]
    for kind in ("pipe", "server"):
        for name, data, want in [case for case in CASES if case[0] in ("line_end", "empty", "three_blocks")] + \
                [("blocks", block(12290, b"\r\n"), model(block(12290, b"\r\n")))]:
            result = run_wine([WINE, caller, kind, "tailtrim.exe"], input=data)
            expect_equal((result.returncode, result.stderr), (0, b""), f"{kind}, {name}: status and standard error")
            expect_equal(result.stdout, want, f"{kind}, {name}: output")


@check
def a_reader_that_goes_away_ends_the_filter_quietly():
    # As SIGPIPE ends a POSIX filter: status 1 and no line, whichever word the pipe has for
    # it. Under Wine a Win32 pipe closed says ERROR_BROKEN_PIPE, and a named pipe
    # disconnected or a Unix pipe closed ERROR_PIPE_NOT_CONNECTED. A failed write to a file
    # or a device is still told (failures_are_told).
    caller = os.environ["WINDOWS_CALLER"]
    data = block(1 << 20, b"\r\n")  # far more than a pipe holds
    with tempfile.TemporaryFile() as source:
        source.write(data)
        for how in ("close", "disconnect"):
            source.seek(0)
            result = run_wine([WINE, caller, "reader", "tailtrim.exe", "100", how], stdin=source)
            what = f"a caller's pipe, its reader's end {how}d"
            expect_equal((result.returncode, result.stderr), (1, b""), f"{what}: status and standard error")
            expect_equal(result.stdout, data[:100], f"{what}: output")
        source.seek(0)
        process = subprocess.Popen([WINE, "tailtrim.exe"], env=ENV, cwd=PROGRAMS, stdin=source,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = process.stdout.read(100)
        process.stdout.close()
        err = process.stderr.read()
        expect_equal((process.wait(timeout=bound()), err, out), (1, b"", data[:100]),
                     "a Unix pipe closed: status, standard error and output")


@check
def win32_pipes_that_deliver_nothing_or_too_much():
    # A 0-byte read from a Win32 pipe is an empty write or message, not the end; a message
    # longer than the layer's 128 KiB read (ERROR_MORE_DATA) leaves its rest for the next one.
    caller = os.environ["WINDOWS_CALLER"]
    longer = (128 << 10) + 5000
    long_message = bytes(i % 251 for i in range(longer - 3)) + b"\r\n" + SUB  # a piece lost or repeated shows
    for kind, data, sizes in (("messages", b"abcdef\r\n", (3, 0, 5)),
                              ("messages", long_message, (longer,)),
                              ("messages", long_message + b"x\r\n", (longer, 3)),
                              ("messages", block(4096) + b"end\r\n", (4096, 0, 5)),
                              # Windows hands an empty write on to the reader; Wine drops it
                              ("pipe", b"abcdef\r\n", (3, 0, 5))):
        what = f"{kind} of {sizes} bytes"
        result = run_wine([WINE, caller, kind, "tailtrim.exe", *map(str, sizes)], input=data)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{what}: status and standard error")
        expect_equal(result.stdout, model(data), f"{what}: output")


@check
def output_does_not_wait_for_more_input():
    # Two blocks and a piece of a third, then a pause: the whole blocks, which nothing can
    # trim, are out before the input goes on; the piece may be the final block, and waits.
    process = started()
    process.stdin.write(block(8192) + b"abc")
    process.stdin.flush()
    seen = b""
    deadline = time.monotonic() + 30 * pace
    while len(seen) < 8192 and time.monotonic() < deadline:
        if select.select([process.stdout], [], [], 0.1)[0]:
            seen += os.read(process.stdout.fileno(), 1 << 16)
    process.stdin.write(b"end\r\n")
    process.stdin.close()
    status, out, err = finished(process)
    expect_equal(len(seen), 8192, "bytes out before the input went on")
    expect_equal((status, seen + out, err), (0, block(8192) + b"abcend", b""), "status, output and standard error")


@check
def layer_against_a_scripted_kernel32():
    # Short writes, the sizes each read asks for, and failure lines for codes with inserts in
    # their text or with none, which no runtime here gives: ReadFile and WriteFile scripted.
    result = run_wine([WINE, os.environ["WINDOWS_LAYER_TEST"]], stdin=subprocess.DEVNULL, capture_output=True)
    failed = [line for line in result.stdout.decode(errors="replace").splitlines() if not line.startswith("ok")]
    expect_equal((result.returncode, failed, result.stderr), (0, [], b""), "status, cases failed, standard error")


@check
def only_wines_own_failures_are_run_again():
    # Told by Wine's own words, or through cmd by nothing written at all: never a run that
    # shows the program's own message, nor one with output through cmd.
    ld_so = b"Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion `i == nloaded' failed!\n"
    client = b"wine client error:3c: sendmsg: Bad file descriptor\n"
    for status, out, err, through_cmd, again in ((127, b"", ld_so, False, True),
                                                 (1, b"abc", client, False, True),
                                                 (1, b"", b"", True, True),
                                                 (1, b"", b"tailtrim: read error: Access denied\r\n" + client, False, False),
                                                 (1, b"", b"", False, False),  # a reader gone, through the caller
                                                 (1, b"abc", b"", True, False)):
        expect_equal(wine_failed(status, out, err, through_cmd) is not None, again,
                     f"{(status, out, err, through_cmd)!r}: run again")
    # Made again once, and said so, with its input handed over again from where it stood.
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryFile() as source:
        source.write(b"abc")
        source.seek(1)
        once = os.path.join(folder, "once")
        said = []
        result = run_wine(["sh", "-c", f'cat; [ -e {once} ] || {{ touch {once}; printf "{client.decode()}" >&2; exit 1; }}'],
                          say=said.append, stdin=source)
        expect_equal((result.returncode, result.stdout, result.stderr, len(said)), (0, b"bc", b"", 1),
                     "a run that Wine failed once: status, output, standard error, and notes said")


# The system's text for a failure: words, ending in neither a full stop nor a line end of its
# own, never a bare number or "Success"; then the line's one CR LF.
FAILURE_LINE = rb"%s: %s error: (?!Success)(?!error \d)[A-Za-z][^\r\n]*[^.\s]\r\n"


@check
def failures_are_told():
    seq = subprocess.run(["seq", "100000"], capture_output=True, check=True).stdout
    with open("/dev/full", "wb") as full:
        result = run_wine([WINE, "tailtrim.exe"], input=seq, stdout=full, stderr=subprocess.PIPE)
    expect_equal(result.returncode, 1, "full disk: exit status")
    expect(re.fullmatch(FAILURE_LINE % (b"tailtrim", b"write"), result.stderr), f"full disk: {result.stderr!r}")

    with open(os.path.join(PROGRAMS, "in.bin"), "wb") as source:
        source.write(b"abc\r\n")
    for program in ("tailtrim.exe", "datestamp.exe"):
        result = run_wine(f'exec "{WINE}" {program} < in.bin >&-', shell=True)
        expect_equal(result.returncode, 1, f"{program}, closed output: exit status")
        expect(re.fullmatch(FAILURE_LINE % (program[:-4].encode(), b"write"), result.stderr),
               f"{program}, closed output: standard error {result.stderr!r}")

    directory = os.open(".", os.O_RDONLY)
    try:
        result = run_wine([WINE, "tailtrim.exe"], stdin=directory)
    finally:
        os.close(directory)
    expect_equal((result.returncode, result.stdout), (1, b""), "directory as input: status and output")
    expect(re.fullmatch(FAILURE_LINE % (b"tailtrim", b"read"), result.stderr), f"directory as input: {result.stderr!r}")


@check
def datestamp_gives_the_host_date():
    # In the host's zone, and in one far from UTC whose date is not UTC's (Wine takes the
    # zone from TZ): the local date, not the system's.
    far = far_zone()
    expect(host_date(far) != host_date("UTC"), f"{far}: the same date as UTC's")
    for zone in (None, far):
        before = host_date(zone)
        result = wine("datestamp.exe", env=ENV if zone is None else {**ENV, "TZ": zone})
        after = host_date(zone)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{zone}: status and standard error")
        expect(result.stdout in (before, after), f"{zone}: got {result.stdout!r}, the host said {before!r} then {after!r}")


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


# The batch files of the user's page, as a user saves them: each prints the stamp alone.
BATCH_FILES = {
    "take.bat": "@echo off\r\nfor /f %%i in ('datestamp') do set STAMP=%%i\r\necho %STAMP%\r\n",
    "recipe.bat": "@echo off\r\necho set STAMP=| tailtrim > s.bat\r\ndatestamp >> s.bat\r\ncall s.bat\r\necho %STAMP%\r\n",
}


@check
def batch_files_print_only_the_date():
    for name, text in BATCH_FILES.items():
        path = os.path.join(PROGRAMS, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        before = host_date()
        result = wine("cmd", "/c", name)
        after = host_date()
        os.remove(path)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{name}: status and standard error")
        expect(result.stdout in (before + b"\r\n", after + b"\r\n"), f"{name}: printed {result.stdout!r}")


@check
def arguments_are_refused_but_help_and_version():
    # As from cmd or PowerShell: the rest of the command line after the program's name.
    for program in ("tailtrim", "datestamp"):
        long_argument = "x" * 50
        cases = [(["--help"], 0, None), (["/?"], 0, None), (["--version"], 0, None),
                 (["report.txt"], 2, "'report.txt'"), (["/?", "x"], 2, "'x' after '/?'"),
                 (["--help", "--version"], 2, "'--version' after '--help'"), (["-?"], 2, "'-?'"),
                 ([long_argument], 2, f"'{long_argument[:40]}...'")]
        with tempfile.TemporaryFile() as source:
            source.write(b"abc\r\n")
            for arguments, status, shown in cases:
                source.seek(0)
                result = run_wine([WINE, "cmd", "/c", f"{program}.exe", *arguments], stdin=source)
                what = f"{program} {' '.join(arguments)}"
                err = b"" if shown is None else refusal(program, shown, f"{program} /?", "\r\n")
                expect_equal((result.returncode, result.stderr), (status, err),
                             f"{what}: status and standard error (standard output {shorten(result.stdout)})")
                expect_equal(source.tell(), 0, f"{what}: input read")
                if arguments == ["--version"]:
                    expect_equal(result.stdout, f"{program} {VERSION}\r\nCopyright (c) 2026 The tailtrim authors. "
                                 "MIT License.\r\n".encode(), what)
                elif status == 0:
                    expect_help(result.stdout, program, "\r\n", ["/?", "--help", "--version"],
                                "  2  an argument it does not take")
                else:
                    expect_equal(result.stdout, b"", f"{what}: output")


def answer(line):
    """tailtrim.exe started with exactly the command line `line`, through the tests' caller, its
    input a file of 5 bytes: its status, output, standard error and how much input it read."""
    with tempfile.NamedTemporaryFile(dir=PROGRAMS, suffix=".txt") as text, tempfile.TemporaryFile() as source:
        text.write(line.encode())
        text.flush()
        source.write(b"abc\r\n")
        source.seek(0)
        result = run_wine([WINE, os.environ["WINDOWS_CALLER"], "command", "tailtrim.exe", os.path.basename(text.name)],
                          stdin=source)
        return result.returncode, result.stdout, result.stderr, source.tell()


def refused(shown):
    """How `answer` ends for a refusal that shows `shown`."""
    return 2, b"", refusal("tailtrim", shown, "tailtrim /?", "\r\n"), 0


@check
def command_lines_as_windows_passes_them():
    # The command line exactly as a caller writes it, which no shell here passes unchanged:
    # each is answered as the plain switch after it is, or refused as a stray argument.
    plain = {switch: answer(f"tailtrim.exe {switch}") for switch in ("--help", "--version")}
    expect_equal([plain[switch][0] for switch in plain], [0, 0], "plain switches: statuses")
    # Each line is answered as a plain switch is, or refused, the argument shown as the
    # refusal shows it: a letter outside ASCII as it was typed, in UTF-8 off a console.
    for line, like in (("tailtrim.exe\t--help", "--help"), ("tailtrim.exe --help\t", "--help"),
                       ("tailtrim.exe --help ", "--help"), ('tailtrim.exe "--help"', "--help"),
                       ('tailtrim.exe "/?"', "--help"), ('"tailtrim.exe" --version', "--version"),
                       ("tailtrim.exe --versionX", "'--versionX'"), ("tailtrim.exe /\u00e9", "'/\u00e9'"),
                       ("tailtrim.exe /\u013f", "'/\u013f'"),  # its low byte is "?"
                       ("tailtrim.exe \U0001f600.txt", "'\U0001f600.txt'"),  # two UTF-16 units
                       ("tailtrim.exe a\u0080b\u009f", "'a?b?'"), ("tailtrim.exe a\x1fb", "'a?b'"),
                       # Cut to the room the layer keeps, and by the refusal, at whole characters.
                       ("tailtrim.exe x" + "\u00e9" * 30, "'x" + "\u00e9" * 19 + "...'"),
                       ("tailtrim.exe --help x", "'x' after '--help'"),
                       ("tailtrim.exe --help --version y", "'--version' after '--help'")):
        got = answer(line)
        expect_equal(got, plain.get(like) or refused(like), f"{line!r}: status, output, standard error and input read")


@check
def arguments_split_as_windows_programs_split_them():
    # Blanks inside quotes are the argument's own, and quotes may close and open within one;
    # backslashes are letters but before a quote, where each two are one and one left over
    # makes the quote a letter. The program's name may be quoted, and its quote left open.
    for line, shown in (('tailtrim.exe "my file.txt"', "'my file.txt'"),
                        ('tailtrim.exe "a b"c" d"', "'a bc d'"),
                        ('tailtrim.exe --help ""', "'' after '--help'"),
                        ('tailtrim.exe "--help" "x y" z', "'x y' after '--help'"),
                        (r'tailtrim.exe \"--help\"', """'"--help"'"""),
                        # Inside quotes, two quotes are one, a letter, and end the quoted part.
                        ('tailtrim.exe "--help"""', """'--help"'"""), ('tailtrim.exe "/?"""', """'/?"'"""),
                        ('tailtrim.exe "a""b c"', """'a"b'"""), ('tailtrim.exe "a""""b"', """'a"b'"""),
                        (r'tailtrim.exe a\b\\c', r"'a\b\\c'"),
                        (r'tailtrim.exe a\\"b c"', r"'a\b c'"),
                        (r'tailtrim.exe a\\\"b', r"""'a\"b'"""),
                        (r'tailtrim.exe a\\', r"'a\\'"),
                        (r'"C:\my tools\tailtrim.exe" x', "'x'"),
                        # Cut at a whole character, the room holding more than is shown.
                        ("tailtrim.exe " + "\u20ac" * 14, "'" + "\u20ac" * 13 + "...'"),
                        ("tailtrim.exe " + "\U0001f600" * 11, "'" + "\U0001f600" * 10 + "...'")):
        expect_equal(answer(line), refused(shown), f"{line!r}: status, output, standard error and input read")
    expect_equal(answer('"tailtrim.exe'), (0, b"abc", b"", 5), "a name whose quote is left open: the filter's work")


@check
def code_points_at_each_boundary_are_shown_by_their_value():
    # What a command line in UTF-16 can hold, taken to UTF-8: each length's first and last
    # code points and the lead bytes at its ends, around the surrogates, and the last one;
    # the C1 controls shown as '?'.
    for code, shown in ((0x80, "?"), (0x9F, "?"), (0xA0, None), (0x7C0, None), (0x7FF, None), (0x800, None),
                        (0xFFF, None), (0x1000, None), (0xD7FF, None), (0xE000, None), (0xF000, None),
                        (0xFFFF, None), (0x10000, None), (0x10FFFF, None)):
        expect_equal(answer(f"tailtrim.exe x{chr(code)}x"), refused(f"'x{shown or chr(code)}x'"), f"U+{code:04X}")


@check
def a_console_shows_the_refusal_in_utf16():
    # Standard error on a terminal is a console under Wine, which shows what it is handed as
    # UTF-16 in the terminal's own encoding; bytes would be taken in the console's code page.
    # The longest refusal with letters outside ASCII, in one write.
    leader, follower = os.openpty()
    try:
        process = subprocess.Popen([WINE, "tailtrim.exe", "--version", "\u00e9" * 30], env={**ENV, "LANG": "C.UTF-8"},
                                   cwd=PROGRAMS, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=follower)
        os.close(follower)
        follower = None
        seen = b""
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and select.select([leader], [], [], deadline - time.monotonic())[0]:
            try:
                piece = os.read(leader, 4096)
            except OSError:  # the terminal's last holder has gone
                break
            if not piece:
                break
            seen += piece
        status, out = process.wait(timeout=60), process.stdout.read()
    finally:
        os.close(leader)
        if follower is not None:
            os.close(follower)
    want = ("tailtrim: unexpected argument '" + "\u00e9" * 20 + "...' after '--version'").encode()
    expect_equal((status, out), (2, b""), "status and standard output")
    expect(want in seen, f"the terminal showed {shorten(seen)}")


@check
def a_pipe_that_stops_one_byte_short_of_a_block():
    # The last byte of a block comes in a write of its own: the block waits for it.
    data = block(9095, b"\r\n")
    result = run_wine([WINE, os.environ["WINDOWS_CALLER"], "pipe", "tailtrim.exe", "4095", "5000"], input=data)
    expect_equal((result.returncode, result.stderr), (0, b""), "status and standard error")
    expect_equal(result.stdout, model(data), "output")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_on_files(source, sink, mode, skip=0):
    """tailtrim.exe with `source` on standard input from `skip` bytes in, and `sink` on
    standard output, appended to or written over, as the caller opens them."""
    return run_wine([WINE, os.environ["WINDOWS_CALLER"], "files", "tailtrim.exe", windows_path(source),
                     windows_path(sink), mode, str(skip)], preexec_fn=bounded())


REFUSED = (1, b"tailtrim: input file is output file\r\n")


@check
def input_that_is_the_output_is_refused():
    # A caller of its own hands the file down as both handles; cmd refuses `< f >> f` itself.
    for size in (5, 200_000):
        data = block(size, b"\r\n")
        with tempfile.NamedTemporaryFile(dir=PROGRAMS, suffix=".bin") as f:
            for mode in ("append", "over"):
                f.seek(0)
                f.truncate()
                f.write(data)
                f.flush()
                result = run_on_files(f.name, f.name, mode)
                what = f"{size} bytes, output {mode}"
                expect_equal((result.returncode, result.stderr), REFUSED, f"{what}: status and standard error")
                with open(f.name, "rb") as after:
                    expect_equal(after.read(), data, f"{what}: the file afterwards")
            # Read from its end, nothing written would be read again.
            result = run_on_files(f.name, f.name, "append", skip=size)
            expect_equal((result.returncode, result.stderr), (0, b""), f"{size} bytes, read from the end: status")
            with open(f.name, "rb") as after:
                expect_equal(after.read(), data, f"{size} bytes, read from the end: the file afterwards")
        # Appending to another file works as before.
        with open(os.path.join(PROGRAMS, "in.bin"), "wb") as source:
            source.write(data)
        with open(os.path.join(PROGRAMS, "out.bin"), "wb") as sink:
            sink.write(b"before")
        result = wine("cmd", "/c", "tailtrim.exe < in.bin >> out.bin")
        expect_equal(result.returncode, 0, f"{size} bytes appended to another file: exit status")
        with open(os.path.join(PROGRAMS, "out.bin"), "rb") as out:
            expect_equal(out.read(), b"before" + model(data), f"{size} bytes appended to another file")

    # 4 GiB, whose size does not fit in 32 bits (a sparse file: it takes no room).
    with tempfile.NamedTemporaryFile(dir=PROGRAMS, suffix=".bin") as f:
        f.truncate(4 << 30)
        result = run_on_files(f.name, f.name, "append")
        expect_equal((result.returncode, result.stderr), REFUSED, "4 GiB appended to itself: status and standard error")
        expect_equal(os.path.getsize(f.name), 4 << 30, "4 GiB appended to itself: the size afterwards")


@check
def the_same_file_from_a_unix_shell_is_copied_once():
    # Wine's handles made from inherited Unix descriptors cannot tell a file's identity: the
    # input is read up to its end at the start, so `tailtrim < f >> f` appends one copy, of
    # what is left after where the input stands when it is handed over.
    for size, skip in ((5, 0), (200_000, 0), (200_000, 1000)):
        data = block(size, b"\r\n" + SUB)
        what = f"{size} bytes from {skip} in"
        with tempfile.NamedTemporaryFile(dir=PROGRAMS, suffix=".bin") as f:
            f.write(data)
            f.flush()
            with open(f.name, "rb") as source, open(f.name, "ab") as sink:
                source.seek(skip)
                result = run_wine([WINE, "tailtrim.exe"], stdin=source, stdout=sink, stderr=subprocess.PIPE,
                                  preexec_fn=bounded())
            expect_equal((result.returncode, result.stderr), (0, b""), f"{what}: status and standard error")
            with open(f.name, "rb") as after:
                expect_equal(after.read(), data + model(data[skip:]), f"{what}: the file afterwards")


@check
def the_session_lasted_from_its_start():
    # The services that start_wine started are still the session's: no program in a check
    # started them again (and waited for them). Before the check that starts them again.
    now = services()
    expect(started_services and now == started_services,
           f"services.exe's process: {now}, where the session's start left {started_services}; {session()}")


@check
def the_session_holds_no_lock():
    # No program of the session holds the tests' lock, nor scripts/wine-arm64's of its set-up:
    # the services would hold it for as long as they run, and the next run would wait on it.
    programs = {line.split()[0] for line in prefix_processes()}
    for lock in (ENV["WINEPREFIX"] + ".lock", ENV["WINEPREFIX"] + ".setup"):
        held = sorted(programs.intersection(holders(lock)), key=int)
        expect(not held, f"{os.path.basename(lock)} held by the session's {held}; {session()}")


def mount(kind, folder, options=None):
    command = ["mount", "-t", kind, kind, folder] + (["-o", options] if options else [])
    if os.geteuid() != 0 or subprocess.run(command, capture_output=True).returncode != 0:
        raise Skipped(f"cannot mount {kind} here (needs root and a kernel that lets this container mount)")


def wait_for_two_serials(*files):
    """Wine's services, started again, take a while under load to read the drives' serials."""
    deadline = time.monotonic() + 60
    while True:
        serials = [run_wine([WINE, os.environ["WINDOWS_CALLER"], "serial", windows_path(file)]).stdout.strip()
                   for file in files]
        if len(set(serials)) == len(serials) or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    expect(len(set(serials)) == len(serials), f"Wine gave the volumes the serials {serials}")


def expect_two_files(what, source, sink, data):
    result = run_on_files(source, sink, "append")
    expect_equal((result.returncode, result.stderr), (0, b""), f"{what}: status and standard error")
    with open(sink, "rb") as after:
        expect_equal(after.read(), b"before" + model(data), f"{what}: the output afterwards")


@check
def two_files_with_one_index_are_two_files():
    # Files on two volumes (two tmpfs, each with its own device) whose indexes are equal; and
    # on one volume (overlayfs, xino=on) two whose indexes differ in their high 32 bits only.
    # Wine tells volumes apart by the serial in the root of each one's drive letter, which
    # its services read when they start.
    root = tempfile.mkdtemp(prefix="volumes-")
    mounted = []
    drives = [os.path.join(ENV["WINEPREFIX"], "dosdevices", letter) for letter in ("p:", "q:")]
    data = block(5000, b"\r\n")
    try:
        for volume, content, drive, serial in (("one", data, drives[0], b"1111aaaa"),
                                               ("two", b"before", drives[1], b"2222bbbb")):
            folder = os.path.join(root, volume)
            os.mkdir(folder)
            mount("tmpfs", folder)
            mounted.append(folder)
            with open(os.path.join(folder, "f"), "wb") as f:
                f.write(content)
            with open(os.path.join(folder, ".windows-serial"), "wb") as f:
                f.write(serial + b"\n")
            if os.path.lexists(drive):
                os.remove(drive)
            os.symlink(folder, drive)
        start_wine()
        wait_for_two_serials(os.path.join(root, "one", "f"), os.path.join(root, "two", "f"))
        expect_two_files("two volumes", os.path.join(root, "one", "f"), os.path.join(root, "two", "f"), data)

        lower, upper, merged = (os.path.join(root, name) for name in ("lower", "upper", "merged"))
        for folder in (lower, upper):
            os.mkdir(folder)
            mount("tmpfs", folder)
            mounted.append(folder)
        os.mkdir(merged)
        os.mkdir(os.path.join(upper, "files"))
        os.mkdir(os.path.join(upper, "work"))
        with open(os.path.join(upper, "files", "out"), "wb") as f:
            f.write(b"before")
        index = os.stat(os.path.join(upper, "files", "out")).st_ino
        lower_name = None
        for n in range(index + 1):  # tmpfs numbers its files in turn: one below gets the same index
            name = os.path.join(lower, f"in{n}")
            with open(name, "wb") as f:  # written before the overlay is mounted: read there, it stays below
                f.write(data)
            if os.stat(name).st_ino == index:
                lower_name = f"in{n}"
                break
        expect(lower_name is not None, f"no lower file with index {index}")
        mount("overlay", merged, f"lowerdir={lower},upperdir={upper}/files,workdir={upper}/work,xino=on")
        mounted.append(merged)
        source, sink = os.path.join(merged, lower_name), os.path.join(merged, "out")
        expect(os.stat(source).st_dev == os.stat(sink).st_dev and os.stat(source).st_ino != os.stat(sink).st_ino
               and os.stat(source).st_ino & 0xFFFFFFFF == os.stat(sink).st_ino & 0xFFFFFFFF,
               "overlayfs gave no two indexes equal in their low 32 bits")
        expect_two_files("indexes apart in the high bits", source, sink, data)
    finally:
        made = [drive for drive in drives if os.path.islink(drive)]
        for drive in made:
            os.remove(drive)
        if made:
            start_wine()
        for folder in reversed(mounted):
            subprocess.run(["umount", folder], check=False)
        shutil.rmtree(root, ignore_errors=True)


def version_strings(path):
    """The StringFileInfo strings of a PE file's version resource, and its fixed file version,
    read by walking the resource's own tree of blocks."""
    data = open(path, "rb").read()
    key = "VS_VERSION_INFO".encode("utf-16-le")
    start = data.find(key) - 6
    expect(start >= 0, f"{os.path.basename(path)}: no version resource")
    strings = {}

    def walk(at, depth):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = at + length
        name_end = at + 6
        while data[name_end:name_end + 2] != b"\0\0":
            name_end += 2
        name = data[at + 6:name_end].decode("utf-16-le")
        value_at = (name_end + 2 + 3) & ~3
        if depth == 3:  # a String: its value is text, value_length counts characters
            strings[name] = data[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
            return end
        child = (value_at + (value_length if kind == 0 else 2 * value_length) + 3) & ~3
        if depth == 0:
            signature, _, ms, ls = struct.unpack_from("<IIII", data, value_at)
            expect_equal(signature, 0xFEEF04BD, "fixed file info signature")
            strings["(fixed)"] = f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}"
        while child < end:
            child = (walk(child, depth + 1) + 3) & ~3
        return end

    walk(start, 0)
    return strings


@check
def version_resource():
    for program, description in (("tailtrim", "copies standard input"), ("datestamp", "today's local date")):
        strings = version_strings(os.path.join(PROGRAMS, f"{program}.exe"))
        for name, want in (("(fixed)", VERSION), ("FileVersion", VERSION), ("ProductVersion", VERSION),
                           ("OriginalFilename", f"{program}.exe"), ("InternalName", program),
                           ("ProductName", "tailtrim and datestamp"), ("CompanyName", "The tailtrim authors")):
            expect_equal(strings.get(name), want, f"{program}.exe: {name}")
        expect(description in strings.get("FileDescription", ""), f"{program}.exe: {strings.get('FileDescription')!r}")
        expect("MIT License" in strings.get("LegalCopyright", ""), f"{program}.exe: {strings.get('LegalCopyright')!r}")


@check
def kernel32_alone_and_small():
    # The filter's transfer buffers take no room in the file, but the code that serves the
    # blocks from them takes the filter past 7 KiB.
    for program, kib in (("tailtrim.exe", 8), ("datestamp.exe", 7)):
        path = os.path.join(PROGRAMS, program)
        headers = subprocess.run([os.environ["OBJDUMP"], "-p", path], capture_output=True, text=True, check=True).stdout
        expect_equal(re.findall(r"DLL Name: (\S+)", headers), ["KERNEL32.dll"], f"{program}: DLLs imported")
        expect(os.path.getsize(path) <= kib << 10, f"{program}: {os.path.getsize(path)} bytes, more than {kib} KiB")


def pe_checksum(data):
    """(the checksum a PE file holds, the one its bytes give): the 16-bit words, the checksum
    field's as 0, summed, the carries folded into 16 bits, plus the file's length."""
    field = struct.unpack_from("<I", data, 0x3C)[0] + 24 + 64
    words = struct.unpack(f"<{len(data) // 2}H", data[:len(data) // 2 * 2])
    total = sum(words) - sum(struct.unpack_from("<2H", data, field))
    while total > 0xFFFF:
        total = (total & 0xFFFF) + (total >> 16)
    return struct.unpack_from("<I", data, field)[0], total + len(data)


@check
def pe_checksum_is_right():
    # Authenticode tools refuse a program whose checksum is wrong, or 0.
    for program in ("tailtrim.exe", "datestamp.exe"):
        with open(os.path.join(PROGRAMS, program), "rb") as f:
            held, right = pe_checksum(f.read())
        expect_equal(f"{held:#x}", f"{right:#x}", f"{program}: PE checksum")


missing = [what for what, path in ((os.path.basename(WINE), WINE), (WINESERVER, WINESERVER),
                                    ("the programs", os.path.join(PROGRAMS, "tailtrim.exe")))
           if not os.path.exists(path)]
if os.environ.get("WINE_SERVER") and not shutil.which("qemu-aarch64"):  # the arm64 Wine's runner
    missing.append("qemu-aarch64")
if missing:
    skip_all(f"{' and '.join(missing)} not there (Debian packages wine64 or wine32:i386, g++-mingw-w64; for "
             "ARM64, clang-14, lld-14, llvm-14, qemu-user and the arm64 Wine that scripts/deps windows unpacks)")
# Runs that share the prefix (one build tested twice at once) take turns: stopping the server
# would end the other's programs with status 1 and nothing said, and they share files too.
with open(ENV["WINEPREFIX"] + ".lock", "w") as lock:
    fcntl.flock(lock, fcntl.LOCK_EX)
    try:
        try:
            pace = max(1.0, start_wine())
        except Failure as failure:
            print(f"FAIL the session's start: {failure}")
            sys.exit(1)
        run_all()
    finally:
        stop_wine()
