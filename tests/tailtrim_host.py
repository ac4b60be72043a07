"""The built filter as a real process: files, pipes, slow writers, failing outputs and inputs."""
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from harness import (STATIC, Skipped, bounded, check, empty_root, expect, expect_command_line, expect_equal, machine_missing,
                     program, run_all, shell_command, skip_all)
from filter_cases import CASES, SUB, block, model, random_stream

TAILTRIM = program("TAILTRIM")  # a command: the program, behind its emulator where it has one


def run(stdin=None, stdout=subprocess.PIPE, **options):
    return subprocess.run(TAILTRIM, stdin=stdin, stdout=stdout, stderr=subprocess.PIPE, **options)


def expect_clean(result, what):
    expect_equal(result.returncode, 0, f"{what}: exit status")
    expect_equal(result.stderr, b"", f"{what}: standard error")


def from_file(data):
    """Runs the filter with standard input from a file and output to a pipe."""
    with tempfile.TemporaryFile() as source:
        source.write(data)
        source.seek(0)
        return run(stdin=source)


@check
def table_from_a_file():
    for name, data, want in CASES:
        result = from_file(data)
        expect_clean(result, name)
        expect_equal(result.stdout, want, name)


@check
def output_to_a_file():
    with tempfile.TemporaryFile() as sink:
        result = run(stdin=None, stdout=sink, input=block(9000, b"\r\n" + SUB))
        sink.seek(0)
        expect_clean(result, "to a file")
        expect_equal(sink.read(), block(8997), "file contents")


