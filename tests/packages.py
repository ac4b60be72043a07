"""What installing and packaging yield: a staging install that runs, lint-clean manual pages,
the .deb's contents, metadata, hardening and lintian's verdict, the static tarballs, the
RPMs of their programs (fields, files, rpmlint's verdict, installed into an empty root and run
there), the Windows zips, the DOS FreeDOS package, the source release built without git, what each
package manager installs from (winget's and Scoop's manifests against their schemas, the
Homebrew formula, the Arch package installed with pacman), the checksums, and two builds that
come out bit for bit the same; then, with the signed release's checks, the source release as
the distributions build it (the spec file by rpmbuild, its source RPM, a Debian maintainer's
debian/), its own signature, and the bill of materials."""
import glob
import gzip
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import urllib.parse
import zipfile

from dosbox import CONFIG as DOSBOX_CONFIG, run_dos
from harness import Skipped, bounded, check, expect, expect_equal, expect_static, run_all

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PACKAGES = os.path.join(ROOT, "build", "packages")
VERSION = re.search(r"project\(\S+ VERSION (\S+)", open(os.path.join(ROOT, "CMakeLists.txt")).read()).group(1)
PAGES = ["tailtrim.1", "datestamp.1"]
SCHEMAS = os.path.join(ROOT, "tests", "schemas")


def settings():
    """The host build's settings, which every package takes: the maintainer and the addresses."""
    with open(os.path.join(ROOT, "build", "host", "package.json")) as f:
        return json.load(f)


def release_url(name):
    """Where a release's file is to be published, by the settings."""
    return settings()["release_url"].replace("{version}", VERSION).rstrip("/") + "/" + name
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]


def package(name):
    path = os.path.join(PACKAGES, name)
    expect(os.path.exists(path), f"{name} was not made (scripts/package)")
    return path


def expect_lint_clean_page(path):
    lint = subprocess.run(["groff", "-man", "-ww", "-z", path], capture_output=True, text=True)
    expect_equal((lint.returncode, lint.stderr), (0, ""), f"groff -man -ww -z {os.path.basename(path)}")
    shown = subprocess.run(["man", "-l", path], capture_output=True, text=True, env={**os.environ, "MANWIDTH": "80"})
    expect_equal(shown.returncode, 0, f"man -l {os.path.basename(path)}")
    headings = [line for line in shown.stdout.splitlines() if line and not line[0].isspace()][1:-1]
    expect_equal(headings, SECTIONS, f"sections of {os.path.basename(path)}")


@check
def staging_install_runs():
    with tempfile.TemporaryDirectory() as stage:
        subprocess.run(["cmake", "--install", os.path.join(ROOT, "build", "host"), "--prefix", stage],
                       check=True, capture_output=True)
        found = sorted(os.path.relpath(os.path.join(top, name), stage)
                       for top, _, names in os.walk(stage) for name in names)
        expect_equal(found, ["bin/datestamp", "bin/tailtrim", "share/doc/tailtrim/LICENSE",
                             "share/man/man1/datestamp.1", "share/man/man1/tailtrim.1"], "installed files")
        trimmed = subprocess.run([os.path.join(stage, "bin", "tailtrim")], input=b"set STAMP=\r\n\x1a",
                                 capture_output=True)
        expect_equal((trimmed.returncode, trimmed.stdout), (0, b"set STAMP="), "installed tailtrim")
        stamp = subprocess.run([os.path.join(stage, "bin", "datestamp")], capture_output=True)
        expect(stamp.returncode == 0 and re.fullmatch(rb"\d{6}", stamp.stdout), f"installed datestamp: {stamp}")
        for page in PAGES:
            expect_lint_clean_page(os.path.join(stage, "share", "man", "man1", page))


def deb_files(deb):
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    return sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))


# Each Linux machine with a .deb: its Debian architecture, the machine in its tarball's name,
# and what `file` says of its programs (a pattern; s390x's MSB: big-endian).
MACHINES = [("amd64", "x86_64", "x86-64"), ("arm64", "aarch64", "ARM aarch64"), ("armhf", "armhf", "ARM, EABI5"),
            ("i386", "i686", "Intel 80386"), ("ppc64el", "ppc64le", "64-bit LSB .*PowerPC"),
            ("s390x", "s390x", "64-bit MSB .*IBM S/390")]
# The tarballs' machines: those, and riscv64, which has no .deb.
TARBALL_MACHINES = [(machine, kind) for _, machine, kind in MACHINES] + [("riscv64", "64-bit LSB .*RISC-V")]


@check
def debian_packages():
    for architecture, _, kind in MACHINES:
        debian_package(architecture, kind)


def debian_package(architecture, kind):
    deb = package(f"tailtrim_{VERSION}_{architecture}.deb")
    field = lambda name: subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                                        check=True).stdout.strip()
    expect_equal((field("Package"), field("Version"), field("Architecture"), field("Section"), field("Homepage")),
                 ("tailtrim", VERSION, architecture, "utils", settings()["homepage"]), "control fields")
    expect(re.fullmatch(r"libc6 \(>= [\d.]+\)", field("Depends")), f"Depends: {field('Depends')!r}")
    description = field("Description").splitlines()
    expect(len(description) > 2 and "YYMMDD" in description[0], f"Description: {description!r}")
    expect_equal(deb_files(deb), ["./usr/bin/datestamp", "./usr/bin/tailtrim", "./usr/share/doc/tailtrim/changelog.gz",
                                  "./usr/share/doc/tailtrim/copyright", "./usr/share/man/man1/datestamp.1.gz",
                                  "./usr/share/man/man1/tailtrim.1.gz"], "files in the .deb")
    with tempfile.TemporaryDirectory() as unpacked:
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        for program in ("tailtrim", "datestamp"):
            path = os.path.join(unpacked, "usr/bin", program)
            described = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
            expect(re.search(kind, described) and "stripped" in described and "not stripped" not in described,
                   f"{program} in the {architecture} package: {described.strip()}")
            expect_hardened(path, f"{program} in the {architecture} package")
        copyright_file = open(os.path.join(unpacked, "usr/share/doc/tailtrim/copyright")).read()
        expect(copyright_file.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
               and "Copyright: 2026 The tailtrim authors" in copyright_file and "License: Expat" in copyright_file,
               "copyright is in the machine-readable format, with the MIT (Expat) license")
    if architecture == "amd64":
        simulated = subprocess.run(["apt-get", "install", "--simulate", deb], capture_output=True, text=True)
        expect_equal(simulated.returncode, 0, f"apt-get install --simulate: {simulated.stderr.strip()}")


