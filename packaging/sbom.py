"""The release's bill of materials, tailtrim-VERSION.cdx.json (CycloneDX 1.6): every file that
SHA256SUMS lists with it, each package and each package manager's manifest, with its SHA-256;
what each package's programs carry that the project did not write (the static Linux programs'
C library, musl, with its version; the macOS programs' compiler_rt, from Zig; and for the
Windows and DOS programs, which link no library, that they carry none); and the toolchains that
built the programs, as tools. What is said of the programs is read from the packages
themselves, where the programs keep a record of it (ELF's .comment strings, which name what
built the C library they carry too), and otherwise from their build: the toolchain that its
configure found (package.json), which make_packages.py records by package (BUILT_WITH)."""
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

from release import EPOCH, MANIFEST_ENDINGS, ROOT, read, write

# The project's Zig (scripts/deps zig), which builds the programs of the machines that Debian
# has no musl for, with the musl whose sources it carries, and the macOS programs.
ZIG = os.path.join(ROOT, "build", "tools", "zig", "node_modules", "@ryoppippi", "zig-linux-x64")
TOOLCHAIN = re.compile(rb"(GCC: \([^)\x00]*\) [\w.+~-]+|clang version [\w.+~-]+(?: \([^)\x00]*\))?|Linker: LLD [\w.+~-]+)")
# Each package's toolchain by its name, as its build's configure found it: make_packages.py
# writes it as it makes the packages, for the programs that keep no record of their own.
BUILT_WITH = os.path.join(ROOT, "build", "toolchains.json")
PT_INTERP = 3
# A tool's name and version, by how the toolchain's string reads.
TOOLS = ((r"GCC: \(.*\) (\S+)", "GCC"), (r"\S*-mingw32-g\+\+ \(GCC\) (\S+)", "MinGW-w64 GCC"),
         (r"\S*[gc]\+\+ \(.*\) (\S+)", "GCC"), (r"(?:\S+ )?clang version (\S+)", "clang"),
         (r"(?:Linker: |\S+ )?LLD (\S+)", "LLD"), (r"GNU ld \(.*\) (\S+)", "GNU ld"), (r"Zig (\S+)", "Zig"))
# What the Windows and DOS programs carry: they are linked with no library (-nostdlib).
CARRY_NOTHING = "no code that the project did not write: no C library or runtime is linked in"


def record_toolchains(made):
    """BUILT_WITH of `made`, {package path: its build's package.json} (a build configured before
    its package.json named the toolchain names none)."""
    toolchains = {os.path.basename(path): info["toolchain"] for path, info in made.items() if info.get("toolchain")}
    write(BUILT_WITH, (json.dumps(toolchains, indent=2, sort_keys=True) + "\n").encode())


def recorded_toolchains():
    try:
        return json.loads(read(BUILT_WITH))
    except FileNotFoundError:
        return {}


def loads_a_loader(program):
    """Whether an ELF program names a program interpreter: one that does loads its C library."""
    order = "<" if program[5] == 1 else ">"
    if program[4] == 2:  # 64-bit
        (table,), (size, count) = struct.unpack_from(order + "Q", program, 32), struct.unpack_from(order + "HH", program, 54)
    else:
        (table,), (size, count) = struct.unpack_from(order + "I", program, 28), struct.unpack_from(order + "HH", program, 42)
    return any(struct.unpack_from(order + "I", program, table + i * size)[0] == PT_INTERP for i in range(count))


def kind(name, data):
    """A program's format, by its first bytes (a DOS .COM program, which has none, by its name),
    or None for a file that is no program."""
    if data[:4] == b"\x7fELF":
        return "ELF"
    if data[:2] == b"MZ":
        return "PE"
    if data[:4] == b"\xcf\xfa\xed\xfe":  # MH_MAGIC_64, little-endian
        return "Mach-O"
    return "COM" if name.upper().endswith(".COM") else None


def programs(path):
    """(format, bytes) of each program a package holds."""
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
                if kind(name, data):
                    found.append((kind(name, data), data))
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


def library(package, name, version, description, website, purl):
    return {"type": "library", "bom-ref": f"{package}#{name}", "name": name, "version": version,
            "description": description, "licenses": [{"license": {"id": "MIT"}}], "purl": purl,
            "externalReferences": [{"type": "website", "url": website}]}


