"""Makes the packages of built trees into build/packages/, and SHA256SUMS over them all.

Usage: make_packages.py BUILD_DIR...   (each with the package.json that CMake wrote)

Every package is reproducible: every time stamp is SOURCE_DATE_EPOCH (the last commit's
time, or a fixed date where there is no git), members are sorted, owners, groups and modes
fixed, and no build path goes in.
- posix: a .deb of a glibc build, made with dpkg-deb from a staged tree, or a .tar.gz of a
  static musl build and a binary RPM of the same files, made by rpmbuild from
  packaging/tailtrim.rpmbuild;
- windows: a zip of the programs, README.TXT and LICENSE.TXT;
- dos: a FreeDOS package, a zip with APPINFO/TAILTRIM.LSM, BIN/ and DOC/TAILTRIM/;
and the source release, tailtrim-VERSION.tar.gz: the tracked tree under tailtrim-VERSION/.
"""
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import time
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PACKAGES = os.path.join(ROOT, "build", "packages")
FALLBACK_EPOCH = 1797897600  # 2026-12-22, the first release's day
SUMMARY = "trim a stream's final line end; write the date as YYMMDD"
DESCRIPTION = """\
tailtrim copies standard input to standard output and drops, from the final
4096-byte block only, the end-of-file marks (0x1A) that end it and then one
CR LF. datestamp writes today's local date as six digits, YYMMDD, with no
line end. Together they build lines such as 'set STAMP=261222' for batch files."""
HOMEPAGE = "https://tailtrim.invalid/"


def source_date_epoch():
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    last = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    return int(last.stdout) if last.returncode == 0 and last.stdout.strip() else FALLBACK_EPOCH


EPOCH = source_date_epoch()


def read(*path):
    """A file's bytes: a path below the source tree, or an absolute one."""
    with open(os.path.join(ROOT, *path), "rb") as f:
        return f.read()


