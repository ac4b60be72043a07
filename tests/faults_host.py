"""The built programs when system calls fail or must wait: non-blocking standard input and
output, a table of every call the programs make, failed with every error at each of its
first calls, from a file and through a pipe, into a file and into a pipe; writes that move
nothing, failures met while the input stays open, and a start with no arguments at all."""
import errno
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from harness import check, expect, expect_equal, run_all, skip_all
from filter_cases import model, random_stream

TAILTRIM = os.environ["TAILTRIM"]
DATESTAMP = os.environ["DATESTAMP"]

# What must never change the output: a call interrupted, a descriptor not ready, a fast path
# that the kernel refuses.
WAITS = ["EINTR", "EAGAIN"]
REFUSALS = ["EINVAL", "EXDEV", "ENOSYS"]
ERRORS = WAITS + ["EIO", "ENOSPC", "EPIPE", "EBADF"]
# Each call as strace names it here, and the errors it is failed with.
CALLS = {
    "read": ("read", ERRORS),
    "write": ("write", ERRORS),
    "poll": ("poll,ppoll", ERRORS),
    "fstat": ("%fstat", ERRORS),
    "lseek": ("lseek,_llseek", ERRORS),
    "sendfile": ("sendfile,sendfile64", ERRORS + REFUSALS),
    "splice": ("splice", ERRORS + REFUSALS),
    "copy_file_range": ("copy_file_range", ERRORS + REFUSALS),
}
POSITIONS = [1, 2, 3]
SIZES = [0, 1, 4095, 4096, 4097, 300 * 1024]
# Where a regular file's whole blocks pass in more than one call.
LONG = 40 << 20


def run_traced(program, data, via, into, strace=()):
    """Runs `program` under `strace` with `data` from a file or through a pipe, output into
    a file, a pipe or /dev/null ("null", whose output counts as empty); returns (status,
    output, standard error)."""
    with tempfile.TemporaryFile() as source, tempfile.TemporaryFile() as sink:
        if via == "file":
            source.write(data)
            source.seek(0)
        done = subprocess.run([*strace, program], stdin=source if via == "file" else None,
                              input=data if via == "pipe" else None,
                              stdout={"file": sink, "pipe": subprocess.PIPE}.get(into, subprocess.DEVNULL),
                              stderr=subprocess.PIPE)
        sink.seek(0)
        return done.returncode, {"file": sink.read(), "pipe": done.stdout}.get(into, b""), done.stderr


def own_calls(program, data, via, into):
    """How often the program itself makes each call, and how many calls of each name the
    loader makes before it: those come first, on descriptors of its own."""
    with tempfile.NamedTemporaryFile() as trace:
        names = ",".join(name for name, _ in CALLS.values())
        run_traced(program, data, via, into, ["strace", "-qq", "-o", trace.name, "-e", f"trace={names}"])
        lines = [line for line in open(trace.name).read().splitlines() if re.match(r"\w+\(", line)]
    first = next((i for i, line in enumerate(lines)
                  if re.match(r"\w+\([012][,)]", line) or re.search(r"fd=[012]\b", line)), len(lines))
    name_of = lambda line: line.split("(", 1)[0]
    before = {}
    for line in lines[:first]:
        before[name_of(line)] = before.get(name_of(line), 0) + 1
    made = {}
    for line in lines[first:]:
        made[name_of(line)] = made.get(name_of(line), 0) + 1
    return before, made


def judge(program, error, status, out, err, exact):
    """None where the run is one of the two sound outcomes, else what is wrong."""
    if (status, out, err) == (0, exact, b""):
        return None
    if error in WAITS + REFUSALS:
        return f"status {status}, {len(out)} of {len(exact)} bytes, {err!r}: want the exact output"
    name = os.path.basename(program)
    line = f"{name}: (read|write) error: {re.escape(os.strerror(getattr(errno, error)))}\n".encode()
    if status != 1 or not re.fullmatch(line, err):
        return f"status {status}, standard error {err!r}"
    if exact[:len(out)] != out:
        return f"{len(out)} bytes out are not a prefix of the exact output"
    return None


