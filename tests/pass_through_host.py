"""How whole blocks pass through the kernel on Linux, end to end: the call taken for each kind
of input and output, a pass that stops inside a block, a file that shrinks while it passes,
a trickling writer, waits that cost no processor time, and calls that fail or report
nothing more."""
import fcntl
import os
import re
import shutil
import socket
import struct
import subprocess
import termios
import tempfile
import threading
import time

from harness import Skipped, check, expect, expect_equal, run_all, skip_all
from filter_cases import model, random_stream

TAILTRIM = os.environ["TAILTRIM"]
PASS_CALLS = "sendfile,sendfile64,splice,copy_file_range"
# A build may read and write every block, as on macOS and the BSDs (TOOLS_PASS_THROUGH=none).
BLOCKS_PASS = os.environ.get("PASS_THROUGH", "linux") == "linux"
NO_PASS_CALLS = "this build makes no pass calls: every_block_is_read_and_written checks that none is made"
F_SETPIPE_SZ = 1031


def first_call_on(call, fd, command, nth=1, **options):
    """The number of the program's `nth` `call` (a name or a class such as %fstat) on
    descriptor `fd`, counting the loader's own calls before it, as strace's inject=...:when=
    counts them: found by a trace run."""
    with tempfile.NamedTemporaryFile() as trace:
        subprocess.run(["strace", "-qq", "-o", trace.name, "-e", f"trace={call}", *command], **options)
        lines = [line for line in open(trace.name).read().splitlines() if re.match(r"\w+\(", line)]
    return [n for n, line in enumerate(lines, 1) if re.match(rf"\w+\({fd},", line)][nth - 1]


def injected(*faults):
    """strace, failing or faking calls: each fault is `call:what:when=N`."""
    command = ["strace", "-qq", "-o", "/dev/null"]
    for fault in faults:
        command += ["-e", f"inject={fault}"]
    return command


class Output:
    """Standard output for the program: a pipe or a socket, optionally non-blocking, whose
    reader waits `delay` seconds before it reads everything there is."""

    def __init__(self, kind="pipe", non_blocking=True, delay=0.2):
        if kind == "pipe":
            self.read_end, self.write_end = os.pipe()
        else:
            ours, theirs = socket.socketpair()
            self.read_end, self.write_end = ours.detach(), theirs.detach()
        if non_blocking:
            os.set_blocking(self.write_end, False)
        self.got = []
        self.reader = threading.Thread(target=self._read, args=(delay,))

    def _read(self, delay):
        time.sleep(delay)
        while piece := os.read(self.read_end, 1 << 16):
            self.got.append(piece)
        os.close(self.read_end)

    def bytes(self):
        self.reader.join()
        return b"".join(self.got)


def run_into(output, command, stdin, timeout=60):
    """Runs `command` into `output`, with standard input a file, or bytes written into a pipe;
    returns its status, output, standard error and processor time."""
    # In a group of its own, so that a run that never ends is ended with the program that
    # strace traces.
    feed = isinstance(stdin, bytes)
    process = subprocess.Popen(command, stdin=subprocess.PIPE if feed else stdin, stdout=output.write_end,
                               stderr=subprocess.PIPE, start_new_session=True)
    timer = threading.Timer(timeout, os.killpg, (process.pid, 9))
    timer.start()
    os.close(output.write_end)
    output.reader.start()
    if feed:
        threading.Thread(target=lambda: (process.stdin.write(stdin), process.stdin.close())).start()
    err = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    timer.cancel()
    return os.waitstatus_to_exitcode(status), output.bytes(), err, usage.ru_utime + usage.ru_stime


def file_at(data, offset):
    source = tempfile.TemporaryFile()
    source.write(data)
    source.seek(offset)
    return source


@check
def a_pass_that_stops_inside_a_block():
    # A slow reader of a non-blocking output takes the pass in pieces that end anywhere, here
    # inside a block since the input starts at an offset; then the next call fails. The rest
    # of that block goes through the layer's own reads and writes, and the blocks stay whole.
    data = random_stream((3 << 20) + 4097)
    for kind, call in (("pipe", "splice"), ("socket", "sendfile")):
        for offset in (1, 1000):
            for when in (2, 3):
                with file_at(data, offset) as source:
                    status, out, err, _ = run_into(Output(kind), [*injected(f"{call}:error=EIO:when={when}"), TAILTRIM],
                                                   source)
                what = f"into a {kind} from {offset}, {call} #{when} failing"
                expect_equal((status, err), (0, b""), f"{what}: status and standard error")
                expect_equal(out, model(data[offset:]), f"{what}: output")