def through_a_pipe(data, next_piece, pause=0.0):
    """Runs the filter with the input written into a pipe in pieces of next_piece() bytes."""
    process = subprocess.Popen(TAILTRIM, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def feed():
        at = 0
        while at < len(data):
            size = next_piece()
            process.stdin.write(data[at:at + size])
            process.stdin.flush()
            at += size
            time.sleep(pause)
        process.stdin.close()

    writer = threading.Thread(target=feed)
    writer.start()
    out, err = process.stdout.read(), process.stderr.read()
    writer.join()
    return process.wait(), out, err


@check
def pipe_written_in_uneven_pieces_with_pauses():
    data = bytes(random.Random(7).randrange(256) for _ in range(20000)) + b"end\r\n" + SUB
    pieces = random.Random(11)
    status, out, err = through_a_pipe(data, lambda: pieces.choice([1, 7, 300, 4095, 4097, 5000]), pause=0.002)
    expect_equal((status, err), (0, b""), "status and standard error")
    expect_equal(out, model(data), "output")


@check
def blocks_straddling_large_transfers():
    # The layer moves data with the kernel in transfers far larger than a block; blocks and
    # the final block's tail must come out the same wherever those transfers end.
    transfer = 128 * 1024
    for size in (transfer - 1, transfer, transfer + 1, transfer + 4096 + 2, 3 * transfer + 4095, 3 * transfer + 4097):
        data = block(size, b"\r\n\x1a")
        result = from_file(data)
        expect_clean(result, f"{size} bytes from a file")
        expect_equal(result.stdout, model(data), f"{size} bytes from a file")
        for piece in (65537, 100_000):
            status, out, err = through_a_pipe(data, lambda: piece)
            expect_equal((status, err), (0, b""), f"{size} bytes in pieces of {piece}: status and standard error")
            expect_equal(out, model(data), f"{size} bytes in pieces of {piece}")


@check
def output_flows_while_the_input_is_still_open():
    # From a pipe, whose whole blocks pass through the kernel, and from a socket, through the
    # ordinary reads and writes; to a pipe, and to a file, where output otherwise gathers
    # while input is ready.
    with tempfile.NamedTemporaryFile() as sink:
        for via, to_a_file in (("pipe", False), ("pipe", True), ("socket", False), ("socket", True)):
            sink.seek(0)
            sink.truncate()
            if via == "socket":
                ours, theirs = socket.socketpair()
                stdin, send, close = theirs, ours.sendall, ours.close
            else:
                stdin = subprocess.PIPE
            process = subprocess.Popen(TAILTRIM, stdin=stdin, stdout=sink if to_a_file else subprocess.PIPE,
                                       stderr=subprocess.PIPE)
            if via == "socket":
                theirs.close()
            else:
                send = lambda data: (process.stdin.write(data), process.stdin.flush())
                close = process.stdin.close
            send(block(3 * 4096))
            seen = b""
            deadline = time.monotonic() + 10
            while len(seen) < 2 * 4096 and time.monotonic() < deadline:
                if to_a_file:
                    time.sleep(0.05)
                    seen = open(sink.name, "rb").read()
                elif select.select([process.stdout], [], [], 0.1)[0]:
                    seen += os.read(process.stdout.fileno(), 1 << 16)
            send(b"end\r\n")
            close()
            rest = b"" if to_a_file else process.stdout.read()
            process.wait()
            whole = open(sink.name, "rb").read() if to_a_file else seen + rest
            where = f"from a {via} to a {'file' if to_a_file else 'pipe'}"
            # The blocks before the last are out; the last one too where whole blocks pass
            # through the kernel unseen, or else it is held back until the next read returns.
            held_back = (2 * 4096,) if via == "socket" else (2 * 4096, 3 * 4096)
            expect(len(seen) in held_back, f"{where}: {len(seen)} bytes out before the input ended")
            expect_equal(whole, block(3 * 4096) + b"end", f"{where}: whole output")


@check
def every_way_whole_blocks_pass():
    # Whole blocks may move inside the kernel, by a way that depends on what the input and
    # the output are; the bytes must be the same whatever the sizes, and wherever the input
    # starts. Random bytes show a block lost, doubled or out of place.
    transfer = 128 * 1024
    sizes = [65535, 65536, 65537, 65536 + 4095, transfer - 1, transfer, transfer + 4097, 3 * transfer + 4095,
             (1 << 20) + 1, 16 * (1 << 20) + 4096 + 2]
    for size in sizes:
        data = random_stream(size)
        for offset in (0, 1000, 4096):
            with tempfile.TemporaryFile() as source, tempfile.TemporaryFile() as sink:
                source.write(data)
                rest = data[offset:]
                for into in ("file", "pipe", "null"):
                    source.seek(offset)
                    sink.seek(0)
                    sink.truncate()
                    target = {"file": sink, "pipe": subprocess.PIPE, "null": subprocess.DEVNULL}[into]
                    result = run(stdin=source, stdout=target)
                    what = f"{size} bytes from a file at {offset} into {into}"
                    expect_clean(result, what)
                    if into != "null":
                        sink.seek(0)
                        expect_equal(result.stdout if into == "pipe" else sink.read(), model(rest), what)
                        expect_equal(source.tell(), len(data), f"{what}: input read to its end")
        with tempfile.TemporaryFile() as sink:
            for into in ("file", "pipe"):
                sink.seek(0)
                sink.truncate()
                result = run(stdin=None, input=data, stdout=sink if into == "file" else subprocess.PIPE)
                sink.seek(0)
                expect_clean(result, f"{size} bytes through a pipe into {into}")
                expect_equal(result.stdout if into == "pipe" else sink.read(), model(data),
                             f"{size} bytes through a pipe into {into}")


@check
def output_appended_to_a_file():
    # The kernel's file-to-file copy refuses output open for appending; the ordinary copy
    # takes over.
    data = random_stream(200_000)
    with tempfile.NamedTemporaryFile() as source, tempfile.NamedTemporaryFile() as sink:
        source.write(data)
        source.flush()
        sink.write(b"before\n")
        sink.flush()
        result = subprocess.run(f'exec {shell_command(TAILTRIM)} < "{source.name}" >> "{sink.name}"', shell=True,
                                capture_output=True)
        expect_clean(result, "appended")
        expect_equal(open(sink.name, "rb").read(), b"before\n" + model(data), "the file afterwards")


@check
def arguments_are_refused_but_help_and_version():
    expect_command_line(TAILTRIM, "tailtrim")


def same_file_run(redirections, folder):
    return subprocess.run(f"exec {shell_command(TAILTRIM)} {redirections}", shell=True, capture_output=True,
                          preexec_fn=bounded(), timeout=60, cwd=folder)


@check
def input_that_is_the_output_is_refused():
    # Under and over the size from which whole blocks pass through the kernel.
    for size in (5, 200_000):
        data = random_stream(size)
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "f")

            def reset():
                with open(path, "wb") as f:
                    f.write(data)

            reset()
            os.link(path, os.path.join(folder, "link"))
            for redirections in ("< f >> f", "< f 1<> f", "< f >> link", "0<> f >&0"):
                result = same_file_run(redirections, folder)
                what = f"{size} bytes, {redirections}"
                expect_equal((result.returncode, result.stderr), (1, b"tailtrim: input file is output file\n"),
                             f"{what}: status and standard error")
                expect_equal(open(path, "rb").read(), data, f"{what}: the file afterwards")

            # Truncated first, there is nothing to read again: an empty file.
            result = same_file_run("< f > f", folder)
            expect_clean(result, f"{size} bytes, < f > f")
            expect_equal(open(path, "rb").read(), b"", f"{size} bytes, < f > f: the file afterwards")

            # Read from its end, nothing written is read: nothing is added.
            reset()
            with open(path, "rb") as source, open(path, "ab") as sink:
                source.seek(0, os.SEEK_END)
                result = subprocess.run(TAILTRIM, stdin=source, stdout=sink, stderr=subprocess.PIPE,
                                        preexec_fn=bounded(), timeout=60)
            expect_clean(result, f"{size} bytes, input at its end")
            expect_equal(open(path, "rb").read(), data, f"{size} bytes, input at its end: the file afterwards")