def expect_hardened(path, what):
    """Debian's hardening: PIE, relocations read-only and bound at start-up, a stack protector."""
    seen = subprocess.run(["readelf", "-h", "-l", "-d", "--dyn-syms", "-W", path], capture_output=True, text=True,
                          check=True).stdout
    expect(re.search(r"Type:\s+DYN", seen), f"{what}: not position-independent")
    expect("GNU_RELRO" in seen, f"{what}: no GNU_RELRO")
    expect(re.search(r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", seen), f"{what}: no BIND_NOW")
    expect("__stack_chk_fail" in seen, f"{what}: no stack protector")


@check
def lintian_finds_no_error_or_warning():
    if shutil.which("lintian") is None:
        print("     lintian is not there (Debian package lintian; scripts/deps packages installs it): not run")
        return
    for deb in sorted(glob.glob(os.path.join(PACKAGES, "*.deb"))):
        done = subprocess.run(["lintian", "--fail-on", "error,warning", deb], capture_output=True, text=True)
        print(f"     lintian {os.path.basename(deb)}: {done.stdout.strip() or 'nothing to report'}")
        flagged = [line for line in done.stdout.splitlines() if line.startswith(("E:", "W:"))]
        expect_equal((done.returncode, flagged), (0, []), f"lintian {os.path.basename(deb)}")
        # Of the hardening tags only this may stay: no call's buffer size is known to the compiler.
        informed = subprocess.run(["lintian", "-I", deb], capture_output=True, text=True).stdout
        hardening = {tag for tag in re.findall(r"\b(hardening-[\w-]+)", informed)} - {"hardening-no-fortify-functions"}
        expect_equal(hardening, set(), f"lintian -I {os.path.basename(deb)}: hardening tags")


@check
def tarballs():
    # Static programs, position-independent but on armhf, where qemu-arm ran no static-pie.
    for machine, kind in TARBALL_MACHINES:
        tarball(f"tailtrim-{VERSION}-linux-{machine}", lambda path: expect_static_program(path, machine != "armhf", kind))


def expect_static_program(path, position_independent, kind):
    expect_static(path, position_independent)
    described = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
    expect(re.search(kind, described) and "not stripped" not in described, f"{path}: {described.strip()}")


@check
def macos_tarballs():
    # Their programs as tests/macho.py checks the builds': of the tarball's CPU, and on arm64
    # signed, with every page still matching its hash.
    for machine in ("arm64", "x86_64"):
        def macho(path, machine=machine):
            if os.path.basename(path) == "tailtrim":
                folder = os.path.dirname(path)
                done = subprocess.run([sys.executable, os.path.join(ROOT, "tests", "macho.py")], capture_output=True,
                                      text=True, timeout=60, env={**os.environ, "MACHINE": machine,
                                      "TAILTRIM": path, "DATESTAMP": os.path.join(folder, "datestamp")})
                expect_equal(done.returncode, 0, f"tests/macho.py on the {machine} tarball: {done.stdout}{done.stderr}")
        tarball(f"tailtrim-{VERSION}-macos-{machine}", macho)


def tarball(name, expect_program):
    """The install tree, files alone, so that unpacked over a prefix it changes none of the
    folders there; its programs checked by `expect_program`."""
    with tarfile.open(package(name + ".tar.gz")) as tarball, tempfile.TemporaryDirectory() as unpacked:
        members = tarball.getmembers()
        files = sorted(member.name for member in members if member.isfile())
        owners = {(member.uid, member.gid, member.uname, member.gname) for member in members}
        license_text = tarball.extractfile(f"{name}/share/doc/tailtrim/LICENSE").read()
        tarball.extractall(unpacked)
        for program in ("tailtrim", "datestamp"):
            expect_program(os.path.join(unpacked, name, "bin", program))
    expect_equal(sorted(member.name for member in members), files, "members of the tarball that are not files")
    expect_equal(files, [f"{name}/bin/datestamp", f"{name}/bin/tailtrim", f"{name}/share/doc/tailtrim/LICENSE",
                         f"{name}/share/man/man1/datestamp.1", f"{name}/share/man/man1/tailtrim.1"],
                 "files in the tarball")
    expect_equal(owners, {(0, 0, "root", "root")}, "owners in the tarball")
    expect_equal(license_text, open(os.path.join(ROOT, "LICENSE"), "rb").read(), "LICENSE in the tarball")


# Each static machine's RPM: RPM's name for the machine, the machine in its tarball's name,
# and the emulator that runs its programs here (none for x86-64 and i686). An RPM is made
# wherever that machine's tarball is.
RPM_MACHINES = [("x86_64", "x86_64", None), ("i686", "i686", None), ("aarch64", "aarch64", "qemu-aarch64"),
                ("armv7hl", "armhf", "qemu-arm"), ("ppc64le", "ppc64le", "qemu-ppc64le"),
                ("s390x", "s390x", "qemu-s390x"), ("riscv64", "riscv64", "qemu-riscv64")]
RPM_FILES = ["/usr/bin/datestamp", "/usr/bin/tailtrim", "/usr/share/licenses/tailtrim",
             "/usr/share/licenses/tailtrim/LICENSE", "/usr/share/man/man1/datestamp.1.gz",
             "/usr/share/man/man1/tailtrim.1.gz"]


def rpms():
    """(RPM, its tarball, the emulator) of each machine whose tarball was made; no RPM without one."""
    found = []
    for machine, tarball_machine, emulator in RPM_MACHINES:
        rpm = os.path.join(PACKAGES, f"tailtrim-{VERSION}-1.{machine}.rpm")
        tarball_path = os.path.join(PACKAGES, f"tailtrim-{VERSION}-linux-{tarball_machine}.tar.gz")
        if os.path.exists(tarball_path):
            found.append((package(os.path.basename(rpm)), tarball_path, emulator))
        else:
            expect(not os.path.exists(rpm), f"{os.path.basename(rpm)} was made, but no tarball for {tarball_machine}")
    return found


def rpm_query(rpm, *query):
    return subprocess.run(["rpm", "-qp", *query, rpm], capture_output=True, text=True, check=True).stdout


def build_epoch():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return os.environ["SOURCE_DATE_EPOCH"]
    return subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                          check=True).stdout.strip()


def items_words(text):
    """The words of a changelog's items, without the marks that start them."""
    return re.sub(r"(^|\s)[-*](?=\s)", " ", text).split()


def deb_changelog(deb):
    """The .deb's changelog, less its first line and its trailer."""
    with tempfile.TemporaryDirectory() as unpacked:
        subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
        with gzip.open(os.path.join(unpacked, "usr/share/doc/tailtrim/changelog.gz"), "rt") as f:
            return f.read().split("\n", 1)[1].split("\n -- ", 1)[0]


@check
def rpm_fields_and_files():
    deb = package(f"tailtrim_{VERSION}_amd64.deb")
    packager = subprocess.run(["dpkg-deb", "-f", deb, "Maintainer"], capture_output=True, text=True,
                              check=True).stdout.strip()
    items = items_words(deb_changelog(deb))
    epoch = build_epoch()
    for rpm, _, _ in rpms():
        name = os.path.basename(rpm)
        machine = name.split(".")[-2]
        tags = ["NAME", "VERSION", "RELEASE", "ARCH", "LICENSE", "PACKAGER", "BUILDHOST", "BUILDTIME"]
        fields = rpm_query(rpm, "--qf", "\\n".join(f"%{{{tag}}}" for tag in tags)).split("\n")
        expect_equal(fields, ["tailtrim", VERSION, "1", machine, "MIT", packager, "reproducible", epoch],
                     f"{name}: {', '.join(tags)}")
        url, summary, description = (rpm_query(rpm, "--qf", f"%{{{tag}}}") for tag in ("URL", "SUMMARY", "DESCRIPTION"))
        expect(url.startswith("https://") and "YYMMDD" in summary and description.count("\n") > 2,
               f"{name}: URL {url!r}, Summary {summary!r}, Description {description!r}")
        changelog = rpm_query(rpm, "--changelog").splitlines()
        expect(changelog and changelog[0].startswith("* ") and changelog[0].endswith(f"{packager} - {VERSION}-1"),
               f"{name}: changelog {changelog[:2]}")
        expect_equal(items_words("\n".join(changelog[1:])), items, f"{name}: the changelog's items, against the .deb's")
        # Static programs: nothing needed but what rpm itself provides.
        requires = rpm_query(rpm, "-R").splitlines()
        expect_equal([r for r in requires if not r.startswith("rpmlib(")], [], f"{name}: Requires")
        expect_equal(rpm_query(rpm, "-l").splitlines(), RPM_FILES, f"files in {name}")
        expect_equal(rpm_query(rpm, "-L").splitlines(), ["/usr/share/licenses/tailtrim/LICENSE"], f"{name}: %license")
        expect_equal(set(rpm_query(rpm, "--qf", "[%{FILEMTIMES}\\n]").split()), {epoch}, f"{name}: file times")


def rpmlint(rpm, *options, home=None):
    done = subprocess.run(["rpmlint", *options, rpm], capture_output=True, text=True,
                          env={**os.environ, "HOME": home} if home else None)
    return done.returncode, re.findall(r"^\S+: ([EW]): (\S+)(.*)$", done.stdout, re.MULTILINE)


def rpmlint_setup(home):
    """(the filter file, the errors it sets aside) for rpmlint run with HOME `home`. The RPMs
    of a signed release (one with its keyring) are checked against the release's key, in an
    rpm database of their own that home's .rpmmacros names, and no-signature, which rpmlint
    would then call an unused filter, is dropped from the project's filter file."""
    filters = os.path.join(ROOT, "packaging", "rpmlintrc")
    keyring = os.path.join(PACKAGES, "tailtrim-archive-keyring.asc")
    if not os.path.exists(keyring):
        return filters, {"statically-linked-binary", "no-signature"}
    database = os.path.join(home, "rpmdb")
    subprocess.run(["rpm", "--dbpath", database, "--import", keyring], check=True, capture_output=True)
    with open(os.path.join(home, ".rpmmacros"), "w") as f:
        f.write(f"%_dbpath {database}\n")
    with open(os.path.join(home, "rpmlintrc"), "w") as f:
        f.write("".join(line for line in open(filters) if '"no-signature"' not in line))
    return os.path.join(home, "rpmlintrc"), {"statically-linked-binary"}


@check
def rpmlint_finds_no_error():
    # The project's filter file sets aside only the two errors that a static, unsigned build
    # must show (one, signed); each warning that stays has its reason in the packaging docs.
    if shutil.which("rpmlint") is None:
        raise Skipped("rpmlint is not there (Debian package rpmlint; scripts/deps packages installs it)")
    docs = open(os.path.join(ROOT, "docs", "packaging.md")).read().splitlines()
    with tempfile.TemporaryDirectory() as home:
        filters, set_aside = rpmlint_setup(home)
        for rpm, _, _ in rpms():
            name = os.path.basename(rpm)
            _, everything = rpmlint(rpm, home=home)
            status, left = rpmlint(rpm, "-r", filters, home=home)
            print(f"     rpmlint {name}: " + ("; ".join(f"{kind}: {tag}{rest}" for kind, tag, rest in left) or "nothing"))
            expect_equal((status, [tag for kind, tag, _ in left if kind == "E"]), (0, []), f"rpmlint -r rpmlintrc {name}")
            hidden = {tag for kind, tag, rest in everything if (kind, tag, rest) not in left}
            expect(hidden <= set_aside, f"rpmlintrc hides more than {sorted(set_aside)} in {name}: {sorted(hidden)}")
            for _, tag, _ in left:
                expect(any(tag in line for line in docs), f"rpmlint {name}: no reason for {tag} in docs/packaging.md")


@check
def rpms_install_and_run_in_an_empty_root():
    # rpm puts each package into a root of its own, with nothing else in it; both programs run
    # there, and rpm -e takes every file away again.
    if os.geteuid() != 0:
        raise Skipped("chroot needs root")
    for rpm, tarball_path, emulator in rpms():
        name = os.path.basename(rpm)
        static = emulator and shutil.which(emulator + "-static")
        if emulator and not static:
            raise Skipped(f"{emulator}-static is not there (Debian package qemu-user-static)")
        with tempfile.TemporaryDirectory(prefix="rpm-root-") as root:
            in_root = ["rpm", "--root", root, "--dbpath", "/var/lib/rpm"]
            for step in (["--initdb"], ["-i", "--ignorearch", rpm], ["-V", "tailtrim"]):
                done = subprocess.run([*in_root, *step], capture_output=True, text=True)
                expect_equal((done.returncode, done.stdout), (0, ""), f"rpm {' '.join(step)}: {done.stderr.strip()}")
            expect_installed_as_tarball(root, tarball_path, name)
            command = ["chroot", root]
            if static:
                shutil.copy(static, os.path.join(root, "emulator"))
                command.append("/emulator")
            trimmed = subprocess.run([*command, "/usr/bin/tailtrim"], input=b"set STAMP=\r\n\x1a",
                                     capture_output=True, timeout=60)
            expect_equal((trimmed.returncode, trimmed.stdout, trimmed.stderr), (0, b"set STAMP=", b""),
                         f"tailtrim of {name} in the root")
            # No zone files in the root: the date is UTC's.
            before = time.strftime("%y%m%d", time.gmtime()).encode()
            stamp = subprocess.run([*command, "/usr/bin/datestamp"], capture_output=True, timeout=60)
            after = time.strftime("%y%m%d", time.gmtime()).encode()
            expect(stamp.returncode == 0 and stamp.stdout in (before, after) and not stamp.stderr,
                   f"datestamp of {name} in the root: {stamp}")
            done = subprocess.run([*in_root, "-e", "tailtrim"], capture_output=True, text=True)
            expect_equal(done.returncode, 0, f"rpm -e tailtrim: {done.stderr.strip()}")
            # The folders above the package's own belong to the system; on RPM systems, to its
            # filesystem package.
            left = sorted(os.path.relpath(os.path.join(folder, entry), root) for folder, _, files in os.walk(root)
                          for entry in files) + glob.glob("usr/share/licenses/*", root_dir=root)
            expect_equal([entry for entry in left if not entry.startswith(("var/", "emulator"))], [],
                         f"left in the root after rpm -e tailtrim ({name})")


def expect_installed_as_tarball(root, tarball_path, name):
    """The programs and the license as the tarball has them, the manual pages gzipped."""
    top = os.path.basename(tarball_path)[:-len(".tar.gz")]
    with tarfile.open(tarball_path) as tarball:
        for inside, member in (("usr/bin/tailtrim", "bin/tailtrim"), ("usr/bin/datestamp", "bin/datestamp"),
                               ("usr/share/licenses/tailtrim/LICENSE", "share/doc/tailtrim/LICENSE")):
            with open(os.path.join(root, inside), "rb") as installed:
                expect_equal(installed.read(), tarball.extractfile(f"{top}/{member}").read(), f"/{inside} of {name}")
        for page in PAGES:
            with open(os.path.join(root, "usr/share/man/man1", page + ".gz"), "rb") as installed:
                expect_equal(gzip.decompress(installed.read()), tarball.extractfile(f"{top}/share/man/man1/{page}").read(),
                             f"{page}.gz of {name}")


def expect_dos_text(data, what):
    expect(data.count(b"\n") > 5 and data.count(b"\n") == data.count(b"\r\n"), f"{what} has CR LF line ends")


def zip_members(name, want):
    """The zip's members by name, which must be `want`; each deflated or stored."""
    with zipfile.ZipFile(package(name)) as archive:
        expect_equal(sorted(archive.namelist()), sorted(want), f"files in {name}")
        for entry in archive.infolist():
            expect(entry.compress_type in (zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED), f"{entry.filename}: method")
        return {member: archive.read(member) for member in want}


def expect_programs(members, build, programs, what, as_made=lambda data, name: data):
    for member, program in programs:
        with open(os.path.join(ROOT, "build", build, program), "rb") as built:
            expect_equal(as_made(members[member], member), built.read(), f"{member} in {what}")


def expect_license(data, what):
    expect_dos_text(data, what)
    expect_equal(data.replace(b"\r\n", b"\n"), open(os.path.join(ROOT, "LICENSE"), "rb").read(), what)
    expect(b"Copyright (c) 2026 The tailtrim authors" in data, f"{what}: the copyright line")


@check
def windows_zips():
    for machine, build, words in (("x86_64", "windows", "64-bit"), ("i686", "windows-i686", "32-bit"),
                                  ("arm64", "windows-arm64", "ARM64")):
        name = f"tailtrim-{VERSION}-windows-{machine}.zip"
        members = zip_members(name, ["tailtrim.exe", "datestamp.exe", "README.TXT", "LICENSE.TXT"])
        expect_equal(members["README.TXT"].split(b"\r\n")[0],
                     f"tailtrim and datestamp for {words} Windows, version {VERSION}".encode(), f"README.TXT in {name}")
        # Where the release's programs are signed, they are the build's with a signature.
        expect_programs(members, build, [("tailtrim.exe", "tailtrim.exe"), ("datestamp.exe", "datestamp.exe")], name,
                        signed_windows_programs.as_built)
        expect_dos_text(members["README.TXT"], f"README.TXT in {name}")
        expect_license(members["LICENSE.TXT"], f"LICENSE.TXT in {name}")


LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Keywords", "Author", "Maintained-by",
              "Platforms", "Copying-policy"]