def injection_table(program, inputs, calls, exact=None):
    """Every (call, error, position) cell for every input, each in a run of its own; a cell
    whose call the program does not make that often is counted as not reached. The output
    must be `exact` where it is given, else what the filter's model or a plain run gives."""
    cells = []
    given = exact
    for data, via, into in inputs:
        exact = given if given is not None else model(data) if program == TAILTRIM else None
        status, plain, err = run_traced(program, data, via, into)
        expect_equal((status, err), (0, b""), f"{len(data)} bytes via {via} into {into}, no fault")
        exact = plain if exact is None else exact
        expect_equal(plain, exact, f"{len(data)} bytes via {via} into {into}, no fault")
        before, made = own_calls(program, data, via, into)
        for call in calls:
            names, errors = CALLS[call]
            name = next((n for n in names.split(",") if n in made), None)
            for error in errors:
                for position in POSITIONS:
                    reached = name is not None and made[name] >= position
                    when = before.get(name, 0) + position
                    cells.append((data, via, into, exact, call, name, error, position, when, reached))

    def run_cell(cell):
        data, via, into, exact, call, name, error, position, when, reached = cell
        if not reached:
            return None
        strace = ["strace", "-qq", "-o", "/dev/null", "-e", f"trace={name}",
                  "-e", f"inject={name}:error={error}:when={when}"]
        wrong = judge(program, error, *run_traced(program, data, via, into, strace), exact)
        return wrong and f"{call} #{position} {error}, {len(data)} bytes via {via} into {into}: {wrong}"

    with ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        failures = [wrong for wrong in pool.map(run_cell, cells) if wrong]
    reached = sum(cell[-1] for cell in cells)
    print(f"     {os.path.basename(program)}: {len(cells)} cells, {reached} reached and run, "
          f"{len(cells) - reached} not reached, {len(failures)} wrong")
    expect(not failures, f"{len(failures)} cells wrong, e.g.\n" + "\n".join(failures[:10]))


@check
def every_call_failing_in_the_filter():
    inputs = [(random_stream(size), via, into) for size in SIZES for via in ("file", "pipe") for into in ("file", "pipe")]
    injection_table(TAILTRIM, inputs, list(CALLS))


@check
def whole_blocks_passing_in_several_calls_refused():
    # A file long enough that the kernel moves it in more than one call, so that a later
    # call is refused after bytes have moved: file to file, into a pipe and into /dev/null.
    inputs = [(random_stream(LONG + 4097), "file", into) for into in ("file", "pipe")]
    injection_table(TAILTRIM, inputs, ["sendfile", "splice", "copy_file_range", "fstat"])
    data = random_stream(LONG + 4097)
    injection_table(TAILTRIM, [(data, "file", "null")], ["sendfile", "fstat"], exact=b"")


@check
def the_date_stamp_write_failing():
    injection_table(DATESTAMP, [(b"", "file", into) for into in ("file", "pipe")], ["write"])


def cpu_seconds(process):
    """Waits for `process`; returns its status and the processor time that it used."""
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_utime + usage.ru_stime


def standard_input(kind, data):
    """A non-blocking read end of `kind` (pipe, socket) and a writer that sends `data` after
    a pause, in pieces."""
    if kind == "pipe":
        read_end, write_end = os.pipe()
        send = lambda piece: os.write(write_end, piece)
        close = lambda: os.close(write_end)
    else:
        ours, theirs = socket.socketpair()
        read_end, send, close = theirs.detach(), ours.sendall, ours.close
    os.set_blocking(read_end, False)

    def feed():
        time.sleep(0.3)  # the program finds its input empty
        for at in range(0, len(data), 50_000):
            send(data[at:at + 50_000])
            time.sleep(0.01)
        close()
    return read_end, threading.Thread(target=feed)


