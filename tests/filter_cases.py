"""The filter's behaviour as a table of streams and the bytes that must come out, shared by
the end-to-end checks of every platform, and an independent model for randomized runs."""
import random

SUB = b"\x1a"


def block(size, ending=b""):
    return b"x" * (size - len(ending)) + ending


# name, input, expected output
CASES = [
    ("empty", b"", b""),
    ("no_line_end", b"abc", b"abc"),
    ("line_end", b"abc\r\n", b"abc"),
    ("line_end_then_marks", b"abc\r\n" + SUB * 3, b"abc"),
    ("only_the_last_line_end", b"abc\r\n\r\n", b"abc\r\n"),
    ("mark_before_line_end_stays", b"abc" + SUB + b"\r\n", b"abc" + SUB),
    ("lone_lf", b"abc\n", b"abc\n"),
    ("lone_cr", b"abc\r", b"abc\r"),
    # LF CR is no line end: a pair of bytes taken as one machine word is wrong on big-endian s390x.
    ("lf_cr_stays", b"abc\n\r", b"abc\n\r"),
    ("lf_cr_then_marks", b"abc\n\r" + SUB * 2, b"abc\n\r"),
    ("just_line_end", b"\r\n", b""),
    ("just_marks", SUB * 2, b""),
    ("just_line_end_and_mark", b"\r\n" + SUB, b""),
    ("just_lf", b"\n", b"\n"),
    ("mark_and_line_end", SUB + b"\r\n", SUB),
    ("one_short_of_a_block", block(4095, b"\r\n"), block(4093)),
    ("full_block_untouched", block(4096, b"\r\n"), block(4096, b"\r\n")),
    ("full_block_of_mark_end", block(4096, SUB), block(4096, SUB)),
    ("line_end_split_across_blocks", block(4097, b"\r\n"), block(4097, b"\r\n")),
    ("marks_split_across_blocks", block(4097, SUB * 2), block(4096, SUB)),
    ("three_blocks", block(12288, b"\r\n"), block(12288, b"\r\n")),
    ("block_then_mark", block(4096, b"\r\n") + SUB, block(4096, b"\r\n")),
    ("cr_ends_block_lf_and_mark_follow", block(4096, b"\r") + b"\n" + SUB, block(4096, b"\r") + b"\n"),
    ("block_and_904_more", block(5000, b"\r\n" + SUB), block(4997)),
    ("every_byte_value", bytes(range(256)) * 20 + b"end\r\n", bytes(range(256)) * 20 + b"end"),
]


def random_stream(size):
    """`size` random bytes (the same for the same size) ending in CR LF and a mark: a lost,
    doubled or moved block shows, and so does a trim in the wrong place."""
    data = random.Random(size).randbytes(max(size - 3, 0)) + b"\r\n" + SUB
    return data[-size:] if size else b""


def model(data):
    """What the filter must write: full 4096-byte blocks as they are; the rest loses its
    trailing end-of-file marks, then one CR LF."""
    whole = len(data) - len(data) % 4096
    tail = data[whole:].rstrip(SUB)
    if tail.endswith(b"\r\n"):
        tail = tail[:-2]
    return data[:whole] + tail