@check
def dos_zip_is_a_freedos_package():
    name = f"tailtrim-{VERSION}-dos.zip"
    members = zip_members(name, ["APPINFO/TAILTRIM.LSM", "BIN/TAILTRIM.COM", "BIN/DATESTAM.COM",
                                 "DOC/TAILTRIM/README.TXT", "DOC/TAILTRIM/LICENSE.TXT"])
    for member in members:
        for part in member.split("/"):
            expect(re.fullmatch(r"[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?", part), f"{member}: {part} is not a DOS 8.3 name")
    expect_programs(members, "dos", [("BIN/TAILTRIM.COM", "TAILTRIM.COM"), ("BIN/DATESTAM.COM", "DATESTAM.COM")], name)
    expect_dos_text(members["DOC/TAILTRIM/README.TXT"], "README.TXT")
    expect_license(members["DOC/TAILTRIM/LICENSE.TXT"], "LICENSE.TXT")

    text = members["APPINFO/TAILTRIM.LSM"]
    expect(text.endswith(b"\r\n") and text.count(b"\n") == text.count(b"\r\n"), "the LSM has CR LF line ends")
    lines = text.decode("ascii").split("\r\n")[:-1]
    expect_equal((lines[0], lines[-1]), ("Begin3", "End"), "the LSM's first and last lines")
    fields = dict(line.split(":", 1) for line in lines[1:-1] if not line.startswith(" "))
    fields = {key: value.strip() for key, value in fields.items()}
    missing = [field for field in LSM_FIELDS if not fields.get(field)]
    expect_equal(missing, [], "LSM fields missing or empty")
    expect_equal((fields["Title"], fields["Version"], fields["Platforms"], fields["Copying-policy"]),
                 ("tailtrim", VERSION, "DOS", "MIT"), "LSM fields")
    expect(re.fullmatch(r"\d{4}-\d\d-\d\d", fields["Entered-date"]), f"Entered-date: {fields['Entered-date']}")
    expect_equal(fields.get("Primary-site"), release_url(name), "LSM Primary-site: the zip's address")


@check
def freedos_package_installs_and_runs_in_dosbox():
    # Unzipped into the drive's root, with BIN on PATH, the recipe works from any folder.
    if shutil.which("dosbox") is None:
        print("     dosbox is not there (Debian package dosbox; scripts/deps dos installs it): not run")
        return
    with tempfile.TemporaryDirectory() as drive:
        with zipfile.ZipFile(package(f"tailtrim-{VERSION}-dos.zip")) as archive:
            archive.extractall(drive)
        os.mkdir(os.path.join(drive, "WORK"))
        run_dos(drive, ["set PATH=C:\\BIN", "cd WORK", "echo set STAMP=> S.TMP", "TAILTRIM < S.TMP > S.BAT",
                        "DATESTAMP >> S.BAT", "call S.BAT", "echo %STAMP%> R.TXT"], fake_date="1999-12-31 12:00:00")
        for name, want in (("S.BAT", b"set STAMP=991231"), ("R.TXT", b"991231\r\n")):
            path = os.path.join(drive, "WORK", name)
            expect(os.path.exists(path), f"WORK\\{name} was not written: the batch job did not get that far")
            expect_equal(open(path, "rb").read(), want, f"WORK\\{name}")


# The Windows zips by their machine, and each machine's name in winget's and Scoop's manifests.
# An installer is named wherever its zip is made.
WINDOWS_MACHINES = [("x86_64", "x64", "64bit"), ("i686", "x86", "32bit"), ("arm64", "arm64", "arm64")]
WINGET = os.path.join("winget", "manifests", "t", "Tailtrim", "Tailtrim", VERSION)


def made_windows_zips():
    return [(machine, winget, scoop, f"tailtrim-{VERSION}-windows-{machine}.zip") for machine, winget, scoop
            in WINDOWS_MACHINES if os.path.exists(os.path.join(PACKAGES, f"tailtrim-{VERSION}-windows-{machine}.zip"))]