@check
def non_blocking_input_still_empty_at_the_start():
    data = random_stream(300_000)
    for kind in ("pipe", "socket"):
        read_end, feeder = standard_input(kind, data)
        process = subprocess.Popen([TAILTRIM], stdin=read_end, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.close(read_end)
        feeder.start()
        out, err = process.stdout.read(), process.stderr.read()
        feeder.join()
        status, cpu = cpu_seconds(process)
        expect_equal((status, err), (0, b""), f"{kind}: status and standard error")
        expect_equal(out, model(data), f"{kind}: output")
        expect(cpu < 0.2, f"{kind}: {cpu:.2f} s of processor time while waiting: a busy loop")


def slow_reader(read_end):
    """Reads a pipe to its end in small pieces with pauses; returns what it read."""
    got = []
    while piece := os.read(read_end, 16384):
        got.append(piece)
        time.sleep(0.001)
    os.close(read_end)
    return b"".join(got)


@check
def non_blocking_output_with_a_slow_reader():
    # From a file, through a pipe and from a socket: each moves its bytes its own way.
    data = random_stream(1 << 20)
    for kind in ("file", "pipe", "socket"):
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        with tempfile.TemporaryFile() as source:
            if kind == "file":
                source.write(data)
                source.seek(0)
                stdin = source
            elif kind == "pipe":
                stdin = subprocess.PIPE
            else:
                ours, theirs = socket.socketpair()
                stdin = theirs
            process = subprocess.Popen([TAILTRIM], stdin=stdin, stdout=write_end, stderr=subprocess.PIPE)
            os.close(write_end)
            if kind == "pipe":
                threading.Thread(target=lambda: (process.stdin.write(data), process.stdin.close())).start()
            elif kind == "socket":
                theirs.close()
                threading.Thread(target=lambda: (ours.sendall(data), ours.close())).start()
            out = slow_reader(read_end)
            err = process.stderr.read()
            status, cpu = cpu_seconds(process)
        expect_equal((status, err), (0, b""), f"from a {kind}: status and standard error")
        expect_equal(out, model(data), f"from a {kind}: output")
        expect(cpu < 0.5, f"from a {kind}: {cpu:.2f} s of processor time: a busy loop")


def filled_pipe():
    """A non-blocking pipe already full: the first write into it must wait."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    filled = 0
    try:
        while True:
            filled += os.write(write_end, b"f" * 4096)
    except BlockingIOError:
        pass
    return read_end, write_end, filled


@check
def date_stamp_into_a_full_non_blocking_pipe():
    read_end, write_end, filled = filled_pipe()
    process = subprocess.Popen([DATESTAMP], stdout=write_end, stderr=subprocess.PIPE)
    os.close(write_end)
    time.sleep(0.3)  # datestamp finds the pipe full
    out = slow_reader(read_end)
    status, cpu = cpu_seconds(process)
    expect_equal((status, process.stderr.read()), (0, b""), "status and standard error")
    expect(re.fullmatch(rb"f*\d{6}", out) and len(out) == filled + 6, f"output ends {out[-10:]!r}")
    expect(cpu < 0.2, f"{cpu:.2f} s of processor time while waiting: a busy loop")


def socket_input(pieces, pause=0.2, non_blocking=False):
    """A socket as standard input, and a writer that sends `pieces` with a pause before each:
    the filter's ordinary path, since nothing passes from a socket."""
    ours, theirs = socket.socketpair()
    if non_blocking:
        theirs.setblocking(False)

    def feed():
        try:
            for piece in pieces:
                time.sleep(pause)
                ours.sendall(piece)
        except OSError:
            pass  # the filter stopped first, as it must where a write failed
        ours.close()
    return theirs, threading.Thread(target=feed)


def traced_run(strace, stdin, stdout, feeder):
    process = subprocess.Popen([*strace, TAILTRIM], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE)
    stdin.close()
    if stdout != subprocess.PIPE:
        os.close(stdout)
    feeder.start()
    return process


@check
def a_write_failing_once_before_a_read():
    # Output to a pipe is written before every read: the first such write fails, and the run
    # must stop there with the failure told, whatever the later writes do.
    data = random_stream(5 * 4096 + 100)
    stdin, feeder = socket_input([data[:8192], data[8192:12288], data[12288:]])
    process = traced_run(["strace", "-qq", "-o", "/dev/null", "-e", "inject=write:error=EIO:when=1"], stdin,
                         subprocess.PIPE, feeder)
    out, err = process.stdout.read(), process.stderr.read()
    feeder.join()
    expect_equal((process.wait(), err), (1, b"tailtrim: write error: Input/output error\n"), "status and error")
    expect_equal(out, b"", "output")


@check
def poll_failing_while_waiting():
    # The wait for a full output, and for an input still empty, each with its first poll
    # failed: a wait interrupted or not ready is waited out, any other failure is told with
    # poll's reason.
    data = random_stream(3 * 4096 + 10)
    for side in ("output", "input"):
        for error in ("EINTR", "EAGAIN", "EIO"):
            strace = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=poll,ppoll",
                      "-e", f"inject=poll,ppoll:error={error}:when=1"]
            if side == "output":
                stdin, feeder = socket_input([data], pause=0)
                read_end, write_end, filled = filled_pipe()
                process = traced_run(strace, stdin, write_end, feeder)
                time.sleep(0.3)  # the filter finds its output full
                out = slow_reader(read_end)[filled:]
            else:
                stdin, feeder = socket_input([data], pause=0.3, non_blocking=True)
                process = traced_run(strace, stdin, subprocess.PIPE, feeder)
                out = process.stdout.read()
            err = process.stderr.read()
            feeder.join()
            status = process.wait()
            what = f"poll failing with {error} while waiting for {side}"
            if error == "EIO":
                failure = "write" if side == "output" else "read"
                expect_equal((status, err), (1, f"tailtrim: {failure} error: Input/output error\n".encode()),
                             f"{what}: status and standard error")
                expect(model(data).startswith(out), f"{what}: {len(out)} bytes out are not a prefix of the output")
            else:
                expect_equal((status, err, out), (0, b"", model(data)), f"{what}: status, error and output")


