"""A small runner for the end-to-end checks: each check is a function, each failure one line."""
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile
import traceback

_checks = []


def check(function):
    _checks.append(function)
    return function


class Failure(Exception):
    pass


class Skipped(Exception):
    """A check that cannot run here: it says why, and counts as skipped, never as passed."""


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_equal(got, want, what):
    if got != want:
        raise Failure(f"{what}: got {shorten(got)}, want {shorten(want)}")


def shorten(value, limit=120):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + f"... ({len(value)} long)"


def bounded(limit=16 << 20):
    """A preexec_fn that stops a run-away child's output at `limit` bytes (RLIMIT_FSIZE), so
    that a test of a run that reads its own output fails, and never fills the disk."""
    return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def skip_all(reason):
    """Nothing can run here: say why, and count every check as skipped, never as passed."""
    for function in _checks:
        print(f"SKIP {function.__name__}: {reason}")
    print(f"skipped: 0 passed, 0 failed, {len(_checks)} skipped")
    sys.exit(0)


def run_all():
    passed = failed = skipped = 0
    only = sys.argv[1:]
    for function in _checks:
        if only and function.__name__ not in only:
            continue
        try:
            function()
        except Failure as failure:
            failed += 1
            print(f"FAIL {function.__name__}: {failure}")
        except Skipped as reason:
            skipped += 1
            print(f"SKIP {function.__name__}: {reason}")
        except Exception:  # a broken check is a failure too, with its trace
            failed += 1
            print(f"FAIL {function.__name__}:\n{traceback.format_exc()}")
        else:
            passed += 1
            print(f"ok   {function.__name__}")
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    sys.exit(1 if failed else 0)


def program(variable):
    """The command that runs the built program named by environment `variable`: through the
    machine's emulator (EMULATOR, e.g. qemu-aarch64) where it is built for another machine."""
    return [*os.environ.get("EMULATOR", "").split(), os.environ[variable]]


def shell_command(command):
    return " ".join(shlex.quote(part) for part in command)


USAGE = {"tailtrim": "tailtrim < IN > OUT", "datestamp": "datestamp > OUT"}


# Each system's help: what each program does, the switches its system takes, the exit
# statuses, and where more is (the manual page on POSIX, the version on DOS, which has no
# --version).
ABOUT = {"tailtrim": ["Copy standard input to standard output, trimming the end of the stream.",
                      "Only the final block is trimmed: what follows the last whole 4096-byte block.",
                      "That block loses the 0x1A marks that end it, then one CR LF before them."],
         "datestamp": ["Write today's local date to standard output as six digits, YYMMDD.",
                       "Two digits each: the year's last two, the month and the day.",
                       "No line end follows, and no input is read."]}
FAILED = {"tailtrim": "a read or a write failed, or the input is the output",
          "datestamp": "the write failed, or the system gave no date"}
SWITCH_LINES = {"posix": ["  --help     show this help and exit", "  --version  show the version and exit"],
                "windows": ["  /?, --help  show this help and exit", "  --version   show the version and exit"],
                "dos": ["  /?  show this help"]}


def whole_help(name, system):
    closing = {"posix": ["", f"Manual page: man {name}"], "windows": [], "dos": ["", f"{name} {os.environ['VERSION']}"]}
    lines = [f"Usage: {USAGE[name]}", *ABOUT[name], "", *SWITCH_LINES[system], "", "Exit status:", "  0  done",
             f"  1  {FAILED[name]}", "  2  an argument it does not take", *closing[system]]
    return "".join(line + ("\n" if system == "posix" else "\r\n") for line in lines).encode()


def expect_help(text, name, line_end, switches, closing):
    """The help's shape, as the system's users know it: the Usage line first, what the
    program does, the switches the system takes one a line and no other, the exit statuses
    0, 1 and 2, and its closing line; every line ends as the system's do and fits 79 columns.
    Then that it is, word for word, the help its system gives."""
    text = text.decode("ascii")
    expect(text.endswith(line_end) and text.count("\n") == text.count(line_end), f"{name}: help's line ends {text!r}")
    lines = text.split(line_end)[:-1]
    expect_equal(lines[0], f"Usage: {USAGE[name]}", f"{name}: help's first line")
    expect(all(len(line) <= 79 for line in lines), f"{name}: a help line past 79 columns")
    listed = [line.split()[0].rstrip(",") for line in lines if re.match(r"  [-/]", line)]
    listed += [line.split()[1] for line in lines if re.match(r"  /\?, ", line)]
    expect_equal(sorted(listed), sorted(switches), f"{name}: switches in the help")
    statuses = lines.index("Exit status:") if "Exit status:" in lines else len(lines)
    expect_equal([line.split()[0] for line in lines[statuses + 1:statuses + 4]], ["0", "1", "2"],
                 f"{name}: exit statuses in the help")
    expect_equal(lines[-1], closing, f"{name}: help's last line")
    system = "dos" if switches == ["/?"] else "windows" if "/?" in switches else "posix"
    for got, want in zip(lines, whole_help(name, system).decode().split(line_end)):
        expect_equal(got, want, f"{name}: a line of the help")
    expect_equal(text.encode(), whole_help(name, system), f"{name}: the whole help")


def refusal(name, shown, try_help, line_end="\n"):
    """The two lines of a refused argument: what was refused (`shown`, str or bytes), and where help is."""
    shown = shown if isinstance(shown, bytes) else shown.encode()
    return (f"{name}: unexpected argument ".encode() + shown
            + f"{line_end}Try '{try_help}' for more information.{line_end}".encode())