def sha256(name):
    with open(package(name), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def expect_names_release_file(url, digest, name, what):
    """A manifest's address and hash of a file are those of the file made in this run."""
    expect_equal((url, digest.lower()), (release_url(name), sha256(name)), f"{what}: address and SHA-256 of {name}")


def expect_valid(document, schema, what, references=()):
    """`document` against tests/schemas/SCHEMA, which may refer to the schemas `references` by
    their file names."""
    import jsonschema  # Debian's python3-jsonschema: scripts/deps packages installs it
    from referencing import Registry, Resource
    with open(os.path.join(SCHEMAS, schema)) as f:
        schema = json.load(f)
    registry = Registry()
    for name in references:
        with open(os.path.join(SCHEMAS, name)) as f:
            resource = Resource.from_contents(json.load(f))
        registry = registry.with_resource(urllib.parse.urljoin(schema.get("$id", ""), name), resource)
    checker = jsonschema.validators.validator_for(schema)(schema, format_checker=jsonschema.FormatChecker(),
                                                          registry=registry)
    errors = [f"{'/'.join(map(str, error.absolute_path))}: {error.message}" for error in checker.iter_errors(document)]
    expect_equal(errors, [], f"{what} against {os.path.basename(schema.get('$id', 'its schema'))}")


def read_yaml(path):
    """YAML as winget reads it: a date stays a string."""
    import yaml  # Debian's python3-yaml
    loader = type("DatesAsText", (yaml.SafeLoader,), {})
    loader.yaml_implicit_resolvers = {first: [r for r in resolvers if r[0] != "tag:yaml.org,2002:timestamp"]
                                      for first, resolvers in yaml.SafeLoader.yaml_implicit_resolvers.items()}
    with open(path) as f:
        return yaml.load(f, loader)


@check
def winget_manifests_follow_the_schema_and_name_the_zips():
    folder = os.path.join(PACKAGES, WINGET)
    manifests = {kind: read_yaml(package(os.path.join(WINGET, f"Tailtrim.Tailtrim{suffix}.yaml")))
                 for kind, suffix in (("version", ""), ("installer", ".installer"), ("defaultLocale", ".locale.en-US"))}
    expect_equal(sorted(os.listdir(folder)), sorted(f"Tailtrim.Tailtrim{suffix}.yaml" for suffix in
                                                    ("", ".installer", ".locale.en-US")), "files in the version's folder")
    for kind, manifest in manifests.items():
        expect_valid(manifest, f"winget-{kind}-1.10.0.json", f"the {kind} manifest")
        expect_equal((manifest["PackageIdentifier"], manifest["PackageVersion"], manifest["ManifestType"],
                      manifest["ManifestVersion"]), ("Tailtrim.Tailtrim", VERSION, kind, "1.10.0"), f"the {kind} manifest")
    installer, locale = manifests["installer"], manifests["defaultLocale"]
    expect_equal((installer["InstallerType"], installer["NestedInstallerType"], installer["NestedInstallerFiles"]),
                 ("zip", "portable", [{"RelativeFilePath": "tailtrim.exe", "PortableCommandAlias": "tailtrim"},
                                      {"RelativeFilePath": "datestamp.exe", "PortableCommandAlias": "datestamp"}]),
                 "the installers' kind and commands")
    zips = made_windows_zips()
    expect_equal([entry["Architecture"] for entry in installer["Installers"]], [winget for _, winget, _, _ in zips],
                 "the installers' machines, against the zips made")
    for entry, (_, _, _, name) in zip(installer["Installers"], zips):
        expect_names_release_file(entry["InstallerUrl"], entry["InstallerSha256"], name, "winget's installer")
    homepage = settings()["homepage"]
    expect_equal((locale["License"], locale["PackageUrl"], locale["PublisherUrl"]), ("MIT", homepage, homepage),
                 "the license and addresses of the defaultLocale manifest")


@check
def scoop_manifest_follows_the_schema_and_names_the_zips():
    with open(package(os.path.join("scoop", "tailtrim.json"))) as f:
        manifest = json.load(f)
    expect_valid(manifest, "scoop-schema.json", "the Scoop manifest")
    expect_equal((manifest["version"], manifest["license"], manifest["homepage"], manifest["bin"]),
                 (VERSION, "MIT", settings()["homepage"], ["tailtrim.exe", "datestamp.exe"]), "the Scoop manifest")
    zips = made_windows_zips()
    for section in ("architecture", ("autoupdate", "architecture")):
        found = manifest[section] if isinstance(section, str) else manifest[section[0]][section[1]]
        expect_equal(list(found), [scoop for _, _, scoop, _ in zips], f"Scoop's {section}, against the zips made")
    for _, _, scoop, name in zips:
        entry = manifest["architecture"][scoop]
        expect_names_release_file(entry["url"], entry["hash"], name, f"Scoop's {scoop}")
        # The next release's address is this one's with Scoop's $version, its hash in its SHA256SUMS.
        coming = settings()["release_url"].replace("{version}", "$version").rstrip("/")
        expect_equal(manifest["autoupdate"]["architecture"][scoop]["url"], f"{coming}/{name.replace(VERSION, '$version')}",
                     f"Scoop's autoupdate address for {scoop}")
    expect_equal(manifest["autoupdate"]["hash"], {"url": "$baseurl/SHA256SUMS"}, "Scoop's autoupdate hash")
    expect(re.search(manifest["checkver"]["regex"], f"tailtrim-{VERSION}-windows-x86_64.zip"), "Scoop's checkver regex")


@check
def homebrew_formula_parses_and_names_the_source_release():
    formula = package(os.path.join("homebrew", "Formula", "tailtrim.rb"))
    parsed = subprocess.run(["ruby", "-c", formula], capture_output=True, text=True)
    expect_equal((parsed.returncode, parsed.stdout.strip()), (0, "Syntax OK"), f"ruby -c tailtrim.rb: {parsed.stderr}")
    text = open(formula).read()
    field = lambda name: re.findall(rf'^  {name} "([^"]*)"$', text, re.MULTILINE)
    source = f"tailtrim-{VERSION}.tar.gz"
    expect_names_release_file("".join(field("url")), "".join(field("sha256")), source, "the formula")
    expect_equal((field("license"), field("homepage")), (["MIT"], [settings()["homepage"]]), "the formula's license and homepage")
    # Its install steps, on the source release as brew unpacks it, with Homebrew's usual
    # arguments, the path a Mac takes, and neither GoogleTest nor Python to be found.
    steps = [re.findall(r'"([^"]*)"|(\*std_cmake_args)', line) for line in re.findall(r"^    system (.*)$", text, re.MULTILINE)]
    with tarfile.open(package(source)) as tarball, tempfile.TemporaryDirectory() as work:
        tarball.extractall(work)
        prefix = os.path.join(work, "Cellar")
        std_cmake_args = [f"-DCMAKE_INSTALL_PREFIX={prefix}", "-DCMAKE_INSTALL_LIBDIR=lib", "-DCMAKE_BUILD_TYPE=Release",
                          "-DCMAKE_FIND_FRAMEWORK=LAST", "-Wno-dev", "-DTOOLS_PASS_THROUGH=none",
                          "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"]
        for step in steps:
            command = [argument for quoted, spread in step for argument in ([quoted] if quoted else std_cmake_args)]
            done = subprocess.run(command, cwd=os.path.join(work, f"tailtrim-{VERSION}"), capture_output=True, text=True,
                                  env={**os.environ, "CMAKE_BUILD_PARALLEL_LEVEL": "4"})
            expect_equal(done.returncode, 0, f"the formula's {' '.join(command)}: {done.stdout[-600:]}{done.stderr[-600:]}")
        installed = sorted(os.path.relpath(os.path.join(folder, name), prefix) for folder, _, names in os.walk(prefix)
                           for name in names)
        expect_equal(installed, ["bin/datestamp", "bin/tailtrim", "share/doc/tailtrim/LICENSE",
                                 "share/man/man1/datestamp.1", "share/man/man1/tailtrim.1"], "what the formula installs")
        trimmed = subprocess.run([os.path.join(prefix, "bin", "tailtrim")], input=b"set STAMP=\r\n\x1a", capture_output=True)
        expect_equal((trimmed.returncode, trimmed.stdout), (0, b"set STAMP="), "the tailtrim the formula installs")


@check
def pkgbuild_names_the_source_release():
    source = f"tailtrim-{VERSION}.tar.gz"
    for name in ("PKGBUILD", ".SRCINFO"):
        text = open(package(os.path.join("arch", name))).read()
        field = lambda key: re.findall(rf"^\s*{key} ?= ?\(?['\"]?([^'\")\n]*)", text, re.MULTILINE)
        expect_names_release_file("".join(field("source")), "".join(field("sha256sums")), source, name)
        expect_equal((field("pkgver"), field("license")), ([VERSION], ["MIT"]), f"{name}: pkgver and license")


@check
def arch_package_installs_and_runs_in_an_empty_root():
    # pacman installs it into a root of its own (-dd: the root has no glibc package), finds no
    # file altered, and takes every file away again.
    if os.geteuid() != 0:
        raise Skipped("pacman -U needs root")
    name = f"tailtrim-{VERSION}-1-{os.uname().machine}.pkg.tar.zst"
    made = package(name)
    with tempfile.TemporaryDirectory(prefix="pacman-root-") as root:
        config = os.path.join(root, "pacman.conf")
        with open(config, "w") as f:
            f.write("[options]\nArchitecture = auto\nSigLevel = Never\nLocalFileSigLevel = Never\n")
        pacman = ["pacman", "-r", root, "--config", config, "--dbpath", os.path.join(root, "var/lib/pacman"),
                  "--noconfirm"]
        os.makedirs(os.path.join(root, "var/lib/pacman"))
        run = lambda *step: subprocess.run([*pacman, *step], capture_output=True, text=True)
        done = run("-Udd", made)
        expect_equal(done.returncode, 0, f"pacman -U {name}: {done.stderr.strip()}")
        done = run("-Qkk", "tailtrim")
        expect("0 altered files" in done.stdout and done.returncode == 0, f"pacman -Qkk tailtrim: {done.stdout}{done.stderr}")
        print("     pacman -Qi tailtrim:\n" + "\n".join("       " + line for line in run("-Qi", "tailtrim").stdout.splitlines()))
        trimmed = subprocess.run([os.path.join(root, "usr/bin/tailtrim")], input=b"set STAMP=\r\n\x1a", capture_output=True)
        expect_equal((trimmed.returncode, trimmed.stdout), (0, b"set STAMP="), "the installed tailtrim")
        for page in PAGES:
            with open(os.path.join(root, "usr/share/man/man1", page + ".gz"), "rb") as installed:
                expect_equal(gzip.decompress(installed.read()), open(os.path.join(ROOT, "build", "host", "man", page), "rb").read(),
                             f"the installed {page}")
        expect_equal(open(os.path.join(root, "usr/share/licenses/tailtrim/LICENSE"), "rb").read(),
                     open(os.path.join(ROOT, "LICENSE"), "rb").read(), "the installed license")
        expect_equal(files_in_root(root), ["pacman.conf", "usr/bin/datestamp", "usr/bin/tailtrim",
                                           "usr/share/licenses/tailtrim/LICENSE", "usr/share/man/man1/datestamp.1.gz",
                                           "usr/share/man/man1/tailtrim.1.gz"], "files the Arch package installs")
        done = run("-R", "tailtrim")
        expect_equal(done.returncode, 0, f"pacman -R tailtrim: {done.stderr.strip()}")
        expect_equal(files_in_root(root), ["pacman.conf"], "left in the root after pacman -R tailtrim")


def files_in_root(root):
    """The files of a pacman root but its database's."""
    return sorted(os.path.relpath(os.path.join(folder, entry), root) for folder, _, files in os.walk(root)
                  for entry in files if not folder.startswith(os.path.join(root, "var")))


def packages_made():
    return sorted(os.path.relpath(os.path.join(folder, name), PACKAGES)
                  for folder, _, files in os.walk(PACKAGES) for name in files if name.endswith(LISTED))


@check
def checksums_cover_every_package():
    listed = sorted(line.split()[1] for line in open(package("SHA256SUMS")).read().splitlines())
    made = packages_made()
    expect_equal(listed, made, "packages in SHA256SUMS")
    verified = subprocess.run(["sha256sum", "-c", "SHA256SUMS"], cwd=PACKAGES, capture_output=True, text=True)
    expect_equal(verified.returncode, 0, f"sha256sum -c SHA256SUMS: {verified.stdout}{verified.stderr}")


@check
def source_release_builds_and_installs_without_git():
    # The tracked tree alone, under one folder; unpacked where there is no git, it builds the
    # host preset, and the programs alone where neither GoogleTest nor Python is found, and
    # installs them stripped.
    name = f"tailtrim-{VERSION}"
    tracked = subprocess.run(["git", "-C", ROOT, "ls-files"], capture_output=True, text=True, check=True).stdout.split()
    with tarfile.open(package(name + ".tar.gz")) as tarball, tempfile.TemporaryDirectory() as work:
        files = sorted(member.name for member in tarball.getmembers() if member.isfile())
        expect_equal(files, sorted(f"{name}/{path}" for path in tracked), "files in the source release")
        tarball.extractall(work)
        tree = os.path.join(work, name)
        expect(not os.path.exists(os.path.join(tree, ".git")), "a .git in the source release")
        env = {**os.environ, "GIT_CEILING_DIRECTORIES": work}
        run = lambda *command: subprocess.run(command, cwd=tree, capture_output=True, text=True, env=env)
        for command in (["cmake", "--preset", "host"], ["cmake", "--build", "--preset", "host", "-j", str(os.cpu_count())],
                        ["cmake", "--preset", "release", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                         "-DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON"],
                        ["cmake", "--build", "--preset", "release"],
                        ["cmake", "--install", "build/release", "--prefix", os.path.join(work, "usr"), "--strip"]):
            done = run(*command)
            expect_equal(done.returncode, 0, f"{' '.join(command)}: {done.stdout[-800:]}{done.stderr[-800:]}")
        installed = os.path.join(work, "usr", "bin", "tailtrim")
        trimmed = subprocess.run([installed], input=b"set STAMP=\r\n\x1a", capture_output=True)
        expect_equal((trimmed.returncode, trimmed.stdout), (0, b"set STAMP="), "the installed tailtrim")
        described = subprocess.run(["file", "-b", installed], capture_output=True, text=True).stdout
        expect("not stripped" not in described, f"the installed tailtrim: {described.strip()}")


def built_artifacts(tree):
    """Every program and package of a built tree, by its path in the tree."""
    found = {}
    for folder in ("build/packages", "build/host", "build/linux-arm64", "build/linux-armhf", "build/linux-i386",
                   "build/linux-ppc64el", "build/linux-s390x",
                   "build/linux-musl-x86_64", "build/linux-musl-arm64", "build/linux-musl-armhf",
                   "build/linux-musl-i386", "build/linux-musl-ppc64el", "build/linux-musl-s390x",
                   "build/linux-musl-riscv64", "build/macos-arm64", "build/macos-x86_64", "build/windows",
                   "build/windows-i686", "build/windows-arm64",
                   "build/dos"):
        # The packages' folders below too (the manifests'), the builds' top level alone.
        below = "**" if folder == "build/packages" else "*"
        for path in glob.glob(os.path.join(tree, folder, below), recursive=True, include_hidden=True):
            name = os.path.basename(path)
            if os.path.isdir(path):
                continue
            if folder == "build/packages" or name in ("tailtrim", "datestamp") or name.endswith((".exe", ".COM")):
                with open(path, "rb") as f:
                    found[os.path.relpath(path, tree)] = hashlib.sha256(f.read()).hexdigest()
    return found


@check
def two_builds_are_identical():
    # Two clean clones of the last commit, in folders of different names and depths, built
    # one after the other: every program and package must come out bit for bit the same.
    # Without a signing key or certificate, which makes every package all the same, unsigned,
    # and says so.
    unsigned = {name: value for name, value in os.environ.items()
                if name != "PACKAGE_SIGNING_KEY" and not name.startswith("PACKAGE_AUTHENTICODE_")}
    with tempfile.TemporaryDirectory() as work:
        trees = [os.path.join(work, "a"), os.path.join(work, "second", "clone-b")]
        for tree in trees:
            subprocess.run(["git", "clone", "-q", "--no-hardlinks", ROOT, tree], check=True)
            done = subprocess.run([os.path.join(tree, "scripts", "package")], capture_output=True, text=True, env=unsigned)
            expect_equal(done.returncode, 0, f"scripts/package in {tree}: {done.stderr[-2000:]}")
            expect("PACKAGE_SIGNING_KEY is not set: the packages are unsigned" in done.stderr
                   and "PACKAGE_AUTHENTICODE_CERT is not set: the Windows programs are unsigned" in done.stderr,
                   f"scripts/package without a key: {done.stderr[-2000:]}")
            time.sleep(1)
        first, second = (built_artifacts(tree) for tree in trees)
        expect(len(first) >= 50, f"artifacts found: {sorted(first)}")
        differ = sorted(name for name in first if first[name] != second.get(name))
        expect_equal(differ, [], "artifacts that differ between the two builds")
        for tree in trees:
            leaked = subprocess.run(["grep", "-rl", "--", tree, *[os.path.join(tree, name) for name in first]],
                                    capture_output=True, text=True).stdout.split()
            expect_equal(leaked, [], "artifacts that hold their build path")
        print(f"     {len(first)} artifacts identical: " + ", ".join(sorted(first)))


# The signed release's checks, run after these; and the endings of what the release lists.
from signed_release import WORK, faulty, key, keyring, on_path, run, run_publish, signed, small, snapshot  # noqa: E402
from publish import LISTED  # noqa: E402  on the path that signed_release puts packaging/ on
from release_key import NOT_YET  # noqa: E402
from release import release_date  # noqa: E402

# The README's commands, run from its own text: each is its one ```sh block that holds a
# given command, with only `sudo` dropped and the places changed to this check's own.
README = open(os.path.join(ROOT, "README.md")).read()
BLOCKS = re.findall(r"^```sh\n(.*?)^```$", README, re.MULTILINE | re.DOTALL)
# Where the README names the release key, and where a signed release's tests put their own.
NAMED_KEY = re.search(r"^The release key's fingerprint is `([^`]*)`", README, re.MULTILINE).group(1)


def readme_block(command, **changes):
    found = [block for block in BLOCKS if command in block]
    expect_equal(len(found), 1, f"README blocks with {command!r}")
    text = found[0].replace("sudo ", "")
    for old, new in changes.items():
        text = text.replace(old, new)
    return text


def sh(script, cwd, pasted=False):
    """The script run as a shell script (stopping at the first failure), or as if pasted into
    a shell, going on after one; gpg with a home of its own."""
    with tempfile.TemporaryDirectory() as home:
        return subprocess.run(["sh", "-c" if pasted else "-ec", script], cwd=cwd, capture_output=True, text=True,
                              timeout=300, stdin=subprocess.DEVNULL, env={**os.environ, "GNUPGHOME": home})


@check
def readme_checks_the_key_and_the_files_and_stops_at_a_bad_signature():
    folder = signed()
    _, fingerprint = key("release")
    shown = sh(readme_block("gpg --show-keys tailtrim-archive-keyring.asc"), folder)
    expect(shown.returncode == 0 and fingerprint in shown.stdout.split(), f"gpg --show-keys: {shown.stdout}{shown.stderr}")
    checking = readme_block("sha256sum -c")
    done = sh(checking, folder)
    expect_equal(done.returncode, 0, f"the README's check of the release: {done.stdout}{done.stderr}")
    with tempfile.TemporaryDirectory() as changed:
        for name in ("SHA256SUMS", "SHA256SUMS.asc", "tailtrim-archive-keyring.gpg", f"tailtrim-{VERSION}.tar.gz"):
            shutil.copy(os.path.join(folder, name), changed)
        with open(os.path.join(changed, "SHA256SUMS"), "a") as f:
            f.write(f"{'0' * 64}  not-here\n")  # a line that sha256sum -c --ignore-missing passes over
        done = sh(checking, changed, pasted=True)
        expect(done.returncode != 0 and "BAD signature" in done.stderr and "OK" not in done.stdout,
               f"the README's check of a changed SHA256SUMS: {done.returncode}, {done.stdout}{done.stderr}")


KEY_LINE = "The release key's fingerprint is `{}`."
SIGNER_LINE = "The Windows programs' Authenticode signer is `{}`."


def readme_naming(folder, *lines):
    """A README for PACKAGE_TEST_README, which the release takes in place of README.md."""
    path = os.path.join(folder, "README.md")
    with open(path, "w") as f:
        f.write("# tailtrim\n\n" + "\n\n".join(lines) + "\n")
    return path


@check
def publish_signs_with_the_key_the_readme_names_alone():
    # A throwaway key is none the README names: without PACKAGE_TEST_RELEASE=1, nothing is
    # signed; a README that names it, in groups of four as `gpg --fingerprint` shows it, lets it.
    home, fingerprint = key("release")
    with tempfile.TemporaryDirectory() as folder, tempfile.TemporaryDirectory() as given:
        shutil.copy(package(f"tailtrim_{VERSION}_amd64.deb"), folder)
        env = {**{name: value for name, value in os.environ.items() if not name.startswith("PACKAGE_TEST_")},
               "GNUPGHOME": home, "PACKAGE_SIGNING_KEY": fingerprint}
        publish = [sys.executable, os.path.join(ROOT, "packaging", "publish.py"), folder,
                   "https://tailtrim.invalid/releases/test", "https://tailtrim.invalid/repository-test"]
        done = subprocess.run(publish, capture_output=True, text=True, timeout=300, env=env)
        expect(done.returncode == 1 and done.stderr.count("\n") == 1 and "not the release's key" in done.stderr
               and NAMED_KEY.replace(" ", "") in done.stderr, f"publish.py with another key: {done.returncode}, {done.stderr!r}")
        expect_equal(sorted(os.listdir(folder)), [f"tailtrim_{VERSION}_amd64.deb"], "made by a refused publish.py")
        grouped = " ".join(fingerprint[at:at + 4] for at in range(0, 40, 4))
        env["PACKAGE_TEST_README"] = readme_naming(given, KEY_LINE.format(grouped), SIGNER_LINE.format(NOT_YET))
        done = subprocess.run(publish, capture_output=True, text=True, timeout=300, env=env)
        expect_equal((done.returncode, done.stderr), (0, ""), "publish.py with the key the README names")
        expect("SHA256SUMS.asc" in os.listdir(folder), f"publish.py with the key the README names: {os.listdir(folder)}")


@check
def a_release_is_signed_by_the_key_and_signer_the_readme_names():
    named, other, signer = "0123456789ABCDEF" * 2 + "01234567", "F" * 40, "The tailtrim authors"
    grouped = " ".join(named[at:at + 4] for at in range(0, 40, 4))
    both = [KEY_LINE.format(named), SIGNER_LINE.format(signer)]
    refused_key, refused_signer = "is not the release's key", "is not the release's signer"
    cases = [  # (what, the README's lines, the key, the certificate's name, PACKAGE_TEST_RELEASE, refused with)
        ("the key and the signer named", both, named, signer, None, None),
        ("the key in groups of four", [KEY_LINE.format(grouped), both[1]], named, signer, None, None),
        ("the key named in lower case", [KEY_LINE.format(named.lower()), both[1]], named, signer, None, None),
        ("no Authenticode signer", both, named, "", None, None),
        ("another key", both, other, signer, None, refused_key),
        ("another key, PACKAGE_TEST_RELEASE=0", both, other, signer, "0", refused_key),
        ("another key in a test release", both, other, signer, "1", None),
        ("another signer", both, named, "Someone Else", None, refused_signer),
        ("another signer, PACKAGE_TEST_RELEASE=0", both, named, "Someone Else", "0", refused_signer),
        ("another signer in a test release", both, named, "Someone Else", "1", None),
        ("a signer whose name holds the named one", both, named, signer + " Ltd", None, refused_signer),
        ("two lines naming the key", both + [KEY_LINE.format(named)], named, signer, None, "in one line, not in 2"),
        ("two lines naming the signer", both + [SIGNER_LINE.format(signer)], named, signer, None, "in one line, not in 2"),
        ("no line naming the key", both[1:], named, signer, None, "in one line, not in 0"),
        ("NONE-YET", [KEY_LINE.format(NOT_YET), SIGNER_LINE.format(NOT_YET)], named, signer, None, refused_key),
    ]
    check_named = ("import sys; sys.path.insert(0, sys.argv[1]); import release_key as r;"
                   " r.expect_release_key(sys.argv[2]); r.expect_authenticode_signer(sys.argv[3])")
    with tempfile.TemporaryDirectory() as given:
        for what, lines, fingerprint, name, test, refused in cases:
            env = {**{variable: value for variable, value in os.environ.items() if not variable.startswith("PACKAGE_TEST_")},
                   "PACKAGE_TEST_README": readme_naming(given, *lines), **({"PACKAGE_TEST_RELEASE": test} if test else {})}
            done = subprocess.run([sys.executable, "-c", check_named, os.path.join(ROOT, "packaging"), fingerprint, name],
                                  capture_output=True, text=True, timeout=60, env=env)
            if refused:
                expect(done.returncode == 1 and done.stderr.count("\n") == 1 and refused in done.stderr,
                       f"{what}: {done.returncode}, {done.stderr!r}")
            else:
                expect_equal((done.returncode, done.stderr), (0, ""), what)
        # A release itself, signed, whose README still names another version's files.
        files = both + ["`sudo apt-get install ./tailtrim_1.0.0_amd64.deb`, `tailtrim-1.0.0-dos.zip`"]
        for version, test, refused in (("1.0.0", None, False), ("1.0.1", None, True), ("1.0.1", "1", False)):
            env = {**{variable: value for variable, value in os.environ.items() if not variable.startswith("PACKAGE_TEST_")},
                   "PACKAGE_TEST_README": readme_naming(given, *files), **({"PACKAGE_TEST_RELEASE": test} if test else {})}
            done = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[1]); import release_key;"
                                   " release_key.expect_readme_names(sys.argv[2])", os.path.join(ROOT, "packaging"), version],
                                  capture_output=True, text=True, timeout=60, env=env)
            expect_equal((done.returncode, done.stderr.count("\n"), "names the files of 1.0.0, not of 1.0.1" in done.stderr),
                         (1, 1, True) if refused else (0, 0, False), f"README naming 1.0.0's files, for {version}, test {test}")


