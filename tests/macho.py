"""The macOS programs, read from their Mach-O load commands, since nothing here can run them:
64-bit executables of their CPU, position-independent, loading libSystem alone, stating the
oldest macOS they start on, and on arm64 signed, as Apple silicon runs nothing unsigned."""
import hashlib
import os
import struct

from harness import Skipped, check, expect, expect_equal, run_all

PROGRAMS = [os.environ["TAILTRIM"], os.environ["DATESTAMP"]]
ARM64 = 0x0100000C
CPU = {"arm64": ARM64, "x86_64": 0x01000007}[os.environ["MACHINE"]]

MH_MAGIC_64, MH_EXECUTE, MH_PIE = 0xFEEDFACF, 2, 0x200000
LC_CODE_SIGNATURE, LC_BUILD_VERSION, LC_VERSION_MIN_MACOSX, LC_MAIN = 0x1D, 0x32, 0x24, 0x80000028
# Every command that makes the loader load a library: plain, weak, re-exported, lazy, upward.
LOAD_COMMANDS = {0xC, 0x80000018, 0x8000001F, 0x20, 0x80000023}
PLATFORM_MACOS = 1
# Code signing blobs are big-endian.
EMBEDDED_SIGNATURE, CODE_DIRECTORY, CS_HASHTYPE_SHA256 = 0xFADE0CC0, 0xFADE0C02, 2


class MachO:
    def __init__(self, path):
        self.name = os.path.basename(path)
        self.data = open(path, "rb").read()
        (self.magic, self.cpu, _, self.filetype, ncmds, _, self.flags, _) = struct.unpack_from("<8I", self.data)
        expect_equal(hex(self.magic), hex(MH_MAGIC_64), f"{self.name}: magic (a thin 64-bit Mach-O)")
        self.commands = []
        at = 32
        for _ in range(ncmds):
            command, size = struct.unpack_from("<2I", self.data, at)
            self.commands.append((command, at, size))
            at += size

    def bodies(self, kind):
        return [self.data[at:at + size] for command, at, size in self.commands if command == kind]

    def libraries(self):
        names = []
        for command, at, size in self.commands:
            if command in LOAD_COMMANDS:
                offset = struct.unpack_from("<I", self.data, at + 8)[0]
                names.append(self.data[at + offset:at + size].split(b"\0")[0].decode())
        return names


def programs():
    return [MachO(path) for path in PROGRAMS]


def version(packed):
    return (packed >> 16, (packed >> 8) & 0xFF, packed & 0xFF)


@check
def executables_of_their_cpu():
    for program in programs():
        expect_equal((hex(program.cpu), program.filetype), (hex(CPU), MH_EXECUTE), f"{program.name}: CPU and file type")
        expect_equal(len(program.bodies(LC_MAIN)), 1, f"{program.name}: entry points (LC_MAIN)")


@check
def position_independent():
    for program in programs():
        expect(program.flags & MH_PIE, f"{program.name}: flags {program.flags:#x} lack MH_PIE")


@check
def loading_libsystem_alone():
    for program in programs():
        expect_equal(program.libraries(), ["/usr/lib/libSystem.B.dylib"], f"{program.name}: libraries loaded")


@check
def stating_macos_11_or_later():
    for program in programs():
        builds = program.bodies(LC_BUILD_VERSION)
        expect_equal((len(builds), program.bodies(LC_VERSION_MIN_MACOSX)), (1, []), f"{program.name}: version commands")
        platform, minos = struct.unpack_from("<2I", builds[0], 8)
        expect_equal(platform, PLATFORM_MACOS, f"{program.name}: platform")
        expect(version(minos) >= (11, 0, 0), f"{program.name}: oldest macOS {version(minos)}, before 11")


def code_directory(program):
    """The signature's code directory: its hashes of each page, and how far they reach."""
    signatures = program.bodies(LC_CODE_SIGNATURE)
    expect_equal(len(signatures), 1, f"{program.name}: code signatures")
    offset, size = struct.unpack_from("<2I", signatures[0], 8)
    blob = program.data[offset:offset + size]
    magic, _, count = struct.unpack_from(">3I", blob)
    expect_equal(hex(magic), hex(EMBEDDED_SIGNATURE), f"{program.name}: signature's magic")
    for index in range(count):
        _, at = struct.unpack_from(">2I", blob, 12 + 8 * index)
        if struct.unpack_from(">I", blob, at)[0] == CODE_DIRECTORY:
            return blob[at:], offset
    raise AssertionError(f"{program.name}: no code directory in the signature")


@check
def signed_on_arm64():
    # The loader of Apple silicon checks every page against the signature's hashes: a hash
    # that no longer matches (a program changed after linking) is as bad as none.
    if CPU != ARM64:
        raise Skipped("macOS on Intel runs unsigned programs")
    for program in programs():
        directory, signature_at = code_directory(program)
        hash_offset, _, _, slots, code_limit, hash_size, hash_type, _, page_shift = struct.unpack_from(
            ">5I4B", directory, 16)
        expect_equal((hash_type, hash_size), (CS_HASHTYPE_SHA256, 32), f"{program.name}: hash kind")
        expect_equal(code_limit, signature_at, f"{program.name}: signed up to the signature")
        page = 1 << page_shift
        expect_equal(slots, -(-code_limit // page), f"{program.name}: pages hashed")
        for slot in range(slots):
            got = hashlib.sha256(program.data[slot * page:min((slot + 1) * page, code_limit)]).digest()
            want = directory[hash_offset + slot * hash_size:hash_offset + (slot + 1) * hash_size]
            expect(got == want, f"{program.name}: page {slot} does not match its hash")


run_all()
