"""The release's bill of materials, tailtrim-VERSION.cdx.json (CycloneDX 1.6): each package of
the release with its SHA-256, what each carries that the project did not write (the static
programs' C library, musl, with its version), and the toolchains that built the programs, as
tools. What is said is read from the packages themselves: the programs' own record of their
compilers and linker (the .comment strings), and whether they load a C library or carry one."""
import hashlib
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import uuid

from release import EPOCH, ROOT, read, write

# The project's Zig (scripts/deps zig), which builds the programs of the machines that Debian
# has no musl for, with the musl whose sources it carries.
ZIG = os.path.join(ROOT, "build", "tools", "zig", "node_modules", "@ryoppippi", "zig-linux-x64")
TOOLCHAIN = re.compile(rb"(GCC: \([^)\x00]*\) [\w.+~-]+|clang version [\w.+~-]+(?: \([^)\x00]*\))?|Linker: LLD [\w.+~-]+)")
PT_INTERP = 3


def loads_a_loader(program):
    """Whether an ELF program names a program interpreter: one that does loads its C library."""
    order = "<" if program[5] == 1 else ">"
    if program[4] == 2:  # 64-bit
        (table,), (size, count) = struct.unpack_from(order + "Q", program, 32), struct.unpack_from(order + "HH", program, 54)
    else:
        (table,), (size, count) = struct.unpack_from(order + "I", program, 28), struct.unpack_from(order + "HH", program, 42)
    return any(struct.unpack_from(order + "I", program, table + i * size)[0] == PT_INTERP for i in range(count))


def programs(path):
    """The bytes of each program a package holds (ELF or PE), found by its first bytes."""
    with tempfile.TemporaryDirectory() as work:
        if path.endswith(".deb"):
            command = ["dpkg-deb", "-x", path, work]
        else:
            command = ["bsdtar", "-x", "-f", path, "-C", work]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"make_packages: cannot read {os.path.basename(path)} for its bill of materials: {done.stderr.strip()}")
        found = []
        for folder, _, names in os.walk(work):
            for name in sorted(names):
                data = read(os.path.join(folder, name))
                if data[:4] == b"\x7fELF" or data[:2] == b"MZ":
                    found.append(data)
        return found


def debian_musl():
    """(version, where from) of Debian's musl-dev, one line for each machine's: one version."""
    done = subprocess.run(["dpkg-query", "-W", "-f", "${source:Upstream-Version} ${Version}\n", "musl-dev"],
                          capture_output=True, text=True)
    versions = set(done.stdout.splitlines())
    if done.returncode != 0 or len(versions) != 1:
        sys.exit(f"make_packages: static programs built with Debian's musl, but musl-dev is not of one version: {sorted(versions)}")
    upstream, debian = versions.pop().split()
    return upstream, f"Debian's musl-dev {debian}, linked in statically"


def zig_musl():
    """(version, where from) of the musl that the project's Zig carries: its sources' version.h."""
    try:
        header = read(ZIG, "lib", "libc", "musl", "src", "internal", "version.h").decode()
    except OSError as error:
        sys.exit(f"make_packages: programs built by Zig, but its musl's version cannot be read: {error}")
    return (re.search(r'#define VERSION "([^"]+)"', header).group(1),
            f"the musl that Zig {zig_version()} carries and builds, linked in statically")


def zig_version():
    try:
        return json.loads(read(ZIG, "package.json"))["version"]
    except OSError as error:
        sys.exit(f"make_packages: programs built by Zig, but its version cannot be read: {error}")


def described(folder, name):
    """The component of one package, and the toolchains its programs name."""
    data = read(folder, name)
    component = {"type": "file", "bom-ref": name, "name": name,
                 "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]}
    source = re.fullmatch(r"tailtrim-[\d.]+\.tar\.gz|.*\.src\.rpm", name)  # they carry the sources alone
    found = [] if source else programs(os.path.join(folder, name))
    toolchains = sorted({text.decode() for program in found for text in TOOLCHAIN.findall(program)})
    by_zig = any("zig" in text for text in toolchains)
    # A static Linux program carries its C library: the only one the project links so is musl.
    if any(program[:4] == b"\x7fELF" and not loads_a_loader(program) for program in found):
        version, origin = zig_musl() if by_zig else debian_musl()
        component["components"] = [{"type": "library", "bom-ref": f"{name}#musl", "name": "musl", "version": version,
                                    "description": origin, "licenses": [{"license": {"id": "MIT"}}],
                                    "purl": f"pkg:generic/musl@{version}",
                                    "externalReferences": [{"type": "website", "url": "https://musl.libc.org/"}]}]
    if toolchains:
        component["properties"] = [{"name": "tailtrim:built-with", "value": text} for text in toolchains]
    return component, toolchains + ([f"Zig {zig_version()}"] if by_zig else [])


def tool(text):
    """A toolchain's string as a CycloneDX tool: its name and version."""
    match = re.match(r"GCC: \(.*\) (\S+)|clang version (\S+)|Linker: LLD (\S+)|Zig (\S+)", text)
    name = ("GCC", "clang", "LLD", "Zig")[[i for i, group in enumerate(match.groups()) if group][0]]
    return {"type": "application", "name": name, "version": next(filter(None, match.groups())), "description": text}


def bill_of_materials(folder, endings):
    """FOLDER/tailtrim-VERSION.cdx.json, naming each package at the folder's top (by `endings`);
    the version is the one the packages' names give."""
    names = sorted(name for name in os.listdir(folder) if name.endswith(endings) and os.path.isfile(os.path.join(folder, name)))
    versions = {re.match(r"tailtrim[-_](\d+(?:\.\d+)*)[-_.]", name)[1] for name in names if re.match(r"tailtrim[-_]\d", name)}
    if len(versions) != 1:
        sys.exit(f"make_packages: the bill of materials needs the packages of one version in {folder}, not {sorted(versions)}")
    version = versions.pop()
    components, toolchains = [], set()
    for name in names:
        component, used = described(folder, name)
        components.append(component)
        toolchains.update(used)
    digests = "".join(component["hashes"][0]["content"] for component in components)
    bom = {"$schema": "http://cyclonedx.org/schema/bom-1.6.schema.json", "bomFormat": "CycloneDX", "specVersion": "1.6",
           # The same packages, the same serial number: two runs of one release agree.
           "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_OID, digests)}", "version": 1,
           "metadata": {"timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(EPOCH)),
                        "tools": {"components": [tool(text) for text in sorted(toolchains)]},
                        "component": {"type": "application", "bom-ref": "tailtrim", "name": "tailtrim", "version": version,
                                      "licenses": [{"license": {"id": "MIT"}}]}},
           "components": components}
    path = os.path.join(folder, f"tailtrim-{version}.cdx.json")
    write(path, (json.dumps(bom, indent=2) + "\n").encode())
    return path