def waiting(fd):
    """The bytes that a pipe holds (FIONREAD)."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0" * 4))[0]


@check
def pipe_moves_that_end_early():
    # The input's pipe holds pages of 4000 bytes, the output's has room for six pages. Each
    # row is a way a pipe move ends, and then the next call fails or moves nothing: the rest
    # of the block is finished, or the block in hand read, and the blocks stay aligned.
    # What has come goes into the layer's own pipe (32 slots), and its whole blocks on from
    # there, in a move that the full output stops inside a block (six pages). Where a part
    # block comes first (1000 bytes), it takes a slot of its own; the rest comes once the
    # filter has taken it, in one write (whole pages), which no move can see half made, so
    # that what each move finds is the same on a busy machine.
    if not BLOCKS_PASS:
        raise Skipped(NO_PASS_CALLS)
    pages = 256
    table = [  # bytes that come first, the fault on splice, the moves wanted up to it
        (0, "error=EIO:when=3", ["128000", "24000", "-1"]),
        (0, "retval=0:when=3", ["128000", "24000", "0"]),
        (0, "retval=0:when=2", ["128000", "0"]),
        (1000, "error=EIO:when=4", ["1000", str(31 * 4096), str(1000 + 5 * 4096), "-1"]),
        (1000, "retval=0:when=2", ["1000", "0"]),
        (0, None, []),
    ]
    for first, fault, want in table:
        # The final block, after the last whole one, is CR LF: trimmed only where aligned.
        data = random_stream(first + pages * 4000) + b"\r\n"
        read_end, write_end = os.pipe()
        fcntl.fcntl(write_end, F_SETPIPE_SZ, 1 << 20)
        os.write(write_end, data[:first])

        def feed(write_end=write_end, rest=data[first:]):
            for at in range(0, len(rest), 4000):
                os.write(write_end, rest[at:at + 4000])
            os.close(write_end)

        def feed_once_taken(read_end=read_end, write_end=write_end, rest=data[first:]):
            deadline = time.monotonic() + 60
            while waiting(read_end) and time.monotonic() < deadline:
                time.sleep(0.01)
            os.write(write_end, rest)
            os.close(write_end)

        feeder = threading.Thread(target=feed_once_taken)
        feeder.start() if first else feed()
        output = Output(non_blocking=False, delay=1)
        fcntl.fcntl(output.write_end, F_SETPIPE_SZ, 1 << 20)
        filled = b"f" * (pages - 6) * 4096
        for at in range(0, len(filled), 4096):
            os.write(output.write_end, filled[at:at + 4096])
        with tempfile.NamedTemporaryFile() as trace:
            faults = ["-e", f"inject=splice:{fault}"] if fault else []
            command = ["strace", "-qq", "-o", trace.name, "-e", "trace=splice", *faults, TAILTRIM]
            status, out, err, _ = run_into(output, command, read_end)
            feeder.join() if first else None
            os.close(read_end)
            moves = re.findall(r"= (-?\d+)", open(trace.name).read())
        what = f"{first} bytes first, splice {fault or 'never failing'}"
        expect_equal(moves[:len(want)], want, f"{what}: the moves up to the fault")
        expect_equal((status, err), (0, b""), f"{what}: status and standard error")
        expect_equal(out, filled + model(data), f"{what}: output")


@check
def a_read_failing_in_the_rest_of_a_block():
    data = random_stream((3 << 20) + 4097)
    for kind, call in (("pipe", "splice"), ("socket", "sendfile")):
        with file_at(data, 1000) as source:
            first_read = first_call_on("read", 0, [TAILTRIM], stdin=source, stdout=subprocess.DEVNULL)
            source.seek(1000)
            command = [*injected(f"{call}:error=EIO:when=2", f"read:error=EIO:when={first_read}+"), TAILTRIM]
            status, out, err, _ = run_into(Output(kind), command, source)
        what = f"into a {kind}, the read after the pass failing"
        expect_equal((status, err), (1, b"tailtrim: read error: Input/output error\n"), f"{what}: status and error")
        expect(model(data[1000:]).startswith(out), f"{what}: {len(out)} bytes out are not a prefix of the output")


@check
def a_pass_call_reporting_nothing_more():
    # A call that moves nothing ends the pass; the filter reads the rest itself, never spins.
    data = random_stream((2 << 20) + 5000)
    for kind, call in (("pipe", "splice"), ("socket", "sendfile")):
        with file_at(data, 0) as source:
            command = [*injected(f"{call}:retval=0:when=2+"), TAILTRIM]
            status, out, err, cpu = run_into(Output(kind, delay=0), command, source, timeout=20)
        what = f"into a {kind}, {call} moving nothing from its second call on"
        expect_equal((status, err), (0, b""), f"{what}: status and standard error")
        expect_equal(out, model(data), f"{what}: output")


@check
def a_file_that_shrinks_while_it_passes():
    # The reader holds the pass up; meanwhile the file is cut, once to an end of its own that
    # ends in CR LF, which must be trimmed, and once below what has passed already.
    size = 8 << 20
    for cut in ((4 << 20) - 10, 512 << 10):
        data = bytearray(random_stream(size))
        data[cut - 2:cut] = b"\r\n"
        data = bytes(data)
        with tempfile.NamedTemporaryFile() as source:
            source.write(data)
            source.flush()
            source.seek(0)
            output = Output(non_blocking=False, delay=0.6)
            threading.Timer(0.3, os.truncate, (source.name, cut)).start()
            status, out, err, cpu = run_into(output, [TAILTRIM], source, timeout=20)
        what = f"cut to {cut} bytes"
        expect_equal((status, err), (0, b""), f"{what}: status and standard error")
        if cut > 1 << 20:
            expect_equal(out, model(data[:cut]), f"{what}: output")
        else:
            # A pipe holds file pages by reference: what had passed into it beyond the cut is
            # read as the file now holds it, zeros.
            expect(out.startswith(data[:cut]) and out[cut:] == bytes(len(out) - cut),
                   f"{what}: {len(out)} bytes out, not the input's start and then zeros")
        expect(cpu < 0.5, f"{what}: {cpu:.2f} s of processor time: a busy loop")


@check
def a_file_cut_while_a_call_is_held():
    # A call held up by strace while the file is cut: before the pass (once to less than two
    # blocks after the offset, though the file still holds more than two), between two pass
    # calls (the first, into a pipe of 256 pages, ended inside a block: from offset 1000 it
    # moved a part page and 255 whole ones), and after the pass, inside the last whole block,
    # which it held back. The output is the model's for what the file holds once cut.
    B = 4096
    table = [  # offset, length from there, held call (its nth on standard input), cut length
        (5096, 20 * B + 3500, ("lseek", 1), 19 * B + 3500),
        (2 * B, 20 * B + 3500, ("lseek", 1), 100),
        (1000, 8 << 20, ("%fstat", 3), (1 << 20) - 1000 + 500),
        (5096, 20 * B + 3500, ("read", 1), 19 * B + 500),
    ]
    if not BLOCKS_PASS:  # the lseek and fstat held are the pass's
        table = [row for row in table if row[2][0] == "read"]
    for offset, length, (call, nth), cut in table:
        data = bytearray(random_stream(offset + length))
        data[offset + cut - 2:offset + cut] = b"\r\n"
        data = bytes(data)
        with tempfile.NamedTemporaryFile() as source:
            source.write(data)
            source.flush()
            source.seek(offset)
            when = first_call_on(call, 0, [TAILTRIM], nth, stdin=source, stdout=subprocess.PIPE)
            source.seek(offset)
            output = Output(non_blocking=False, delay=0.3)
            fcntl.fcntl(output.write_end, F_SETPIPE_SZ, 1 << 20)
            threading.Timer(0.6, os.truncate, (source.name, offset + cut)).start()
            command = [*injected(f"{call}:delay_enter=1500000:when={when}"), TAILTRIM]
            status, out, err, _ = run_into(output, command, source, timeout=20)
        what = f"from {offset}, {call} #{nth} held, cut to {cut} bytes from there"
        expect_equal((status, err), (0, b""), f"{what}: status and standard error")
        expect_equal(out, model(data[offset:offset + cut]), f"{what}: output")


@check
def a_trickling_writer():
    # One-byte pieces fill the filter's own pipe, a slot each, long before a block is in hand:
    # the move into it must not wait, and the ordinary reads take over.
    data = random_stream(200_000)
    process = subprocess.Popen([TAILTRIM], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    timer = threading.Timer(30, process.kill)  # a filter that waits for ever is ended
    timer.start()

    def feed():
        for at in range(100):
            process.stdin.write(data[at:at + 1])
            process.stdin.flush()
            time.sleep(0.003)
        process.stdin.write(data[100:])
        process.stdin.close()

    writer = threading.Thread(target=feed)
    writer.start()
    out, err = process.stdout.read(), process.stderr.read()
    writer.join()
    timer.cancel()
    expect_equal((process.wait(), err), (0, b""), "status and standard error")
    expect_equal(out, model(data), "output")


@check
def waiting_for_a_late_reader_costs_no_processor_time():
    data = random_stream(4 << 20)
    for via, kind in (("file", "pipe"), ("file", "socket"), ("pipe", "pipe")):
        with file_at(data, 0) as source:
            status, out, err, cpu = run_into(Output(kind, delay=1.2), [TAILTRIM], source if via == "file" else data)
        what = f"from a {via} into a late {kind}"
        expect_equal((status, err), (0, b""), f"{what}: status and standard error")
        expect_equal(out, model(data), f"{what}: output")
        expect(cpu < 0.2, f"{what}: {cpu:.2f} s of processor time while waiting: a busy loop")


def pass_calls(via, into, data):
    """The bytes moved by each pass call, by name, and by read(0) and write(1), and the
    program's reads of standard input."""
    with tempfile.NamedTemporaryFile() as trace, file_at(data, 0) as source, tempfile.TemporaryFile() as sink:
        threads = []
        if into == "socket":
            ours, theirs = socket.socketpair()
            stdout = theirs
            threads.append(threading.Thread(target=lambda: list(iter(lambda: ours.recv(1 << 16), b""))))
        else:
            stdout = {"file": sink, "pipe": subprocess.PIPE, "null": subprocess.DEVNULL}[into]
        process = subprocess.Popen(["strace", "-f", "-qq", "-o", trace.name, "-s", "0", "-e", f"trace={PASS_CALLS},read,write",
                                    TAILTRIM], stdin=source if via == "file" else subprocess.PIPE, stdout=stdout)
        if into == "socket":
            theirs.close()
        elif into == "pipe":
            threads.append(threading.Thread(target=lambda: list(iter(lambda: process.stdout.read(1 << 16), b""))))
        if via == "pipe":
            threads.append(threading.Thread(target=lambda: (process.stdin.write(data), process.stdin.close())))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        expect_equal(process.wait(), 0, f"from a {via} into {into}: exit status")
        lines = open(trace.name).read().splitlines()
    moved = {}
    reads = 0
    for line in lines:
        call = re.search(r"\b(sendfile64|sendfile|splice|copy_file_range|read|write)\((\d+),.*\) += (\d+)", line)
        if call and int(call.group(3)) > 0:
            name = call.group(1) + (f"({call.group(2)})" if call.group(1) in ("read", "write") else "")
            moved[name] = moved.get(name, 0) + int(call.group(3))
        reads += bool(re.search(r"\bread\(0,", line))
    return moved, reads


