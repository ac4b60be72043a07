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
import tempfile
import time

from harness import Skipped, bounded, check, expect, expect_equal, expect_help, refusal, run_all, skip_all
from filter_cases import CASES, SUB, block, model

PROGRAMS = os.environ["WINDOWS_PROGRAMS"]  # the folder with tailtrim.exe and datestamp.exe
WINE = os.environ["WINE_LOADER"]  # wine64 for 64-bit programs, wine for 32-bit ones, scripts/wine-arm64
WINESERVER = os.environ.get("WINE_SERVER") or "/usr/lib/wine/wineserver"
ENV = {**os.environ, "WINEPREFIX": os.environ["WINE_PREFIX"], "WINEDEBUG": "-all"}
VERSION = os.environ["VERSION"]


def wine(*args, **options):
    options.setdefault("timeout", 60)
    return subprocess.run([WINE, *args], env=ENV, cwd=PROGRAMS, capture_output=True, **options)


def start_wine(again=False):
    # The first start makes the prefix and starts Wine's services, which keep the handles
    # they inherit: give them none that a check reads to the end. Started again, the
    # services see the drives as they are now.
    if again:
        stop_wine()
    subprocess.run([WINE, "cmd", "/c", "exit"], env=ENV, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True,
                   check=True, timeout=120)


def stop_wine():
    """Ends the prefix's server, and with it every program still running under it."""
    subprocess.run([WINESERVER, "-k"], env=ENV, check=False)
    subprocess.run([WINESERVER, "-w"], env=ENV, check=False)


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
def filter_piped_into_itself():
    # A Win32 pipe between two Windows programs running at once; the second trims what the
    # first left. (Wine's cmd makes `A | B` a temporary file, running A and then B.)
    caller = os.environ["WINDOWS_CALLER"]
    for name, data, _ in CASES + [("blocks", block(12290, b"\r\n\r\n"), None)]:
        result = subprocess.run([WINE, caller, "chain", "tailtrim.exe", "tailtrim.exe"], input=data, env=ENV,
                                cwd=PROGRAMS, capture_output=True, timeout=60)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{name}: status and standard error")
        expect_equal(result.stdout, model(model(data)), name)