@check
def equal_inode_numbers_on_two_file_systems_are_two_files():
    # Two fresh tmpfs mounts number their first files alike: appending one to the other is an
    # ordinary copy. Mounted in a namespace of their own, they go with it.
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        raise Skipped("mounting needs root and unshare")
    data = random_stream(5000)
    with tempfile.TemporaryDirectory() as folder:
        for name in ("a", "b", "in"):
            os.mkdir(os.path.join(folder, name))
        with open(os.path.join(folder, "in", "f"), "wb") as f:
            f.write(data)
        script = ('mount -t tmpfs none a && mount -t tmpfs none b && cp in/f a/f && printf before > b/g && '
                  '[ "$(stat -c %i a/f)" = "$(stat -c %i b/g)" ] || exit 99; '
                  f'{shell_command(TAILTRIM)} < a/f >> b/g; status=$?; cp b/g got; exit $status')
        result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script], cwd=folder,
                                capture_output=True, preexec_fn=bounded(), timeout=60)
        if result.returncode == 99 or b"mount:" in result.stderr:
            raise Skipped(f"two tmpfs mounts with equal inode numbers could not be made: {result.stderr!r}")
        expect_clean(result, "appended across two file systems")
        expect_equal(open(os.path.join(folder, "got"), "rb").read(), b"before" + model(data), "the file afterwards")


@check
def full_disk_is_a_write_error():
    seq = subprocess.Popen(["seq", "100000"], stdout=subprocess.PIPE)
    with open("/dev/full", "wb") as full:
        result = run(stdin=seq.stdout, stdout=full)
    seq.stdout.close()
    seq.wait()
    expect_equal(result.returncode, 1, "exit status")
    expect_equal(result.stderr, b"tailtrim: write error: No space left on device\n", "standard error")

    # A short input is written only at the end of the run, and fails there just the same.
    with open("/dev/full", "wb") as full:
        result = run(stdin=None, stdout=full, input=b"abc\r\n")
    expect_equal(result.returncode, 1, "short input: exit status")
    expect_equal(result.stderr, b"tailtrim: write error: No space left on device\n", "short input: standard error")