def expect_command_line(command, name):
    """Any argument but --help and --version is refused with status 2, and none of them reads
    the input: it comes from a file whose offset, shared with the child, must stay at 0."""
    version = os.environ["VERSION"]
    cases = [
        (["--help"], 0, None),
        (["--version"], 0, None),
        (["report.txt"], 2, "'report.txt'"),
        (["-h"], 2, "'-h'"),
        (["--hel"], 2, "'--hel'"),
        (["--"], 2, "'--'"),
        (["/?"], 2, "'/?'"),
        (["--help", "--version"], 2, "'--version' after '--help'"),
        (["a\x1fb"], 2, "'a?b'"),
        ([b"a\x9b2Jb"], 2, "'a?2Jb'"),
        (["a\u009b2Jb"], 2, "'a?2Jb'"),
        (["caf\u00e9.txt"], 2, "'caf\u00e9.txt'".encode()),
        ([b"caf\xe9.txt"], 2, "'caf?.txt'"),
        # The kernel takes that many short arguments; none of it is read, however many.
        (["x"] * 65_536, 2, "'x'"),
        (["--help"] + ["x"] * 65_536, 2, "'x' after '--help'"),
    ]
    with tempfile.TemporaryFile() as source:
        source.write(b"abc\r\n")
        for arguments, status, shown in cases:
            source.seek(0)
            result = subprocess.run([*command, *arguments], stdin=source, capture_output=True, timeout=60)
            what = shorten(b" ".join(os.fsencode(argument) for argument in arguments), 60)
            err = b"" if shown is None else refusal(name, shown, f"{name} --help")
            expect_equal((result.returncode, result.stderr), (status, err), f"{what}: status and standard error")
            expect_equal(source.tell(), 0, f"{what}: input read")
            if arguments == ["--help"]:
                expect_help(result.stdout, name, "\n", ["--help", "--version"], f"Manual page: man {name}")
            elif arguments == ["--version"]:
                expect_equal(result.stdout, f"{name} {version}\nCopyright (c) 2026 The tailtrim authors. MIT License.\n"
                             .encode(), "--version")
            else:
                expect_equal(result.stdout, b"", f"{what}: output")


def holders(path):
    """The processes (pids, as text) that hold `path` open, by any of their descriptors."""
    found, path = [], os.path.realpath(path)  # as the kernel names what a descriptor holds
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == path for fd in os.listdir(f"/proc/{pid}/fd")):
                found.append(pid)
        except OSError:  # gone, or not ours to read
            pass
    return found


def wine_session_up(server, env):
    """Whether a Wine session is up, as Wine tells it: the prefix made (wineboot's stamp) and
    its server answering `wineserver -k0`, which signals it nothing and fails where no server
    holds the prefix's lock, in whatever folder this Wine keeps it (docs/testing.md)."""
    return os.path.exists(os.path.join(env["WINEPREFIX"], ".update-timestamp")) and subprocess.run(
        [server, "-k0"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        timeout=60).returncode == 0


STATIC = os.environ.get("STATIC") == "1"  # a static program, which needs nothing around it


def empty_root(program, files=()):
    """A folder that holds only `program` as /NAME, the machine's static emulator where it
    needs one, and `files` ((path inside, path outside) pairs): entered with chroot, it shows
    that nothing else is needed. Returns the folder and the command that runs the program there."""
    if os.geteuid() != 0:
        raise Skipped("chroot needs root")
    root = tempfile.mkdtemp(prefix="root-")
    name = os.path.basename(program)
    shutil.copy(program, os.path.join(root, name))
    command = ["chroot", root]
    emulator = os.environ.get("EMULATOR", "").split()
    if emulator:
        static = shutil.which(emulator[0] + "-static")
        if static is None:
            shutil.rmtree(root)
            raise Skipped(f"{emulator[0]}-static is not there (Debian package qemu-user-static)")
        shutil.copy(static, os.path.join(root, "emulator"))
        command.append("/emulator")
    for inside, outside in files:
        os.makedirs(os.path.dirname(os.path.join(root, inside.lstrip("/"))), exist_ok=True)
        shutil.copy(outside, os.path.join(root, inside.lstrip("/")))
    return root, [*command, "/" + name]


def expect_static(path, position_independent):
    """No program interpreter, no library needed; position-independent where it should be."""
    headers = subprocess.run(["readelf", "-h", "-l", "-d", "-W", path], capture_output=True, text=True, check=True).stdout
    name = os.path.basename(path)
    expect("INTERP" not in headers and "(NEEDED)" not in headers, f"{name}: an interpreter or a library needed")
    kind = re.search(r"Type:\s+(\w+)", headers).group(1)
    expect_equal(kind, "DYN" if position_independent else "EXEC", f"{name}: ELF type")


def machine_missing(path):
    """Why a program built for another machine cannot run here, or None where it can: its
    emulator or its C library (its ELF interpreter, from Debian's multiarch) is missing. A C
    library that scripts/deps could only unpack (into C_LIBRARY_ROOT) is handed to the
    emulator, for every program run after this, as the root it looks in first."""
    emulator = os.environ.get("EMULATOR", "").split()
    if emulator and shutil.which(emulator[0]) is None:
        return f"{emulator[0]} is not there (Debian package qemu-user)"
    headers = subprocess.run(["readelf", "-l", path], capture_output=True, text=True).stdout
    interpreter = re.search(r"interpreter: (\S+?)\]", headers)
    if interpreter and not os.path.exists(interpreter.group(1)):
        unpacked = os.environ.get("C_LIBRARY_ROOT", "")
        if unpacked and os.path.exists(unpacked + interpreter.group(1)):
            os.environ["QEMU_LD_PREFIX"] = unpacked
            return None
        machine = os.environ.get("MACHINE", "this machine")
        return (f"the C library for {machine} is not installed ({interpreter.group(1)} missing; "
                f"Debian's libc6:{machine} in the host's version: scripts/deps machines)")
    return None