def started(program="tailtrim.exe"):
    return subprocess.Popen([WINE, program], env=ENV, cwd=PROGRAMS, stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finished(process):
    """Its status, output and standard error, once the input is closed."""
    out, err = process.stdout.read(), process.stderr.read()
    return process.wait(timeout=60), out, err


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
def a_win32_pipe_whose_writer_closes():
    # CreatePipe's pipe tells its end as ERROR_BROKEN_PIPE: the end of the input, not a failure.
    caller = os.environ["WINDOWS_CALLER"]
    for name, data, want in [case for case in CASES if case[0] in ("line_end", "empty", "three_blocks")] + \
            [("blocks", block(12290, b"\r\n"), model(block(12290, b"\r\n")))]:
        result = subprocess.run([WINE, caller, "pipe", "tailtrim.exe"], input=data, env=ENV, cwd=PROGRAMS,
                                capture_output=True, timeout=60)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{name}: status and standard error")
        expect_equal(result.stdout, want, f"{name}: output")


@check
def win32_pipes_that_deliver_nothing_or_too_much():
    # A 0-byte read from a Win32 pipe is an empty write or message, not the end; a message
    # longer than the read (ERROR_MORE_DATA) leaves its rest for the next one.
    caller = os.environ["WINDOWS_CALLER"]
    long_message = block(5000, b"\r\n" + SUB)
    for kind, data, sizes in (("messages", b"abcdef\r\n", (3, 0, 5)),
                              ("messages", long_message, (5000,)),
                              ("messages", block(4096) + b"end\r\n", (4096, 0, 5)),
                              # Windows hands an empty write on to the reader; Wine drops it
                              ("pipe", b"abcdef\r\n", (3, 0, 5))):
        what = f"{kind} of {sizes} bytes"
        result = subprocess.run([WINE, caller, kind, "tailtrim.exe", *map(str, sizes)], input=data, env=ENV,
                                cwd=PROGRAMS, capture_output=True, timeout=60)
        expect_equal((result.returncode, result.stderr), (0, b""), f"{what}: status and standard error")
        expect_equal(result.stdout, model(data), f"{what}: output")


@check
def output_does_not_wait_for_more_input():
    # Two blocks, then a pause: the first block is out before the input goes on.
    process = started()
    process.stdin.write(block(8192))
    process.stdin.flush()
    seen = b""
    deadline = time.monotonic() + 30
    while len(seen) < 4096 and time.monotonic() < deadline:
        if select.select([process.stdout], [], [], 0.1)[0]:
            seen += os.read(process.stdout.fileno(), 1 << 16)
    process.stdin.write(b"end\r\n")
    process.stdin.close()
    status, out, err = finished(process)
    expect_equal(len(seen), 4096, "bytes out before the input went on")
    expect_equal((status, seen + out, err), (0, block(8192) + b"end", b""), "status, output and standard error")


@check
def layer_against_a_scripted_kernel32():
    # Short writes, the sizes each read asks for, and failure lines for codes with inserts in
    # their text or with none, which no runtime here gives: ReadFile and WriteFile scripted.
    result = subprocess.run([WINE, os.environ["WINDOWS_LAYER_TEST"]], env=ENV, cwd=PROGRAMS, capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=60)
    failed = [line for line in result.stdout.decode(errors="replace").splitlines() if not line.startswith("ok")]
    expect_equal((result.returncode, failed, result.stderr), (0, [], b""), "status, cases failed, standard error")


# The system's text for a failure: words, ending in neither a full stop nor a line end of its
# own, never a bare number or "Success"; then the line's one CR LF.
FAILURE_LINE = rb"%s: %s error: (?!Success)(?!error \d)[A-Za-z][^\r\n]*[^.\s]\r\n"


@check
def failures_are_told():
    seq = subprocess.run(["seq", "100000"], capture_output=True, check=True).stdout
    with open("/dev/full", "wb") as full:
        result = subprocess.run([WINE, "tailtrim.exe"], input=seq, stdout=full, stderr=subprocess.PIPE,
                                env=ENV, cwd=PROGRAMS)
    expect_equal(result.returncode, 1, "full disk: exit status")
    expect(re.fullmatch(FAILURE_LINE % (b"tailtrim", b"write"), result.stderr), f"full disk: {result.stderr!r}")

    with open(os.path.join(PROGRAMS, "in.bin"), "wb") as source:
        source.write(b"abc\r\n")
    for program in ("tailtrim.exe", "datestamp.exe"):
        result = subprocess.run(f'exec "{WINE}" {program} < in.bin >&-', shell=True, env=ENV, cwd=PROGRAMS,
                                capture_output=True)
        expect_equal(result.returncode, 1, f"{program}, closed output: exit status")
        expect(re.fullmatch(FAILURE_LINE % (program[:-4].encode(), b"write"), result.stderr),
               f"{program}, closed output: standard error {result.stderr!r}")

    directory = os.open(".", os.O_RDONLY)
    try:
        result = subprocess.run([WINE, "tailtrim.exe"], stdin=directory, capture_output=True, env=ENV, cwd=PROGRAMS)
    finally:
        os.close(directory)
    expect_equal((result.returncode, result.stdout), (1, b""), "directory as input: status and output")
    expect(re.fullmatch(FAILURE_LINE % (b"tailtrim", b"read"), result.stderr), f"directory as input: {result.stderr!r}")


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
        result = wine("cmd", "/c", name, timeout=60)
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
                 (["report.txt"], 2, "'report.txt'"), (["/?", "x"], 2, "after '/?'"), (["-?"], 2, "'-?'"),
                 ([long_argument], 2, f"'{long_argument[:40]}...'")]
        with tempfile.TemporaryFile() as source:
            source.write(b"abc\r\n")
            for arguments, status, shown in cases:
                source.seek(0)
                result = subprocess.run([WINE, "cmd", "/c", f"{program}.exe", *arguments], stdin=source, env=ENV,
                                        cwd=PROGRAMS, capture_output=True, timeout=60)
                what = f"{program} {' '.join(arguments)}"
                err = b"" if shown is None else refusal(program, shown, f"{program} /?", "\r\n")
                expect_equal((result.returncode, result.stderr), (status, err), f"{what}: status and standard error")
                expect_equal(source.tell(), 0, f"{what}: input read")
                if arguments == ["--version"]:
                    expect_equal(result.stdout, f"{program} {VERSION}\r\nCopyright (c) 2026 The tailtrim authors. "
                                 "MIT License.\r\n".encode(), what)
                elif status == 0:
                    expect_help(result.stdout, program, "\r\n", ["/?", "--help", "--version"],
                                "  2  an argument it does not take")
                else:
                    expect_equal(result.stdout, b"", f"{what}: output")