def carried(name, found, by_zig):
    """What the programs of package `name` carry that the project did not write: (components,
    properties)."""
    kinds = {form for form, _ in found}
    # A static Linux program carries its C library: the only one the project links so is musl.
    if any(form == "ELF" and not loads_a_loader(data) for form, data in found):
        version, origin = zig_musl() if by_zig else debian_musl()
        return [library(name, "musl", version, origin, "https://musl.libc.org/", f"pkg:generic/musl@{version}")], []
    # The macOS programs load the system's C library, and Zig links its compiler_rt into each.
    if "Mach-O" in kinds:
        version = zig_version()
        return [library(name, "compiler_rt", version, f"Zig {version}'s compiler_rt, linked in statically",
                        "https://ziglang.org/", f"pkg:generic/zig@{version}")], []
    if kinds & {"PE", "COM"}:
        return [], [{"name": "tailtrim:carries", "value": CARRY_NOTHING}]
    return [], []


def described(folder, name, built_with):
    """The component of one package, and the toolchains its programs name, or where they keep
    no record of it, their build's (`built_with`)."""
    data = read(folder, name)
    component = {"type": "file", "bom-ref": name, "name": name,
                 "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(data).hexdigest()}]}
    source = re.fullmatch(r"tailtrim-[\d.]+\.tar\.gz|.*\.src\.rpm", name)  # they carry the sources alone
    found = [] if source else programs(os.path.join(folder, name))
    toolchains = {text.decode() for _, program in found for text in TOOLCHAIN.findall(program)}
    if any(not TOOLCHAIN.search(program) for _, program in found):
        if name not in built_with:
            sys.exit(f"make_packages: no toolchain is known for the programs of {name}: they keep no record of it,"
                     f" and {os.path.relpath(BUILT_WITH, ROOT)} (which make_packages.py writes) names none")
        toolchains.update(built_with[name])
    toolchains = sorted(toolchains)
    by_zig = any("zig" in text for text in toolchains)
    parts, properties = carried(name, found, by_zig)
    if parts:
        component["components"] = parts
    properties += [{"name": "tailtrim:built-with", "value": text} for text in toolchains]
    if properties:
        component["properties"] = properties
    return component, toolchains + ([f"Zig {zig_version()}"] if by_zig else [])


def tool(text):
    """A toolchain's string as a CycloneDX tool: its name and version."""
    for pattern, name in TOOLS:
        match = re.match(pattern, text)
        if match:
            return {"type": "application", "name": name, "version": match[1], "description": text}
    return {"type": "application", "name": text, "description": text}  # one of no kind above: as it names itself


def manifest(folder, path):
    """The component of a package manager's manifest, by its path below FOLDER."""
    return {"type": "file", "bom-ref": path, "name": path,
            "hashes": [{"alg": "SHA-256", "content": hashlib.sha256(read(folder, path)).hexdigest()}]}


def manifests(folder):
    """The package managers' manifests below FOLDER, by their paths there (the repositories,
    apt/ and rpm/, hold none)."""
    return sorted(os.path.relpath(os.path.join(top, name), folder) for top, _, names in os.walk(folder)
                  if top != folder for name in names if name.endswith(MANIFEST_ENDINGS))


def bill_of_materials(folder, endings):
    """FOLDER/tailtrim-VERSION.cdx.json, naming each package at the folder's top (by `endings`)
    and each manifest below it; the version is the one the packages' names give."""
    names = sorted(name for name in os.listdir(folder) if name.endswith(endings) and os.path.isfile(os.path.join(folder, name)))
    versions = {re.match(r"tailtrim[-_](\d+(?:\.\d+)*)[-_.]", name)[1] for name in names if re.match(r"tailtrim[-_]\d", name)}
    if not versions:
        sys.exit(f"make_packages: no package to make the bill of materials of (no {', '.join(endings)} of tailtrim)")
    if len(versions) != 1:
        sys.exit(f"make_packages: the bill of materials is of one version, but the packages are of {', '.join(sorted(versions))}")
    version = versions.pop()
    components, toolchains = [], set()
    built_with = recorded_toolchains()
    for name in names:
        component, used = described(folder, name, built_with)
        components.append(component)
        toolchains.update(used)
    components += [manifest(folder, path) for path in manifests(folder)]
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
