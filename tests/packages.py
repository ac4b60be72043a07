"""What installing and packaging yield: a staging install that runs, lint-clean manual pages,
the .deb's contents and metadata, the tarball, and the Windows and DOS zips."""
import os
import re
import subprocess
import tarfile
import tempfile
import zipfile

from harness import check, expect, expect_equal, run_all

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PACKAGES = os.path.join(ROOT, "build", "packages")
VERSION = re.search(r"project\(\S+ VERSION (\S+)", open(os.path.join(ROOT, "CMakeLists.txt")).read()).group(1)
PAGES = ["tailtrim.1", "datestamp.1"]
SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]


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
        expect_equal(found, ["bin/datestamp", "bin/tailtrim", "share/man/man1/datestamp.1",
                             "share/man/man1/tailtrim.1"], "installed files")
        trimmed = subprocess.run([os.path.join(stage, "bin", "tailtrim")], input=b"set STAMP=\r\n\x1a",
                                 capture_output=True)
        expect_equal((trimmed.returncode, trimmed.stdout), (0, b"set STAMP="), "installed tailtrim")
        stamp = subprocess.run([os.path.join(stage, "bin", "datestamp")], capture_output=True)
        expect(stamp.returncode == 0 and re.fullmatch(rb"\d{6}", stamp.stdout), f"installed datestamp: {stamp}")
        for page in PAGES:
            expect_lint_clean_page(os.path.join(stage, "share", "man", "man1", page))


@check
def debian_package():
    deb = package(f"tailtrim_{VERSION}_amd64.deb")
    field = lambda name: subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                                        check=True).stdout.strip()
    expect_equal((field("Package"), field("Version"), field("Architecture"), field("Section")),
                 ("tailtrim", VERSION, "amd64", "utils"), "control fields")
    expect(re.fullmatch(r"libc6 \(>= [\d.]+\)", field("Depends")), f"Depends: {field('Depends')!r}")
    description = field("Description").splitlines()
    expect(len(description) > 2 and "YYMMDD" in description[0], f"Description: {description!r}")
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    files = sorted(line.split()[-1] for line in listing.splitlines() if not line.startswith("d"))
    expect_equal(files, ["./usr/bin/datestamp", "./usr/bin/tailtrim", "./usr/share/man/man1/datestamp.1",
                         "./usr/share/man/man1/tailtrim.1"], "files in the .deb")
    simulated = subprocess.run(["apt-get", "install", "--simulate", deb], capture_output=True, text=True)
    expect_equal(simulated.returncode, 0, f"apt-get install --simulate: {simulated.stderr.strip()}")


@check
def host_tarball():
    name = f"tailtrim-{VERSION}-linux-x86_64"
    with tarfile.open(package(name + ".tar.gz")) as tarball:
        files = sorted(member.name for member in tarball.getmembers() if member.isfile())
    expect_equal(files, [f"{name}/bin/datestamp", f"{name}/bin/tailtrim", f"{name}/share/man/man1/datestamp.1",
                         f"{name}/share/man/man1/tailtrim.1"], "files in the tarball")


def zip_contents(name, build, programs):
    with zipfile.ZipFile(package(name)) as archive:
        expect_equal(sorted(archive.namelist()), sorted(programs + ["README.TXT"]), f"files in {name}")
        for program in programs:
            with open(os.path.join(ROOT, "build", build, program), "rb") as built:
                expect_equal(archive.read(program), built.read(), f"{program} in {name}")
        readme = archive.read("README.TXT")
    expect(readme.count(b"\n") > 5 and readme.count(b"\n") == readme.count(b"\r\n"),
           f"README.TXT in {name} has CR LF line ends")
    return archive.namelist()


@check
def windows_zip():
    zip_contents(f"tailtrim-{VERSION}-windows.zip", "windows", ["tailtrim.exe", "datestamp.exe"])


@check
def dos_zip():
    names = zip_contents(f"tailtrim-{VERSION}-dos.zip", "dos", ["TAILTRIM.COM", "DATESTAM.COM"])
    for name in names:
        expect(re.fullmatch(r"[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?", name), f"{name} is not a DOS 8.3 name")


run_all()