def dos_text(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def readme(info):
    text = read("packaging", f"README-{info['platform']}.txt").replace(b"@PROJECT_VERSION@", info["version"].encode())
    machine = {"windows-i686": "32-bit", "windows-arm64": "ARM64"}.get(info["system"], "64-bit")
    return dos_text(text.replace(b"@WINDOWS_MACHINE@", machine.encode()))


def gzip_n(data):
    """As `gzip -9n`: no name and no time stamp in the header."""
    return subprocess.run(["gzip", "-9n"], input=data, capture_output=True, check=True).stdout


def stage_install(build, prefix):
    subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"], check=True, capture_output=True)


def fix_tree(top):
    """Modes 0755 for folders and programs, 0644 for the rest; every time stamp EPOCH."""
    for folder, names, files in os.walk(top):
        for name in files:
            path = os.path.join(folder, name)
            os.chmod(path, 0o755 if os.access(path, os.X_OK) else 0o644)
            os.utime(path, (EPOCH, EPOCH))
        os.chmod(folder, 0o755)
    for folder, _, _ in os.walk(top, topdown=False):
        os.utime(folder, (EPOCH, EPOCH))


def write(path, data, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def compress_pages(stage):
    """The manual pages below stage/usr gzipped, as Debian and RPM systems keep them."""
    man = os.path.join(stage, "usr", "share", "man", "man1")
    for page in sorted(os.listdir(man)):
        path = os.path.join(man, page)
        write(path + ".gz", gzip_n(read(path)))
        os.remove(path)


def shlib_depends(stage, programs, architecture):
    """The Depends line that dpkg-shlibdeps gives the programs, on the machine they are for:
    from its installed libc6, or the one scripts/deps unpacked where that could not be installed."""
    unpacked = os.path.join(ROOT, "build", "tools", f"root-{architecture}")
    with tempfile.TemporaryDirectory() as work:
        write(os.path.join(work, "debian", "control"), b"Source: tailtrim\n\nPackage: tailtrim\nArchitecture: any\n")
        env = {**os.environ, "DEB_HOST_ARCH": architecture}
        library = [f"-S{unpacked}"] if os.path.isdir(unpacked) else []
        done = subprocess.run(["dpkg-shlibdeps", "-O", *library, *[f"-e{os.path.join(stage, p)}" for p in programs]],
                              cwd=work, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"make_packages: dpkg-shlibdeps failed: {done.stderr.strip()}")
    return done.stdout.strip().split("=", 1)[1]


def news_items(version):
    """NEWS.md's section for `version` as a Debian changelog's items, so that the two agree:
    a paragraph or a bullet is an item, and the bullets after a paragraph that ends with a
    colon are its sub-items."""
    text = read("NEWS.md").decode()
    section = text.split(f"\n## {version} ", 1)[1].split("\n## ", 1)[0].split("\n", 1)[1]
    items, nested = [], False
    for block in section.replace("`", "").strip().split("\n\n"):
        entries = re.split(r"\n(?=- )", block)
        for entry in entries:
            bullet = entry.startswith("- ")
            words = " ".join(entry.removeprefix("- ").split())
            first, rest = ("    - ", "      ") if bullet and nested else ("  * ", "    ")
            items.append(textwrap.fill(words, 78, initial_indent=first, subsequent_indent=rest))
        nested = not entries[-1].startswith("- ") and entries[-1].rstrip().endswith(":")
    return "\n".join(items)


def debian_changelog(info):
    return (read("packaging", "changelog.in").decode().replace("@PACKAGE_MAINTAINER@", info["maintainer"])
            .replace("@NEWS@", news_items(info["version"])))


def debian_package(info, build):
    architecture = info["deb_architecture"]
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "tailtrim")
        stage_install(build, os.path.join(stage, "usr"))
        compress_pages(stage)
        doc = os.path.join(stage, "usr", "share", "doc", "tailtrim")
        write(os.path.join(doc, "copyright"), read("packaging", "copyright"))
        write(os.path.join(doc, "changelog.gz"), gzip_n(debian_changelog(info).encode()))

        files = sorted(os.path.relpath(os.path.join(folder, name), stage)
                       for folder, _, names in os.walk(stage) for name in names)
        size_kib = sum((os.path.getsize(os.path.join(stage, f)) + 1023) // 1024 for f in files)
        programs = ["usr/bin/tailtrim", "usr/bin/datestamp"]
        control = (f"Package: tailtrim\nVersion: {info['version']}\nArchitecture: {architecture}\n"
                   f"Maintainer: {info['maintainer']}\nInstalled-Size: {size_kib}\n"
                   f"Depends: {shlib_depends(stage, programs, architecture)}\n"
                   f"Section: utils\nPriority: optional\nMulti-Arch: foreign\n"
                   f"Description: {SUMMARY}\n" + "".join(f" {line}\n" for line in DESCRIPTION.splitlines()))
        write(os.path.join(stage, "DEBIAN", "control"), control.encode())
        sums = "".join(f"{hashlib.md5(read(os.path.join(stage, f))).hexdigest()}  {f}\n" for f in files)
        write(os.path.join(stage, "DEBIAN", "md5sums"), sums.encode())
        fix_tree(stage)
        deb = os.path.join(PACKAGES, f"tailtrim_{info['version']}_{architecture}.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, deb], check=True,
                       capture_output=True, env={**os.environ, "SOURCE_DATE_EPOCH": str(EPOCH)})
    return deb


def tar_gz(name, work, members):
    """build/packages/NAME.tar.gz of `members` (paths below `work`, NAME/ the first): sorted,
    owned by root, every time stamp EPOCH."""
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for member in members:
            entry = archive.gettarinfo(os.path.join(work, member), arcname=member)
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            entry.mtime = EPOCH
            if entry.isfile():
                with open(os.path.join(work, member), "rb") as f:
                    archive.addfile(entry, f)
            else:
                archive.addfile(entry)
    path = os.path.join(PACKAGES, name + ".tar.gz")
    write(path, gzip_n(data.getvalue()))
    return path


def tarball(info, build):
    name = f"tailtrim-{info['version']}-{info['system']}"
    with tempfile.TemporaryDirectory() as work:
        top = os.path.join(work, name)
        stage_install(build, top)
        write(os.path.join(top, "LICENSE"), read("LICENSE"))
        fix_tree(top)
        members = sorted(os.path.relpath(os.path.join(folder, entry), work)
                         for folder, folders, files in os.walk(top) for entry in folders + files)
        return tar_gz(name, work, [name] + members)


# RPM's names for the machines, by Debian's.
RPM_ARCHITECTURES = {"amd64": "x86_64", "i386": "i686", "arm64": "aarch64", "armhf": "armv7hl",
                     "ppc64el": "ppc64le", "s390x": "s390x", "riscv64": "riscv64"}


DEBIAN_ENTRY = re.compile(r"^\S+ \((?P<version>[^)]+)\)[^\n]*\n(?P<body>.*?)^ -- (?P<who>.+?)  (?P<date>.+?)$",
                          re.MULTILINE | re.DOTALL)


def rpm_changelog(debian):
    """RPM's %changelog of a Debian changelog: the same entries, newest first, in its form."""
    entries = []
    for entry in DEBIAN_ENTRY.finditer(debian):
        day = time.strftime("%a %b %d %Y", time.strptime(entry["date"], "%a, %d %b %Y %H:%M:%S %z"))
        lines = [f"* {day} {entry['who']} - {entry['version']}-1"]
        # Debian's items are "  * " with their lines and sub-items beneath; RPM's are "- ".
        for line in entry["body"].strip("\n").splitlines():
            line = line[2:]
            lines.append("- " + line[2:] if line.startswith("* ") else line)
        entries.append("\n".join(lines))
    return "\n\n".join(entries)


def rpm_package(info, build):
    """The binary RPM of a static build, of the files of its tarball, made by rpmbuild."""
    architecture = RPM_ARCHITECTURES.get(info["deb_architecture"])
    if architecture is None:
        sys.exit(f"make_packages: no RPM architecture known for {info['deb_architecture']}")
    with tempfile.TemporaryDirectory() as work:
        sources = os.path.join(work, "sources")
        stage_install(build, os.path.join(sources, "usr"))
        compress_pages(sources)
        write(os.path.join(sources, "LICENSE"), read("LICENSE"))
        fix_tree(sources)
        escape = lambda text: text.replace("%", "%%")
        fields = {"@VERSION@": info["version"], "@SUMMARY@": escape(SUMMARY[0].upper() + SUMMARY[1:]),
                  "@URL@": HOMEPAGE, "@PACKAGER@": escape(info["maintainer"]), "@DESCRIPTION@": escape(DESCRIPTION),
                  "@CHANGELOG@": escape(rpm_changelog(debian_changelog(info)))}
        recipe = read("packaging", "tailtrim.rpmbuild").decode()
        for name, value in fields.items():
            recipe = recipe.replace(name, value)
        write(os.path.join(work, "tailtrim.rpmbuild"), recipe.encode())
        # HOME is the work folder, so that no ~/.rpmmacros of the user's counts.
        done = subprocess.run(["rpmbuild", "-bb", "--quiet", "--target", f"{architecture}-linux",
                               "--define", f"_topdir {work}/top", "--define", f"_sourcedir {sources}",
                               os.path.join(work, "tailtrim.rpmbuild")],
                              capture_output=True, text=True, cwd=work,
                              env={**os.environ, "HOME": work, "SOURCE_DATE_EPOCH": str(EPOCH)})
        if done.returncode != 0:
            sys.exit(f"make_packages: rpmbuild failed for {architecture}: {done.stderr.strip()}")
        name = f"tailtrim-{info['version']}-1.{architecture}.rpm"
        rpm = os.path.join(PACKAGES, name)
        shutil.move(os.path.join(work, "top", "RPMS", architecture, name), rpm)
    return rpm


def source_files():
    """The tracked tree; where there is no git (in an unpacked source release), the tree less
    what builds leave."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0 and listed.stdout:
        names = [name for name in listed.stdout.decode().split("\0") if name]
    else:
        names = []
        for folder, folders, files in os.walk(ROOT):
            folders[:] = [f for f in folders if not (folder == ROOT and f in ("build", ".git")) and f != "__pycache__"]
            names += [os.path.relpath(os.path.join(folder, name), ROOT) for name in files]
    return sorted(name for name in names if os.path.isfile(os.path.join(ROOT, name)))


def source_release(version):
    name = f"tailtrim-{version}"
    with tempfile.TemporaryDirectory() as work:
        top = os.path.join(work, name)
        for member in source_files():
            os.makedirs(os.path.dirname(os.path.join(top, member)), exist_ok=True)
            shutil.copy(os.path.join(ROOT, member), os.path.join(top, member))
        fix_tree(top)
        members = sorted(os.path.relpath(os.path.join(folder, entry), work)
                         for folder, folders, files in os.walk(top) for entry in folders + files)
        return tar_gz(name, work, [name] + members)


def zip_package(name, members):
    """A zip of (name, bytes) members, sorted, deflated, all of the same date, DOS attributes."""
    path = os.path.join(PACKAGES, name)
    stamp = time.gmtime(EPOCH)[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for member, data in sorted(members):
            entry = zipfile.ZipInfo(member, date_time=stamp)
            entry.compress_type = zipfile.ZIP_DEFLATED
            entry.create_system = 0  # MS-DOS: the attributes below are DOS ones
            entry.external_attr = 0x20  # archive
            archive.writestr(entry, data, compresslevel=9)
    return path


def windows_zip(info, _build):
    members = [(os.path.basename(p), read(p)) for p in info["programs"]]
    members += [("README.TXT", readme(info)), ("LICENSE.TXT", dos_text(read("LICENSE")))]
    return zip_package(f"tailtrim-{info['version']}-{info['system']}.zip", members)


def lsm(info):
    """The FreeDOS package's description, in the Linux Software Map format."""
    maintainer = info["maintainer"]
    fields = [
        ("Title", "tailtrim"),
        ("Version", info["version"]),
        ("Entered-date", time.strftime("%Y-%m-%d", time.gmtime(EPOCH))),
        ("Description", "Trim a stream's final CR LF and Ctrl-Z marks; write the date as YYMMDD"),
        ("Keywords", "filter, batch, date, stamp, line end, end-of-file"),
        ("Author", "The tailtrim authors"),
        ("Maintained-by", maintainer),
        ("Platforms", "DOS"),
        ("Copying-policy", "MIT"),
    ]
    lines = ["Begin3"] + [f"{field + ':':<16}{value}" for field, value in fields] + ["End"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def dos_zip(info, _build):
    members = [(f"BIN/{os.path.basename(p)}", read(p)) for p in info["programs"]]
    members += [("APPINFO/TAILTRIM.LSM", lsm(info)), ("DOC/TAILTRIM/README.TXT", readme(info)),
                ("DOC/TAILTRIM/LICENSE.TXT", dos_text(read("LICENSE")))]
    return zip_package(f"tailtrim-{info['version']}-dos.zip", members)


def checksums():
    names = sorted(n for n in os.listdir(PACKAGES) if n.endswith((".deb", ".rpm", ".tar.gz", ".zip")))
    lines = "".join(f"{hashlib.sha256(read(os.path.join(PACKAGES, n))).hexdigest()}  {n}\n" for n in names)
    write(os.path.join(PACKAGES, "SHA256SUMS"), lines.encode())


def main():
    os.makedirs(PACKAGES, exist_ok=True)
    version = None
    maintainer = None
    for build in sys.argv[1:]:
        with open(os.path.join(build, "package.json")) as f:
            info = json.load(f)
        # Every package names the first build's maintainer, the host's, where a packager sets
        # PACKAGE_MAINTAINER once: the other builds keep the default in their own caches.
        maintainer = maintainer or info["maintainer"]
        info["maintainer"] = maintainer
        version = info["version"]
        makers = {"posix": [tarball, rpm_package] if info["c_library"] == "musl" else [debian_package], "windows": [windows_zip],
                  "dos": [dos_zip]}[info["platform"]]
        for maker in makers:
            print("package:", os.path.relpath(maker(info, build), ROOT))
    if version:
        print("package:", os.path.relpath(source_release(version), ROOT))
    checksums()


main()