# A second release, made in a clone from project(VERSION) and a NEWS.md entry alone: the builds
# whose packages carry the version and the date, a .deb, a static tarball and its RPM, the DOS
# and a Windows zip, signed as a test release.
SECOND_PRESETS = ["host", "linux-musl-x86_64", "dos", "windows"]
SECOND_DAY = "2027-01-15"


def second_version():
    major, minor, patch = VERSION.split(".")
    return f"{major}.{minor}.{int(patch) + 1}"


def in_clone(tree, *command, **settings):
    return subprocess.run(command, cwd=tree, capture_output=True, text=True, timeout=900, stdin=subprocess.DEVNULL,
                          env={**{name: value for name, value in os.environ.items() if not name.startswith("PACKAGE_")},
                               **settings})


@check
def a_second_version_is_its_project_version_and_news_entry_alone():
    new, day = second_version(), SECOND_DAY
    home, fingerprint = key("release")
    with tempfile.TemporaryDirectory(prefix="second-version-") as work:
        tree = os.path.join(work, "tree")
        expect_equal(in_clone(work, "git", "clone", "-q", "--no-hardlinks", ROOT, tree).returncode, 0, "git clone")
        build_file = os.path.join(tree, "CMakeLists.txt")
        text = open(build_file).read()
        open(build_file, "w").write(text.replace(f"project(tailtrim_datestamp VERSION {VERSION} ",
                                                 f"project(tailtrim_datestamp VERSION {new} "))
        # Without its NEWS entry, the version is refused in one line before any build.
        done = in_clone(tree, sys.executable, "packaging/release.py")
        expect(done.returncode == 1 and done.stderr.count("\n") == 1 and f"NEWS.md has no entry for {new}" in done.stderr,
               f"packaging/release.py without a NEWS entry: {done.returncode}, {done.stderr!r}")
        news = os.path.join(tree, "NEWS.md")
        text = open(news).read()
        open(news, "w").write(text.replace("\n## ", f"\n## {new} ({day})\n\nA second release: the filter's news.\n\n## ", 1))
        for preset in SECOND_PRESETS:
            for step in (["cmake", "--preset", preset, "-DBUILD_TESTING=OFF"], ["cmake", "--build", "--preset", preset, "-j", "4"]):
                done = in_clone(tree, *step)
                expect_equal(done.returncode, 0, f"{' '.join(step)}: {done.stderr[-500:]}")
        done = in_clone(tree, sys.executable, "packaging/make_packages.py", *[f"build/{preset}" for preset in SECOND_PRESETS],
                        GNUPGHOME=home, PACKAGE_SIGNING_KEY=fingerprint, PACKAGE_TEST_RELEASE="1")
        expect_equal(done.returncode, 0, f"make_packages.py of {new}: {done.stderr[-500:]}")
        expect_equal(done.stdout.splitlines()[-3:], [f"release: tailtrim {new} of {day}, a test release (PACKAGE_TEST_RELEASE=1)",
                                                     f"signed: by the key {fingerprint}",
                                                     "Authenticode: the Windows programs unsigned"], "the signed run's last lines")
        expect_second_release(os.path.join(tree, "build", "packages"), new, day, work)