@check
def command_lines_as_windows_passes_them():
    # The command line exactly as a caller writes it, which no shell here passes unchanged:
    # each is answered as the plain switch after it is, or refused as a stray argument.
    caller = os.environ["WINDOWS_CALLER"]

    def answer(line):
        with tempfile.NamedTemporaryFile(dir=PROGRAMS, suffix=".txt") as text, tempfile.TemporaryFile() as source:
            text.write(line.encode())
            text.flush()
            source.write(b"abc\r\n")
            source.seek(0)
            result = subprocess.run([WINE, caller, "command", "tailtrim.exe", os.path.basename(text.name)], stdin=source,
                                    env=ENV, cwd=PROGRAMS, capture_output=True, timeout=60)
            return result.returncode, result.stdout, result.stderr, source.tell()

    plain = {switch: answer(f"tailtrim.exe {switch}") for switch in ("--help", "--version", "x")}
    expect_equal([plain[switch][0] for switch in plain], [0, 0, 2], "plain switches: statuses")
    refused = plain["x"][2].split(b"'")[0]  # the refusal's words before the argument it shows
    for line, like in (("tailtrim.exe\t--help", "--help"), ("tailtrim.exe --help\t", "--help"),
                       ("tailtrim.exe --help ", "--help"), ('tailtrim.exe "--help"', "--help"),
                       ('tailtrim.exe "/?"', "--help"), ('"tailtrim.exe" --version', "--version"),
                       ("tailtrim.exe --versionX", None), ("tailtrim.exe /\u00e9", None),
                       ("tailtrim.exe /\u013f", None),  # its low byte is "?"
                       ("tailtrim.exe --help x", None)):
        status, out, err, read = answer(line)
        if like is None:
            expect((status, out, read) == (2, b"", 0) and err.startswith(refused),
                   f"{line!r}: not refused: {(status, out, err, read)!r}")
        else:
            expect_equal((status, out, err, read), plain[like], f"{line!r}: status, output, standard error and input read")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_on_files(source, sink, mode, skip=0):
    """tailtrim.exe with `source` on standard input from `skip` bytes in, and `sink` on
    standard output, appended to or written over, as the caller opens them."""
    return subprocess.run([WINE, os.environ["WINDOWS_CALLER"], "files", "tailtrim.exe", windows_path(source),
                           windows_path(sink), mode, str(skip)],
                          env=ENV, cwd=PROGRAMS, capture_output=True, preexec_fn=bounded(), timeout=60)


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
        result = wine("cmd", "/c", "tailtrim.exe < in.bin >> out.bin", timeout=60)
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
    # input is read up to its end at the start, so `tailtrim < f >> f` appends one copy.
    for size in (5, 200_000):
        data = block(size, b"\r\n" + SUB)
        with tempfile.NamedTemporaryFile(dir=PROGRAMS, suffix=".bin") as f:
            f.write(data)
            f.flush()
            with open(f.name, "rb") as source, open(f.name, "ab") as sink:
                result = subprocess.run([WINE, "tailtrim.exe"], stdin=source, stdout=sink, stderr=subprocess.PIPE,
                                        env=ENV, cwd=PROGRAMS, preexec_fn=bounded(), timeout=60)
            expect_equal((result.returncode, result.stderr), (0, b""), f"{size} bytes: status and standard error")
            with open(f.name, "rb") as after:
                expect_equal(after.read(), data + model(data), f"{size} bytes: the file afterwards")


def mount(kind, folder, options=None):
    command = ["mount", "-t", kind, kind, folder] + (["-o", options] if options else [])
    if os.geteuid() != 0 or subprocess.run(command, capture_output=True).returncode != 0:
        raise Skipped(f"cannot mount {kind} here (needs root and a kernel that lets this container mount)")


def wait_for_two_serials(*files):
    """Wine's services, started again, take a while under load to read the drives' serials."""
    deadline = time.monotonic() + 60
    while True:
        serials = [subprocess.run([WINE, os.environ["WINDOWS_CALLER"], "serial", windows_path(file)], env=ENV,
                                  cwd=PROGRAMS, capture_output=True, timeout=60).stdout.strip() for file in files]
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
        start_wine(again=True)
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
            start_wine(again=True)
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


# 6.5 KiB; ARM64's instructions take more room: 7 KiB there.
LARGEST = int(os.environ.get("LARGEST") or 6656)


@check
def kernel32_alone_and_small():
    for program in ("tailtrim.exe", "datestamp.exe"):
        path = os.path.join(PROGRAMS, program)
        headers = subprocess.run([os.environ["OBJDUMP"], "-p", path], capture_output=True, text=True, check=True).stdout
        expect_equal(re.findall(r"DLL Name: (\S+)", headers), ["KERNEL32.dll"], f"{program}: DLLs imported")
        expect(os.path.getsize(path) <= LARGEST, f"{program}: {os.path.getsize(path)} bytes, more than {LARGEST}")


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
    start_wine()
    try:
        run_all()
    finally:
        stop_wine()
