"""Writes a PE file's checksum into its optional header, in place, for a linker that leaves
it 0: the build runs `python3 pe_checksum.py FILE` after the link. Windows itself checks it
only for drivers and system libraries, but Authenticode tools refuse a file whose checksum
is wrong."""
import struct
import sys


def checksum_offset(data):
    """Where the optional header's CheckSum lies: 64 bytes into it, past the 4-byte "PE\\0\\0"
    and the 20-byte file header, for PE32 and PE32+ alike."""
    if data[:2] != b"MZ" or len(data) < 0x40:
        return None
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0" or len(data) < pe + 24 + 68:
        return None
    return pe + 24 + 64


def pe_checksum(data, at):
    """The file's 16-bit words summed with their carries folded back in, the checksum itself
    taken as 0, and then the file's length added."""
    words = data[:at] + b"\0\0\0\0" + data[at + 4:] + b"\0" * (len(data) % 2)
    total = 0
    for (word,) in struct.iter_unpack("<H", words):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: pe_checksum.py FILE")
    path = sys.argv[1]
    try:
        with open(path, "r+b") as f:
            data = f.read()
            at = checksum_offset(data)
            if at is None:
                sys.exit(f"pe_checksum: {path}: not a PE file")
            f.seek(at)
            f.write(struct.pack("<I", pe_checksum(data, at)))
    except OSError as error:
        sys.exit(f"pe_checksum: {path}: {error.strerror}")


main()
