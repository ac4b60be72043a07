"""A stream longer than any 32-bit count: 5 GiB through a pipe, and the line end after it."""
import os
import subprocess

from harness import check, expect_equal, run_all

TAILTRIM = os.environ["TAILTRIM"]
LENGTH = 5 << 30


@check
def five_gib_through_a_pipe():
    # The input's end is the final block: x CR LF after 5 GiB of zeros, a multiple of 4096.
    producer = f'{{ head -c {LENGTH} /dev/zero; printf "x\\r\\n"; }} | exec "{TAILTRIM}"'
    process = subprocess.Popen(["sh", "-c", producer], stdout=subprocess.PIPE)
    total, last, nonzero = 0, b"", 0
    zeros = bytes(1 << 20)
    while piece := os.read(process.stdout.fileno(), 1 << 20):
        if piece != zeros[:len(piece)]:
            nonzero += len(piece) - piece.count(0)
        total += len(piece)
        last = (last + piece)[-2:]
    expect_equal(process.wait(), 0, "exit status")
    expect_equal(total, LENGTH + 1, "bytes out")
    expect_equal((last, nonzero), (b"\0x", 1), "the last bytes, and the one byte that is not zero")


run_all()