@check
def every_poll_failing_while_the_pass_waits():
    # From a file into a pipe whose reader comes late, the pass and then the writes wait by
    # poll: every poll failing is the write's failure, told at once, never spun on.
    data = random_stream(4 << 20)
    with tempfile.TemporaryFile() as source:
        source.write(data)
        source.seek(0)
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        strace = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=poll,ppoll", "-e", "inject=poll,ppoll:error=EIO:when=1+"]
        process = subprocess.Popen([*strace, TAILTRIM], stdin=source, stdout=write_end, stderr=subprocess.PIPE)
        os.close(write_end)
        time.sleep(1)  # the reader comes late
        out = slow_reader(read_end)
        status, cpu = cpu_seconds(process)
    expect_equal((status, process.stderr.read()), (1, b"tailtrim: write error: Input/output error\n"),
                 "status and standard error")
    expect(model(data).startswith(out), f"{len(out)} bytes out are not a prefix of the output")
    expect(cpu < 0.3, f"{cpu:.2f} s of processor time: a busy loop")


def preloaded(**settings):
    """The environment that preloads the tests' own calls into a program (SCRIPTED_WRITES,
    NO_ARGUMENTS: see preloaded_calls.cpp)."""
    return {**os.environ, "LD_PRELOAD": os.environ["PRELOADED_CALLS"], **settings}


@check
def a_write_of_nothing_is_a_write_error():
    # A write that moves nothing will not move more when tried again: it is the write's
    # failure, also after an interrupted write and a wait for a ready one.
    for script in ("0", "EINTR,0", "EAGAIN,0"):
        for program, data in ((TAILTRIM, b"abc\r\n"), (DATESTAMP, b"")):
            name = os.path.basename(program)
            result = subprocess.run([program], input=data, capture_output=True, timeout=20,
                                    env=preloaded(SCRIPTED_WRITES=script))
            expect_equal((result.returncode, result.stdout, result.stderr),
                         (1, b"", f"{name}: write error: Input/output error\n".encode()), f"{name}, writes {script}")


@check
def started_with_no_arguments_at_all():
    # argc 0: nothing is asked but the work. The --version given is what the start drops.
    env = preloaded(NO_ARGUMENTS="1")
    result = subprocess.run([TAILTRIM, "--version"], input=b"abc\r\n", capture_output=True, timeout=20, env=env)
    expect_equal((result.returncode, result.stdout, result.stderr), (0, b"abc", b""), "tailtrim")
    result = subprocess.run([DATESTAMP, "--version"], capture_output=True, timeout=20, env=env)
    expect_equal((result.returncode, result.stderr), (0, b""), "datestamp: status and standard error")
    expect(re.fullmatch(rb"\d{6}", result.stdout), f"datestamp: output {result.stdout!r}")


def input_left_open(kind, data):
    """Standard input of `kind` (socket, pipe) that holds `data` and stays open, idle; and
    what closes it."""
    if kind == "pipe":
        read_end, write_end = os.pipe()
        os.write(write_end, data)
        return read_end, lambda: os.close(write_end)
    ours, theirs = socket.socketpair()
    threading.Thread(target=ours.sendall, args=(data,)).start()
    time.sleep(0.2)  # all of it waiting, for the first read to take a whole transfer
    return theirs.detach(), ours.close


@check
def a_failed_write_ends_the_run_at_once():
    # The input stays open and idle: the run must end at the failure, not wait on the input.
    # Into a file the first write fails, with the next full transfer behind it, which must
    # not try the output again: the file receives nothing. From a pipe into /dev/full the
    # whole blocks are refused on their way out, and the writes fail.
    block = 4096
    eio = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e", "inject=write:error=EIO:when=1"]
    table = [("socket", 33 * block + 100, "file", eio, "Input/output error"),
             ("pipe", 3 * block, "full", [], "No space left on device")]
    for kind, size, into, strace, why in table:
        data = random_stream(size)
        stdin, close = input_left_open(kind, data)
        with tempfile.TemporaryFile() as sink, open("/dev/full", "wb") as full:
            process = subprocess.Popen([*strace, TAILTRIM], stdin=stdin, stdout=sink if into == "file" else full,
                                       stderr=subprocess.PIPE, start_new_session=True)
            os.close(stdin)
            try:
                err = process.communicate(timeout=10)[1]
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                err = b"still running after 10 s"
            close()
            sink.seek(0)
            written = sink.read()
        what = f"{size} bytes from a {kind} left open, into {into}"
        expect_equal((process.returncode, err), (1, f"tailtrim: write error: {why}\n".encode()),
                     f"{what}: status and standard error")
        expect_equal(written, b"", f"{what}: what the output received")


if shutil.which("strace") is None:
    skip_all("strace is not there (Debian package strace; scripts/deps installs it)")
run_all()
