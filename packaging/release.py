"""The release's facts and what every package maker shares: the name, version, summary and
addresses, the time stamp every package carries, and the helpers that keep an archive
reproducible (sorted members, fixed owners, modes and times, no build path)."""
import calendar
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import textwrap
import time
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PACKAGES = os.path.join(ROOT, "build", "packages")
SUMMARY = "trim a stream's final line end; write the date as YYMMDD"
TITLE = SUMMARY[0].upper() + SUMMARY[1:]  # where the summary stands alone, as a sentence
DESCRIPTION = """\
tailtrim copies standard input to standard output and drops, from the final
4096-byte block only, the end-of-file marks (0x1A) that end it and then one
CR LF. datestamp writes today's local date as six digits, YYMMDD, with no
line end. Together they build lines such as 'set STAMP=261222' for batch files."""
# What a packager sets once, in the host build's cache (cmake/packaging.cmake), and every
# package takes from there.
RELEASE_SETTINGS = ("maintainer", "homepage", "release_url", "repository_url")


# How the package managers' manifests' names end (winget's, Scoop's, Homebrew's, Arch's), which
# SHA256SUMS lists with the packages, and the bill of materials names.
MANIFEST_ENDINGS = (".yaml", ".json", ".rb", "PKGBUILD", ".SRCINFO")

# The Windows zips that the installer manifests name, by the machine in the zip's name: each
# manifest has its own names for the machines.
WINDOWS_MACHINES = ("x86_64", "i686", "arm64")


def source_date_epoch():
    """SOURCE_DATE_EPOCH; else the last commit's time; else, where there is no git (in an
    unpacked source release), noon of the release's day."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    last = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"], capture_output=True, text=True)
    if last.returncode == 0 and last.stdout.strip():
        return int(last.stdout)
    return calendar.timegm(time.strptime(release_date(project_version()), "%Y-%m-%d")) + 12 * 3600


def read(*path):
    """A file's bytes: a path below the source tree, or an absolute one."""
    with open(os.path.join(ROOT, *path), "rb") as f:
        return f.read()


def release_file_url(info, name):
    """Where a release's file is published: PACKAGE_RELEASE_URL, its version filled in."""
    return info["release_url"].replace("{version}", info["version"]).rstrip("/") + "/" + name


def digest(name):
    """The SHA-256 of a package made already, by its name below build/packages."""
    return hashlib.sha256(read(os.path.join(PACKAGES, name))).hexdigest()


def windows_zips(version):
    """(machine, zip name) of each Windows zip made, in WINDOWS_MACHINES' order."""
    names = [(machine, f"tailtrim-{version}-windows-{machine}.zip") for machine in WINDOWS_MACHINES]
    return [(machine, name) for machine, name in names if os.path.exists(os.path.join(PACKAGES, name))]


def dos_text(text):
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def gzip_n(data):
    """As `gzip -9n`: no name and no time stamp in the header."""
    return subprocess.run(["gzip", "-9n"], input=data, capture_output=True, check=True).stdout


def stage_install(build, prefix, license=True):
    """`cmake --install`, stripped. Without `license`, the LICENSE it puts in share/doc/tailtrim/
    is left out, for a package that carries the license its own way."""
    subprocess.run(["cmake", "--install", build, "--prefix", prefix, "--strip"], check=True, capture_output=True)
    if not license:
        folder = os.path.join(prefix, "share", "doc", "tailtrim")
        os.remove(os.path.join(folder, "LICENSE"))
        os.removedirs(folder)  # and the folders it leaves empty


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
    """PATH holds DATA, whole, or is as it was: the bytes go to a temporary name beside it,
    renamed to PATH once written, so that a full disk never leaves a short file under it."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    handle, part = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=os.path.dirname(path))
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
        os.chmod(part, mode)
        os.replace(part, path)
    except BaseException as error:
        os.remove(part)
        if isinstance(error, OSError) and not error.filename:
            error.filename = path  # a write's own error names no file
        raise


def run_stage(main):
    """main(), each way it can fail told in one line: a file that cannot be read or written
    (a full disk, a missing folder), a tool that failed, and Ctrl-C, which gives status 130
    as a shell's would. What the stage made is its own to remove (see staging.py)."""
    try:
        main()
    except KeyboardInterrupt:
        print("make_packages: interrupted", file=sys.stderr)
        sys.exit(130)
    except OSError as error:
        names = " to ".join(str(name) for name in (error.filename, error.filename2) if name)  # a copy's are two
        sys.exit(f"make_packages: {names or 'writing'}: {error.strerror or error}")
    except subprocess.CalledProcessError as error:
        said = (error.stderr or b"").decode(errors="replace").strip().splitlines()
        sys.exit(f"make_packages: {error.cmd[0]} failed: {said[-1] if said else 'status ' + str(error.returncode)}")


def compress_pages(stage):
    """The manual pages below stage/usr gzipped, as Debian and RPM systems keep them."""
    man = os.path.join(stage, "usr", "share", "man", "man1")
    for page in sorted(os.listdir(man)):
        path = os.path.join(man, page)
        write(path + ".gz", gzip_n(read(path)))
        os.remove(path)


NEWS_HEADING = re.compile(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)$", re.MULTILINE)


def project_version():
    """The one place the version is kept: project(VERSION) in CMakeLists.txt."""
    return re.search(r"^project\(\S+ VERSION (\S+)", read("CMakeLists.txt").decode(), re.MULTILINE).group(1)


def news_sections():
    """NEWS.md's releases, newest first: (version, date YYYY-MM-DD, text of its section)."""
    text = read("NEWS.md").decode()
    headings = list(NEWS_HEADING.finditer(text))
    ends = [heading.start() for heading in headings[1:]] + [len(text)]
    return [(heading[1], heading[2], text[heading.end():end]) for heading, end in zip(headings, ends)]


def release_date(version):
    """The date NEWS.md gives the release, YYYY-MM-DD, which every date the release carries
    is; exits, status 1, where NEWS.md has no entry for it."""
    dates = [date for listed, date, _ in news_sections() if listed == version]
    if not dates:
        sys.exit(f"make_packages: NEWS.md has no entry for {version} (a heading \"## {version} (YYYY-MM-DD)\")")
    return dates[0]


def news_items(section):
    """A NEWS.md section as a Debian changelog's items, so that the two agree: a paragraph or
    a bullet is an item, and the bullets after a paragraph that ends with a colon are its
    sub-items."""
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


EPOCH = source_date_epoch()


def filled(template, fields, escape):
    """packaging/TEMPLATE with each @NAME@ of `fields` replaced by its value, escaped as that
    format needs."""
    text = read("packaging", template).decode()
    for name, value in fields.items():
        text = text.replace(name, escape(value))
    return text


def debian_changelog(info):
    """One entry for each release of NEWS.md up to this one, newest first, each of its date."""
    template = read("packaging", "changelog.in").decode().replace("@PACKAGE_MAINTAINER@", info["maintainer"])
    sections = news_sections()
    release_date(info["version"])  # this release's entry is there
    listed = [version for version, _, _ in sections]
    entries = []
    for version, date, section in sections[listed.index(info["version"]):]:
        day = time.strftime("%a, %d %b %Y", time.strptime(date, "%Y-%m-%d"))
        entries.append(template.replace("@VERSION@", version).replace("@DATE@", day)
                       .replace("@NEWS@", news_items(section)))
    return "\n".join(entries)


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


# scripts/package, before it builds: the time stamp, once the version has its NEWS.md entry.
if __name__ == "__main__":
    release_date(project_version())
    print(EPOCH)