@check
def closed_output_is_a_write_error():
    result = subprocess.run(f'exec {shell_command(TAILTRIM)} >&-', shell=True, input=b"abc", capture_output=True)
    expect_equal(result.returncode, 1, "exit status")
    expect_equal(result.stderr, b"tailtrim: write error: Bad file descriptor\n", "standard error")


@check
def directory_as_input_is_a_read_error():
    directory = os.open(".", os.O_RDONLY)
    try:
        result = run(stdin=directory)
    finally:
        os.close(directory)
    expect_equal(result.returncode, 1, "exit status")
    expect_equal(result.stdout, b"", "output")
    expect_equal(result.stderr, b"tailtrim: read error: Is a directory\n", "standard error")


@check
def reader_going_away():
    # SIGPIPE at its default ends the filter, quietly; with SIGPIPE ignored it is a write error.
    for ignored, status, err_want in ((False, -signal.SIGPIPE, b""),
                                      (True, 1, b"tailtrim: write error: Broken pipe\n")):
        disposition = signal.SIG_IGN if ignored else signal.SIG_DFL
        process = subprocess.Popen(TAILTRIM, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGPIPE, disposition))
        process.stdout.close()
        try:
            process.stdin.write(block(1 << 20))
            process.stdin.close()
        except BrokenPipeError:
            pass
        err = process.stderr.read()
        what = "SIGPIPE ignored" if ignored else "SIGPIPE at its default"
        expect_equal(process.wait(), status, f"{what}: exit status")
        expect_equal(err, err_want, f"{what}: standard error")


@check
def randomized_against_the_model():
    rng = random.Random(2026)
    sizes = [base + delta for base in (0, 4096, 8192, 12288) for delta in range(-4, 5) if base + delta >= 0]
    for trial in range(300):
        size = rng.choice(sizes)
        tail_length = min(size, rng.randrange(6))
        data = bytes(rng.randrange(256) for _ in range(min(size - tail_length, 64)))
        data = b"y" * (size - tail_length - len(data)) + data
        data += bytes(rng.choice(b"x\r\n\x1a") for _ in range(tail_length))
        result = from_file(data)
        expect_clean(result, f"trial {trial}")
        expect_equal(result.stdout, model(data), f"trial {trial}, {size} bytes ending {data[-6:]!r}")


def in_an_empty_root():
    # Nothing around the program but what a chroot leaves: files, pipes, a full disk.
    root, command = empty_root(TAILTRIM[-1])
    try:
        for name, data, want in CASES:
            with tempfile.TemporaryFile() as source:
                source.write(data)
                source.seek(0)
                result = subprocess.run(command, stdin=source, capture_output=True, timeout=60)
            expect_equal((result.returncode, result.stderr, result.stdout), (0, b"", want), f"{name}: in the root")
        data = random_stream(300_000)
        result = subprocess.run(command, input=data, capture_output=True, timeout=60)
        expect_equal((result.returncode, result.stderr, result.stdout), (0, b"", model(data)), "a pipe in the root")
        with open("/dev/full", "wb") as full:
            result = subprocess.run(command, input=data, stdout=full, stderr=subprocess.PIPE, timeout=60)
        expect_equal((result.returncode, result.stderr), (1, b"tailtrim: write error: No space left on device\n"),
                     "a full disk in the root")
        result = subprocess.run([*command, "--version"], capture_output=True, timeout=60)
        expect_equal(result.stdout.split(b"\n")[0], f"tailtrim {os.environ['VERSION']}".encode(), "--version")
    finally:
        shutil.rmtree(root)


if STATIC:
    check(in_an_empty_root)
missing = machine_missing(TAILTRIM[-1])
if missing:
    skip_all(missing)
run_all()