def expect_second_release(made, new, day, work):
    """The packages of `new` carry its version and its NEWS date, and the first release's entry after it."""
    listed = {os.path.relpath(os.path.join(top, name), made) for top, _, names in os.walk(made) for name in names}
    want = {f"tailtrim_{new}_amd64.deb", f"tailtrim-{new}-1.x86_64.rpm", f"tailtrim-{new}-linux-x86_64.tar.gz",
            f"tailtrim-{new}-dos.zip", f"tailtrim-{new}-windows-x86_64.zip", f"tailtrim-{new}.tar.gz",
            f"tailtrim-{new}-1.src.rpm", f"tailtrim-{new}.cdx.json",
            f"winget/manifests/t/Tailtrim/Tailtrim/{new}/Tailtrim.Tailtrim.installer.yaml"}
    expect_equal(sorted(want - listed), [], f"files of {new} not made")
    expect_equal(sorted(name for name in listed if VERSION in name), [], f"files named for {VERSION} in {new}'s release")
    heading = {page: f'.TH {page.upper()} 1 {day} "{page} {new}" "User Commands"' for page in ("tailtrim", "datestamp")}
    debian_day = time.strftime("%a, %d %b %Y 12:00:00 +0000", time.strptime(day, "%Y-%m-%d"))
    rpm_day = time.strftime("%a %b %d %Y", time.strptime(day, "%Y-%m-%d"))
    first_day = time.strftime("%a %b %d %Y", time.strptime(release_date(VERSION), "%Y-%m-%d"))
    unpacked = os.path.join(work, "deb")
    subprocess.run(["dpkg-deb", "-x", os.path.join(made, f"tailtrim_{new}_amd64.deb"), unpacked], check=True)
    with tarfile.open(os.path.join(made, f"tailtrim-{new}-linux-x86_64.tar.gz")) as tarball:
        tarball.extractall(os.path.join(work, "tarball"))
    for program in (os.path.join(unpacked, "usr/bin/tailtrim"), os.path.join(work, "tarball", f"tailtrim-{new}-linux-x86_64", "bin", "tailtrim")):
        shown = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=60)
        expect_equal(shown.stdout.splitlines()[:1], [f"tailtrim {new}"], f"{os.path.relpath(program, work)} --version")
    for page, line in heading.items():
        with gzip.open(os.path.join(unpacked, f"usr/share/man/man1/{page}.1.gz"), "rt") as f:
            expect_equal(f.readline().rstrip("\n"), line, f"the .deb's {page}.1")
        with open(os.path.join(work, "tarball", f"tailtrim-{new}-linux-x86_64", "share/man/man1", f"{page}.1")) as f:
            expect_equal(f.readline().rstrip("\n"), line, f"the tarball's {page}.1")
    with gzip.open(os.path.join(unpacked, "usr/share/doc/tailtrim/changelog.gz"), "rt") as f:
        changelog = f.read()
    entries = re.findall(r"^tailtrim \((\S+)\) .*$|^ -- .*  (.*)$", changelog, re.MULTILINE)
    expect_equal([part for entry in entries for part in entry if part],
                 [new, debian_day, VERSION, time.strftime("%a, %d %b %Y 12:00:00 +0000", time.strptime(release_date(VERSION), "%Y-%m-%d"))],
                 "the .deb's changelog: its entries and dates")
    rpm_entries = [line for line in rpm_query(os.path.join(made, f"tailtrim-{new}-1.x86_64.rpm"), "--changelog").splitlines()
                   if line.startswith("* ")]
    expect_equal([line.split(" ", 5)[1:5] + [line.rsplit(" ", 1)[-1]] for line in rpm_entries],
                 [rpm_day.split() + [f"{new}-1"], first_day.split() + [f"{VERSION}-1"]], "the RPM's changelog")
    with tarfile.open(os.path.join(made, f"tailtrim-{new}.tar.gz")) as source:
        spec_file = source.extractfile(f"tailtrim-{new}/packaging/tailtrim.spec").read().decode()
    expect_equal(re.findall(r"^Version:\s*(.*)$", spec_file, re.MULTILINE), [new], "the spec file's Version")
    expect_equal(re.findall(r"^\* (.*\d{4}) .* - (\S+)$", spec_file, re.MULTILINE), [(rpm_day, f"{new}-1"), (first_day, f"{VERSION}-1")],
                 "the spec file's %changelog")
    installer = open(os.path.join(made, f"winget/manifests/t/Tailtrim/Tailtrim/{new}/Tailtrim.Tailtrim.installer.yaml")).read()
    expect_equal(re.findall(r"^(PackageVersion|ReleaseDate): \"(.*)\"$", installer, re.MULTILINE),
                 [("PackageVersion", new), ("ReleaseDate", day)], "winget's version and ReleaseDate")
    with zipfile.ZipFile(os.path.join(made, f"tailtrim-{new}-dos.zip")) as archive:
        lsm = archive.read("APPINFO/TAILTRIM.LSM").decode("ascii")
        programs = [archive.read(f"BIN/{name}") for name in ("TAILTRIM.COM", "DATESTAM.COM")]
    with zipfile.ZipFile(os.path.join(made, f"tailtrim-{new}-windows-x86_64.zip")) as archive:
        programs += [archive.read(name) for name in ("tailtrim.exe", "datestamp.exe")]
    expect_equal(re.findall(r"^(Version|Entered-date):\s*(\S+)", lsm, re.MULTILINE), [("Version", new), ("Entered-date", day)],
                 "the LSM's version and date")
    expect_equal([f" {new}".encode() in program for program in programs], [True] * 4, f"{new} in the DOS and Windows programs")


@check
def rpm_repository_is_looked_at_within_a_day():
    # dnf keeps a repository's index 48 hours unless told: a new release would wait that long.
    repo = open(os.path.join(signed(), "rpm", "tailtrim.repo")).read()
    expire = re.findall(r"^metadata_expire=(\d+)([smhd]?)$", repo, re.MULTILINE)
    seconds = [int(value) * {"": 1, "s": 1, "m": 60, "h": 3600, "d": 86400}[unit] for value, unit in expire]
    expect(len(seconds) == 1 and 0 < seconds[0] <= 86400, f"tailtrim.repo's metadata_expire: {expire}")