FAST_PATHS = [("file", "file", "copy_file_range"), ("file", "pipe", "splice"), ("file", "null", "sendfile"),
              ("file", "socket", "sendfile"), ("pipe", "pipe", "splice"), ("pipe", "file", "splice")]


def the_fast_path_is_taken():
    # By the kernel call that docs/performance.md gives for each input and output; only the final
    # block, and what is in hand at the end of a pipe, crosses into the program.
    data = random_stream(8 << 20)
    for via, into, call in FAST_PATHS:
        moved, reads = pass_calls(via, into, data)
        name = "sendfile64" if call == "sendfile" and "sendfile64" in moved else call
        expect(moved.get(name, 0) >= len(data) - (256 << 10), f"from a {via} into {into}: moved {moved}")
        expect(reads <= 8, f"from a {via} into {into}: {reads} reads of standard input")


def every_block_is_read_and_written():
    # Where whole blocks do not pass through the kernel, none of its pass calls is made, for
    # any input and output, and every byte crosses into the program and out again.
    data = random_stream(8 << 20)
    for via, into, _ in FAST_PATHS:
        moved, _ = pass_calls(via, into, data)
        what = f"from a {via} into {into}"
        passes = {name: count for name, count in moved.items() if "(" not in name}
        expect_equal(passes, {}, f"{what}: bytes moved by pass calls")
        expect_equal((moved.get("read(0)"), moved.get("write(1)")), (len(data), len(model(data))),
                     f"{what}: bytes read and written")


check(the_fast_path_is_taken if BLOCKS_PASS else every_block_is_read_and_written)


@check
def lseek_failing_with_the_input_at_an_offset():
    # Without the input's position nothing may pass: how much may is counted from it. Taken
    # for a position, the failure would let the pass run on past the final block's start.
    offset = 10_000
    data = random_stream(offset + (1 << 20) + 3000)
    for kind in ("pipe", "socket"):
        with file_at(data, offset) as source:
            status, out, err, _ = run_into(Output(kind, non_blocking=False, delay=0),
                                           [*injected("lseek:error=EIO:when=1+"), TAILTRIM], source)
        expect_equal((status, err), (0, b""), f"into a {kind}: status and standard error")
        expect_equal(out, model(data[offset:]), f"into a {kind}: output")


if shutil.which("strace") is None:
    skip_all("strace is not there (Debian package strace; scripts/deps installs it)")
if not BLOCKS_PASS:
    print("This build reads and writes every block (TOOLS_PASS_THROUGH=none), as macOS and the BSDs do: "
          "the check of the kernel's pass calls checks that none is made, and of the calls held while a file "
          "is cut only the read is held (the pass's lseek and fstat on standard input are not made).")
run_all()