@check
def readme_dos_example_runs_in_dosbox_with_the_package_unzipped_as_it_says():
    # The README's unzip line, its batch file saved where it says, and its DOSBox line, which
    # must find the programs in BIN\ and return by itself once the batch file is done.
    if shutil.which("dosbox") is None:
        raise Skipped("dosbox is not there (Debian package dosbox; scripts/deps dos installs it)")
    batch = re.findall(r"^```bat\n(.*?)^```$", README, re.MULTILINE | re.DOTALL)
    batch = [block for block in batch if "TAILTRIM < S.TMP" in block]
    expect_equal(len(batch), 1, "README bat blocks with TAILTRIM < S.TMP")
    unzip = re.findall(rf"`(unzip tailtrim-{re.escape(VERSION)}-dos\.zip -d (\w+))`", README)
    saved = re.findall(r"the batch file saved as `(\w+)/(\w+\.BAT)`", README)
    expect(len(unzip) == 1 and saved == [(unzip[0][1], "STAMP.BAT")], f"the README's unzip line and batch file: {unzip}, {saved}")
    line = shlex.split(readme_block("dosbox -c"))
    with tempfile.TemporaryDirectory() as work:
        shutil.copy(package(f"tailtrim-{VERSION}-dos.zip"), work)
        done = sh(unzip[0][0], work)
        expect_equal(done.returncode, 0, f"{unzip[0][0]}: {done.stderr}")
        with open(os.path.join(work, *saved[0]), "wb") as f:
            f.write(batch[0].replace("\n", "\r\n").encode())
        with open(os.path.join(work, "dosbox.conf"), "w") as f:
            f.write(DOSBOX_CONFIG)
        command = ["faketime", "1999-12-31 12:00:00", line[0], "-conf", "dosbox.conf", "-noconsole", *line[1:]]
        done = subprocess.run(["timeout", "-k", "5", "120", *command], cwd=work, capture_output=True,
                              env={**os.environ, "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                                   "FAKETIME_DONT_FAKE_MONOTONIC": "1"}, preexec_fn=bounded(64 << 20))
        expect_equal(done.returncode, 0, f"the README's DOSBox line: it did not return ({done.stderr[-300:]!r})")
        written = os.path.join(work, saved[0][0], "S.BAT")
        expect(os.path.exists(written), "S.BAT was not written: the batch file did not get that far")
        expect_equal(open(written, "rb").read(), b"set STAMP=991231", "S.BAT, as the README's batch file wrote it")


@check
def readme_tarball_line_leaves_the_folders_of_usr_local_as_they_are():
    if os.geteuid() != 0:
        raise Skipped("the folders' owner is set by chown, as root")
    name = f"tailtrim-{VERSION}-linux-x86_64.tar.gz"
    with tempfile.TemporaryDirectory() as root:
        local = os.path.join(root, "usr", "local")
        folders = {os.path.join(local, name): mode for name, mode in (("", 0o2775), ("bin", 0o2775),
                                                                     ("share", 0o2775), ("share/man", 0o755))}
        for folder, mode in folders.items():
            os.makedirs(folder, exist_ok=True)
            os.chown(folder, 0, 50)  # staff
            os.chmod(folder, mode)
        before = {folder: (os.stat(folder).st_mode, os.stat(folder).st_uid, os.stat(folder).st_gid) for folder in folders}
        shutil.copy(package(name), root)
        done = sh(readme_block(f"tar xzf {name}", **{"/usr/local": local}), root)
        expect_equal((done.returncode, done.stderr), (0, ""), "the README's tarball line")
        after = {folder: (os.stat(folder).st_mode, os.stat(folder).st_uid, os.stat(folder).st_gid) for folder in folders}
        expect_equal(after, before, "the folders' mode and owner after the README's tarball line")
        expect(os.access(os.path.join(local, "bin", "tailtrim"), os.X_OK), "no tailtrim in bin/")


@check
def readme_arch_steps_install_the_signed_package():
    # In a pacman root whose keyring is set up as on Arch, with Arch's default signature levels:
    # the package is refused before the key is signed locally, installed after.
    if os.geteuid() != 0:
        raise Skipped("pacman -U needs root")
    folder = signed()
    _, fingerprint = key("release")
    name = f"tailtrim-{VERSION}-1-x86_64.pkg.tar.zst"
    if not os.path.exists(os.path.join(PACKAGES, name)):
        raise Skipped(f"no {name} was made")
    with tempfile.TemporaryDirectory(prefix="pacman-root-") as root:
        keys, config = os.path.join(root, "etc", "pacman.d", "gnupg"), os.path.join(root, "pacman.conf")
        os.makedirs(os.path.join(root, "var", "lib", "pacman"))
        with open(config, "w") as f:
            f.write(f"[options]\nArchitecture = auto\nGPGDir = {keys}\n"
                    "SigLevel = Required DatabaseOptional\nLocalFileSigLevel = Optional\n")
        pacman = f"pacman -r {root} --config {config} --dbpath {root}/var/lib/pacman --noconfirm -dd"
        steps = readme_block("pacman-key --add", **{"pacman-key": f"pacman-key --config {config} --gpgdir {keys}",
                                                     "pacman -U": f"{pacman} -U", NAMED_KEY: fingerprint})
        expect(f"--lsign-key {fingerprint}" in steps, f"the README's Arch steps sign another key: {steps}")
        init = sh(f"pacman-key --config {config} --gpgdir {keys} --init", folder)
        expect_equal(init.returncode, 0, f"pacman-key --init: {init.stderr}")
        unsigned = sh("\n".join(line for line in steps.splitlines() if "--lsign-key" not in line), folder)
        expect(unsigned.returncode != 0 and not os.path.exists(os.path.join(root, "usr", "bin", "tailtrim")),
               f"pacman -U with the key not signed locally: {unsigned.stdout}{unsigned.stderr}")
        done = sh(steps, folder)
        expect_equal(done.returncode, 0, f"the README's Arch steps: {done.stdout}{done.stderr}")
        trimmed = subprocess.run([os.path.join(root, "usr/bin/tailtrim")], input=b"abc\r\n", capture_output=True)
        expect_equal(trimmed.stdout, b"abc", "tailtrim installed by the README's Arch steps")
        sh(f"gpgconf --homedir {keys} --kill gpg-agent", folder)


def failure_lines(log):
    """A build's lines that say what failed, on one line; its last lines where none does."""
    lines = [line.strip() for line in log.splitlines() if re.search(r"error|fail", line, re.IGNORECASE)
             and not line.lstrip().startswith(("+", "Start"))]
    return " | ".join(lines[-6:] or log.splitlines()[-6:])


FEDORA_MACROS = os.path.join(ROOT, "tests", "fedora-cmake.macros")
SOURCE_RPM = f"tailtrim-{VERSION}-1.src.rpm"


@check
def spec_builds_the_source_release_and_its_source_rpm_rebuilds():
    # As a distribution builds them: Fedora's macros and flags, the spec file's %check run, on the
    # source release (rpmbuild -ta) and on the source RPM (--rebuild); the tests' own
    # dependencies are not asked of Debian's rpm database (--nodeps).
    for how, what in (("-ta", f"tailtrim-{VERSION}.tar.gz"), ("--rebuild", SOURCE_RPM)):
        with tempfile.TemporaryDirectory() as work:
            done = subprocess.run(["rpmbuild", "--load", FEDORA_MACROS, "--nodeps", "--define", f"_topdir {work}",
                                   "--define", "_smp_mflags -j4", how, package(what)], capture_output=True, text=True,
                                  cwd=work, env={**os.environ, "HOME": work}, timeout=900, preexec_fn=bounded(1 << 30))
            log = done.stdout + done.stderr
            expect_equal(done.returncode, 0, f"rpmbuild {how} {what}: {failure_lines(log)}")
            expect(re.search(r"^100% tests passed, 0 tests failed out of \d+", log, re.MULTILINE), f"rpmbuild {how}: %check")
            expect("redefined" not in log, f"rpmbuild {how}: a redefinition: {re.findall(r'.*redefined.*', log)[:2]}")
            built = glob.glob(os.path.join(work, "RPMS", "*", "tailtrim-*.rpm"))
            expect_equal(len(built), 1, f"rpmbuild {how}: binary RPMs")
            # Fedora's rpm compresses the pages and names the license's folder tailtrim; Debian's
            # leaves them and names it tailtrim-VERSION.
            files = [re.sub(r"\.gz$", "", path.replace(f"licenses/tailtrim-{VERSION}/", "licenses/tailtrim/"))
                     for path in rpm_query(built[0], "-l").splitlines() if not path.startswith("/usr/lib/.build-id")]
            expect_equal([path for path in files if os.path.basename(path) in ("tailtrim", "datestamp", "LICENSE")
                          or path.endswith(".1")],
                         ["/usr/bin/datestamp", "/usr/bin/tailtrim", "/usr/share/licenses/tailtrim/LICENSE",
                          "/usr/share/man/man1/datestamp.1", "/usr/share/man/man1/tailtrim.1"], f"rpmbuild {how}: files")
            expect(not any("/share/doc/" in path for path in files), f"rpmbuild {how}: a second license: {files}")
            expect_equal(rpm_query(built[0], "--qf", "%{SOURCERPM}"), SOURCE_RPM, f"rpmbuild {how}: the source RPM named")


@check
def source_rpm_is_the_one_the_rpms_name():
    source = package(SOURCE_RPM)
    tags = ["NAME", "VERSION", "RELEASE", "LICENSE", "URL", "SUMMARY", "DESCRIPTION"]
    fields = lambda rpm: [rpm_query(rpm, "--qf", f"%{{{tag}}}") for tag in tags]
    listed = rpm_query(source, "-l").split()
    expect_equal(listed, [f"tailtrim-{VERSION}.tar.gz", "tailtrim.spec"], f"files in {SOURCE_RPM}")
    for rpm, _, _ in rpms():
        expect_equal(rpm_query(rpm, "--qf", "%{SOURCERPM}"), SOURCE_RPM, f"{os.path.basename(rpm)}: its source RPM")
        expect_equal(fields(source), fields(rpm), f"{SOURCE_RPM} against {os.path.basename(rpm)}: {', '.join(tags)}")


@check
def source_release_signature_checked_by_gpgv():
    name = f"tailtrim-{VERSION}.tar.gz"
    folder = signed()
    verified = run(["gpgv", "--keyring", keyring(), name + ".asc", name], cwd=folder)
    expect_equal(verified.returncode, 0, f"gpgv {name}.asc: {verified.stderr}")
    other = signed("other-key", signer="other")
    refused = run(["gpgv", "--keyring", keyring(), os.path.join(other, name + ".asc"), os.path.join(folder, name)])
    expect(refused.returncode != 0, f"gpgv of another key's {name}.asc with the release's keyring: {refused.stderr}")
    print(f"     gpgv {name}.asc of another key: {refused.stderr.strip().splitlines()[-1]}")


def debian_musl_version():
    """The upstream version of Debian's musl-dev, the host machine's."""
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    listed = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", f"musl-dev:{architecture}"], capture_output=True,
                            text=True).stdout
    expect(re.fullmatch(r"\d+\.\d+\.\d+-\S+", listed), f"musl-dev:{architecture}'s version: {listed!r}")
    return listed.rsplit("-", 1)[0]


# The toolchain that each program package's bill of materials names, by a pattern of its name:
# the tools' names, and a word of each one's own string.
BUILT_WITH = (
    (r"\.src\.rpm$|tailtrim-[\d.]+\.tar\.gz$", set()),
    (r"_\w+\.deb$|\.pkg\.tar\.zst$", {("GCC", "Debian")}),
    (r"-linux-riscv64\.tar\.gz$|\.riscv64\.rpm$", {("clang", "zig"), ("LLD", "LLD")}),
    # Debian's GCC, and the GCC that built Debian's musl, which the programs carry.
    (r"-linux-\w+\.tar\.gz$|\.\w+\.rpm$", {("GCC", "Debian 12."), ("GCC", "Debian 11.")}),
    (r"-macos-\w+\.tar\.gz$", {("clang", "zig")}),
    (r"-windows-(x86_64|i686)\.zip$", {("MinGW-w64 GCC", "mingw32-g++"), ("GNU ld", "GNU ld")}),
    (r"-windows-arm64\.zip$", {("clang", "Debian clang"), ("LLD", "Debian LLD")}),
    (r"-dos\.zip$", {("GCC", "g++ (Debian"), ("GNU ld", "GNU ld")}),
)


def built_with(bom, component):
    """(tool name, its string) of each toolchain a package's component names."""
    tools = {tool["description"]: tool["name"] for tool in bom["metadata"]["tools"]["components"]}
    return {(tools[entry["value"]], entry["value"]) for entry in component.get("properties", [])
            if entry["name"] == "tailtrim:built-with"}


@check
def bill_of_materials_follows_the_schema_and_names_every_file():
    # Of the release as built, and of a signed one, whose RPMs' signatures change their hashes:
    # every file SHA256SUMS lists but itself and the repositories' copies, what each package's
    # programs carry (musl: Debian's, or on riscv64 the one Zig 0.11 builds; the macOS
    # programs' compiler_rt; nothing, the Windows and DOS ones) and each toolchain that built them.
    musl = {machine: debian_musl_version() for machine, _ in TARBALL_MACHINES}
    musl["riscv64"] = "1.2.4"
    # The release as made again by publish.py, with the package managers' manifests.
    made = os.path.join(WORK, "as-made")
    shutil.copytree(PACKAGES, made)
    done = run_publish(made)
    expect_equal(done.returncode, 0, f"publish.py over a copy of {PACKAGES}: {done.stderr}")
    for folder in (made, signed()):
        with open(os.path.join(folder, f"tailtrim-{VERSION}.cdx.json")) as f:
            bom = json.load(f)
        expect_valid(bom, "bom-1.6.SNAPSHOT.schema.json", "the bill of materials",
                     ["spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json"])
        listed = sorted(line.split("  ", 1)[1] for line in open(os.path.join(folder, "SHA256SUMS")).read().splitlines())
        named = {component["name"]: component for component in bom["components"]}
        expect_equal(sorted(named), [name for name in listed if not name.startswith(("apt/", "rpm/"))
                                     and name != f"tailtrim-{VERSION}.cdx.json"], f"files in the bill of materials of {folder}")
        for name, component in named.items():
            with open(os.path.join(folder, name), "rb") as f:
                expect_equal(component["hashes"], [{"alg": "SHA-256", "content": hashlib.sha256(f.read()).hexdigest()}],
                             f"{name}'s hash in the bill of materials")
            machine = re.search(r"-linux-(\w+)\.tar\.gz$|-1\.(\w+)\.rpm$", name)
            carried = [(part["name"], part["version"]) for part in component.get("components", [])]
            says = [entry["value"] for entry in component.get("properties", []) if entry["name"] == "tailtrim:carries"]
            if machine and "src" not in machine.groups():
                machine = machine[1] or {"armv7hl": "armhf"}.get(machine[2], machine[2])
                expect_equal(carried, [("musl", musl[machine])], f"what {name} carries")
            elif "-macos-" in name:
                expect_equal(carried, [("compiler_rt", "0.11.0")], f"what {name} carries")
            else:
                expect_equal(carried, [], f"what {name} carries")
            expect_equal(bool(says), bool(re.search(r"-windows-|-dos\.zip$", name)), f"{name}: carries nothing, it says")
            want = next((tools for pattern, tools in BUILT_WITH if re.search(pattern, name)), set())
            found = built_with(bom, component)
            expect({tool for tool, _ in found} == {tool for tool, _ in want}
                   and all(any(word in text for tool, text in found if tool == wanted) for wanted, word in want)
                   and len(found) == len(want), f"{name}: built with {sorted(found)}, not {sorted(want)}")
        tools = {tool["name"] for tool in bom["metadata"]["tools"]["components"]}
        expect({"GCC", "MinGW-w64 GCC", "clang", "LLD", "GNU ld", "Zig"} <= tools, f"the tools: {sorted(tools)}")


# dpkg-query, as where two machines' musl-dev are of two versions.
TWO_MUSLS = "#!/bin/sh\nprintf '1.2.3 1.2.3-1\\n1.2.4 1.2.4-1\\n'\n"


def other_version(folder):
    shutil.copy(os.path.join(folder, f"tailtrim-{VERSION}.tar.gz"), os.path.join(folder, "tailtrim-9.9.9.tar.gz"))


def unrecorded(folder):
    shutil.copy(package(f"tailtrim-{VERSION}-windows-x86_64.zip"), os.path.join(folder, f"tailtrim-{VERSION}-windows-other.zip"))


# The folders the bill of materials cannot speak for: (what, made of the small release, the
# tools on PATH, what the one line says).
UNDESCRIBED = (
    ("no package", lambda folder: [os.remove(path) for path in glob.glob(os.path.join(folder, "*"))], None,
     "no package to make the bill of materials of"),
    ("packages of two versions", other_version, None, f"the packages are of {VERSION}, 9.9.9"),
    ("musl-dev of two versions", lambda folder: None, ("dpkg-query", TWO_MUSLS), "musl-dev is not of one version"),
    ("programs of no recorded build", unrecorded, None, f"no toolchain is known for the programs of tailtrim-{VERSION}-windows-other.zip"),
)


@check
def a_folder_the_bill_of_materials_cannot_speak_for_is_refused():
    for what, make, tool, said in UNDESCRIBED:
        folder = small("undescribed-" + what.replace(" ", "-"))
        make(folder)
        before = snapshot(folder)
        done = run_publish(folder, "release", environment=on_path(faulty(*tool)) if tool else {})
        expect(done.returncode == 1 and done.stderr.count("\n") == 1 and said in done.stderr,
               f"publish.py, {what}: {done.returncode}, {done.stderr!r}")
        expect(snapshot(folder) == before, f"{what}: the folder changed")
        print(f"     {what}: {done.stderr.strip()}")


# A Debian maintainer's debian/ over the source release, as such a maintainer writes it: it is
# theirs, never the release's. The copyright file is the .deb's own.
DEBIAN_CONTROL = """\
Source: tailtrim
Section: utils
Priority: optional
Maintainer: Ada Packager <ada@example.org>
Build-Depends: debhelper-compat (= 13), cmake, python3, libgtest-dev, libgmock-dev, faketime, strace
Standards-Version: 4.6.2
Homepage: https://tailtrim.invalid/
Rules-Requires-Root: no

Package: tailtrim
Architecture: any
Depends: ${shlibs:Depends}, ${misc:Depends}
Description: trim a stream's final line end; write the date as YYMMDD
 tailtrim copies standard input to standard output and drops the end-of-file
 marks and one CR LF that end it. datestamp writes today's date as YYMMDD.
"""
DEBIAN_RULES = """\
#!/usr/bin/make -f
export DEB_BUILD_MAINT_OPTIONS = hardening=+all

%:
\tdh $@ --buildsystem=cmake

override_dh_auto_configure:
\tdh_auto_configure -- -DTOOLS_INSTALL_LICENSE=OFF
"""
DEBIAN_CHANGELOG = """\
tailtrim ({version}-1) unstable; urgency=medium

  * Initial release. (Closes: #1234567)

 -- Ada Packager <ada@example.org>  Tue, 22 Dec 2026 12:00:00 +0000
"""


@check
def debian_maintainers_build_passes_and_lintian_tells_nothing_worse_than_information():
    # dpkg-buildpackage with dh's flags and every test of the build, with no network where
    # this runs as root (unshare -n); lintian on what it makes.
    if shutil.which("dh") is None:
        raise Skipped("debhelper is not there (scripts/deps packages installs it)")
    isolated = ["unshare", "-n"] if os.geteuid() == 0 and shutil.which("unshare") else []
    with tarfile.open(package(f"tailtrim-{VERSION}.tar.gz")) as tarball, tempfile.TemporaryDirectory() as work:
        tarball.extractall(work)
        tree = os.path.join(work, f"tailtrim-{VERSION}")
        files = {"control": DEBIAN_CONTROL, "rules": DEBIAN_RULES, "changelog": DEBIAN_CHANGELOG.format(version=VERSION),
                 "copyright": open(os.path.join(ROOT, "packaging", "copyright")).read(), "source/format": "3.0 (quilt)\n"}
        for name, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(tree, "debian", name)), exist_ok=True)
            with open(os.path.join(tree, "debian", name), "w") as f:
                f.write(text)
        os.chmod(os.path.join(tree, "debian", "rules"), 0o755)
        env = {**os.environ, "DEB_BUILD_OPTIONS": "parallel=4", "GIT_CEILING_DIRECTORIES": work}
        done = subprocess.run([*isolated, "dpkg-buildpackage", "-us", "-uc", "-b"], cwd=tree, capture_output=True,
                              text=True, env=env, timeout=900, preexec_fn=bounded(1 << 30))
        log = done.stdout + done.stderr
        expect_equal(done.returncode, 0, f"dpkg-buildpackage -us -uc -b: {failure_lines(log)}")
        passed = re.search(r"^100% tests passed, 0 tests failed out of (\d+)", log, re.MULTILINE)
        expect(passed, f"dpkg-buildpackage: the tests: {log[-800:]}")
        expect("redefined" not in log, f"dpkg-buildpackage: a redefinition: {re.findall(r'.*redefined.*', log)[:2]}")
        debs = glob.glob(os.path.join(work, "tailtrim_*.deb"))
        expect_equal(len(debs), 1, "the maintainer's .deb")
        expect(not any("/usr/share/doc/tailtrim/LICENSE" in line for line in deb_files(debs[0])), "a second license in the .deb")
        told = subprocess.run(["lintian", "--fail-on", "error,warning", *glob.glob(os.path.join(work, "*.changes"))],
                              capture_output=True, text=True, timeout=600)
        worse = [line for line in told.stdout.splitlines() if not line.startswith(("I:", "N:", "P:", "X:", "O:"))]
        expect_equal((told.returncode, worse), (0, []), "lintian of the maintainer's build")
        print(f"     {passed[1]} tests under dh; lintian: {'; '.join(told.stdout.split(chr(10))[:4]) or 'nothing'}")


import signed_windows_programs  # noqa: E402,F401  the Authenticode-signed Windows programs' checks

run_all()
