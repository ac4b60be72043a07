"""The publishing stage, packaging/publish.py, over a small release of the tests' own making
(a .deb, an RPM and its source RPM, tarballs, a zip, an Arch package and the manifests, each
made in seconds by the packaging tools, not by the build): what SHA256SUMS lists and how it
writes a name, the rpm repository and its index checked, what a run over a folder published
before leaves there, what a folder may hold (links and pipes refused), one run at a time, and
the moving in stopped at each of its renames by a failure, Ctrl-C or SIGKILL. It needs no
build and runs in about a minute: `python3 tests/publishing.py` (scripts/test runs it); the
installers' own checks of a release of the built packages are tests/signed_release.py's."""
import atexit
import os
import shutil
import signal
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

from harness import bounded, check, expect, expect_equal, run_all, skip_all

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PUBLISH = os.path.join(ROOT, "packaging", "publish.py")
ADDRESS = "https://tailtrim.invalid/releases/test"
REPOSITORY = "https://tailtrim.invalid/repository-test"
VERSION = "1.0.0"
TOOLS = ("gpg", "gpgv", "rpmbuild", "rpmsign", "createrepo_c", "apt-ftparchive", "dpkg-deb", "bsdtar", "sha256sum")
# The release's files, made by `fixture`, by their paths in the folder.
PACKAGES = [f"tailtrim_{VERSION}_amd64.deb", f"tailtrim-{VERSION}-1.x86_64.rpm", f"tailtrim-{VERSION}-1.src.rpm",
            f"tailtrim-{VERSION}-linux-x86_64.tar.gz", f"tailtrim-{VERSION}.tar.gz",
            f"tailtrim-{VERSION}-windows-x86_64.zip", f"tailtrim-{VERSION}-1-x86_64.pkg.tar.zst"]
MANIFESTS = [f"winget/manifests/t/Tailtrim/Tailtrim/{VERSION}/Tailtrim.Tailtrim.yaml", "scoop/tailtrim.json",
             "homebrew/Formula/tailtrim.rb", "arch/PKGBUILD", "arch/.SRCINFO"]
# What a signed run makes besides them, at the top of the folder, and what SHA256SUMS lists of it.
SIGNED = ["SHA256SUMS", "SHA256SUMS.asc", "apt", "rpm", "tailtrim-archive-keyring.asc", "tailtrim-archive-keyring.gpg",
          f"tailtrim-{VERSION}-1-x86_64.pkg.tar.zst.sig", f"tailtrim-{VERSION}.cdx.json", f"tailtrim-{VERSION}.tar.gz.asc"]
LISTED = sorted(PACKAGES + MANIFESTS + [f"tailtrim-{VERSION}.cdx.json", f"apt/pool/tailtrim_{VERSION}_amd64.deb",
                                        f"rpm/tailtrim-{VERSION}-1.x86_64.rpm"])

_work = tempfile.TemporaryDirectory(prefix="publishing-")
WORK = _work.name
SPEC_FILE = f"""\
Name: tailtrim
Version: {VERSION}
Release: 1
Summary: a stand-in
License: MIT
%description
A stand-in for the release's RPM.
%install
mkdir -p %{{buildroot}}/usr/bin
echo stand-in > %{{buildroot}}/usr/bin/tailtrim
%files
/usr/bin/tailtrim
"""


def started():
    """Each child bounded in file size, and Ctrl-C its default, however these checks were
    started (a job that a shell puts in the background ignores SIGINT, and its children too)."""
    bound = bounded()
    return lambda: (bound(), signal.signal(signal.SIGINT, signal.SIG_DFL))


def run(command, **options):
    options.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run(command, capture_output=True, text=True, timeout=120, preexec_fn=started(), **options)


def made(done, what):
    expect_equal(done.returncode, 0, f"{what}: {done.stdout}{done.stderr}")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def fixture():
    """A release's packages and manifests, small and made once: copied for each check."""
    if os.path.isdir(os.path.join(WORK, "fixture")):
        return os.path.join(WORK, "fixture")
    folder = os.path.join(WORK, "fixture-part")
    os.mkdir(folder)
    tree = os.path.join(WORK, "tree")
    write(os.path.join(tree, "usr", "bin", "tailtrim"), b"stand-in\n")
    write(os.path.join(tree, "DEBIAN", "control"), f"Package: tailtrim\nVersion: {VERSION}\nArchitecture: amd64\n"
          "Maintainer: Ada Packager <ada@example.org>\nDescription: a stand-in\n".encode())
    made(run(["dpkg-deb", "--root-owner-group", "--build", tree, os.path.join(folder, PACKAGES[0])]), "dpkg-deb")
    top = os.path.join(WORK, "rpmbuild")
    write(os.path.join(top, "tailtrim.spec"), SPEC_FILE.encode())
    made(run(["rpmbuild", "-ba", "--define", f"_topdir {top}", "--define", "debug_package %{nil}",
              "--define", "_build_id_links none", "--target", "x86_64-linux", os.path.join(top, "tailtrim.spec")],
             env={**os.environ, "HOME": top}), "rpmbuild")
    shutil.copy(os.path.join(top, "RPMS", "x86_64", PACKAGES[1]), folder)
    shutil.copy(os.path.join(top, "SRPMS", PACKAGES[2]), folder)
    for name in PACKAGES[3:5]:
        with tarfile.open(os.path.join(folder, name), "w:gz") as archive:
            archive.add(os.path.join(tree, "usr"), arcname=name[:-len(".tar.gz")])
    with zipfile.ZipFile(os.path.join(folder, PACKAGES[5]), "w") as archive:
        archive.writestr("tailtrim.exe", b"stand-in")
    made(run(["bsdtar", "--zstd", "-cf", os.path.join(folder, PACKAGES[6]), "-C", tree, "usr"]), "bsdtar")
    for name in MANIFESTS:
        write(os.path.join(folder, name), f"a stand-in for {os.path.basename(name)}\n".encode())
    os.rename(folder, os.path.join(WORK, "fixture"))
    return os.path.join(WORK, "fixture")


def fresh(name):
    folder = os.path.join(WORK, name)
    shutil.copytree(fixture(), folder)
    return folder


def key():
    """(GnuPG home, fingerprint) of a throwaway RSA key without a passphrase, made once."""
    home = os.path.join(WORK, "gnupg")
    if not os.path.isdir(home):
        os.mkdir(home, 0o700)
        made(run(["gpg", "--homedir", home, "--batch", "--passphrase", "", "--quick-gen-key",
                  "test <test@tailtrim.invalid>", "rsa3072", "sign", "never"]), "gpg --quick-gen-key")
    listing = run(["gpg", "--homedir", home, "--with-colons", "--list-secret-keys"]).stdout
    return home, next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))


@atexit.register
def stop_agent():
    if os.path.isdir(os.path.join(WORK, "gnupg")):
        run(["gpgconf", "--homedir", os.path.join(WORK, "gnupg"), "--kill", "gpg-agent"])


def environment(signed, tools=None, **settings):
    env = {name: value for name, value in os.environ.items() if name not in ("GNUPGHOME", "PACKAGE_SIGNING_KEY")}
    if signed:
        home, fingerprint = key()
        env.update(GNUPGHOME=home, PACKAGE_SIGNING_KEY=fingerprint, PACKAGE_TEST_RELEASE="1")
    if tools:
        env["PATH"] = tools + os.pathsep + env["PATH"]
    return {**env, **settings}


def publish(folder, signed=True, tools=None, command=(PUBLISH,), **settings):
    return run([sys.executable, *command, folder, ADDRESS, REPOSITORY], env=environment(signed, tools, **settings))


# What a run without the key says, and nothing else.
UNSIGNED = ("make_packages: PACKAGE_SIGNING_KEY is not set: the packages are unsigned, and no apt or rpm repository"
            " is made\n")


def published(folder, signed=True):
    done = publish(folder, signed)
    expect_equal((done.returncode, done.stderr), (0, "" if signed else UNSIGNED), f"publish.py over {os.path.basename(folder)}")
    return done


def snapshot(folder):
    """Every entry below FOLDER, hidden ones too, by its path: a file's bytes, a link's
    target, or its kind; nothing followed, no pipe opened."""
    found = {}
    for top, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(top, name)
            mode = os.lstat(path).st_mode
            found[os.path.relpath(path, folder)] = (("link", os.readlink(path)) if stat.S_ISLNK(mode) else
                                                    open(path, "rb").read() if stat.S_ISREG(mode) else stat.S_IFMT(mode))
    return found


def top_names(folder):
    """What the folder holds at its top besides the packages and the manifests' folders."""
    return sorted(set(os.listdir(folder)) - set(PACKAGES) - {name.split("/")[0] for name in MANIFESTS})


def checked(folder, signed=True):
    """(status, what failed) of a user's check of the release: gpgv, then sha256sum -c."""
    script = "sha256sum -c --quiet SHA256SUMS"
    if signed:
        script = "gpgv --keyring ./tailtrim-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS 2>/dev/null && " + script
    done = run(["sh", "-c", script], cwd=folder)
    return done.returncode, done.stdout + done.stderr


def refused(done, said, what):
    """DONE stopped with status 1 and one line that says SAID (after UNSIGNED, unsigned)."""
    line = done.stderr.removeprefix(UNSIGNED)
    expect(done.returncode == 1 and line.count("\n") == 1 and said in line, f"{what}: {done.returncode}, {done.stderr!r}")


@check
def sha256sums_lists_every_package_and_manifest_and_the_rpm_repository_the_binary_rpms():
    folder = fresh("listed")
    done = published(folder)
    listed = sorted(line.split("  ", 1)[1] for line in open(os.path.join(folder, "SHA256SUMS")).read().splitlines())
    expect_equal(listed, LISTED, "what SHA256SUMS lists")
    expect_equal(checked(folder), (0, ""), "the release, checked as a user does")
    expect_equal(top_names(folder), sorted(SIGNED), "what a signed run makes")
    # What it says it made is in the folder, not in the stage it made it in.
    said = [line.removeprefix("package: ") for line in done.stdout.splitlines()]
    expect(said and all(os.path.exists(path) and os.path.dirname(path) == folder for path in said),
           f"publish.py's lines: {said}")
    rpms = sorted(os.listdir(os.path.join(folder, "rpm")))
    expect_equal(rpms, ["repodata", PACKAGES[1], "tailtrim.repo"], "in rpm/")
    # zypper takes the key beside repomd.xml: the armored one, as dnf's gpgkey= is.
    given = open(os.path.join(folder, "rpm", "repodata", "repomd.xml.key"), "rb").read()
    expect(given == open(os.path.join(folder, "tailtrim-archive-keyring.asc"), "rb").read()
           and given.startswith(b"-----BEGIN PGP PUBLIC KEY BLOCK-----"), "repomd.xml.key is not the armored key")


# The names SHA256SUMS must write as sha256sum does, each a manifest of its own.
ODD_NAMES = (("a line feed", "notes\nmore.json"), ("a carriage return", "notes\rmore.json"),
             ("a backslash", "notes\\more.json"), ("two of them", "a\\n\n.json"),
             ("not UTF-8", os.fsdecode(b"notes\xff.json")), ("a blank", "notes more.json"))


@check
def sha256sums_writes_each_name_as_sha256sum_does():
    folder = fresh("odd-names")
    for _, name in ODD_NAMES:
        write(os.path.join(folder, "scoop", name), b"{}\n")
    published(folder, signed=False)
    sums = open(os.path.join(folder, "SHA256SUMS"), "rb").read().splitlines(keepends=True)
    for what, name in ODD_NAMES:
        own = subprocess.run(["sha256sum", "--", os.path.join("scoop", name)], capture_output=True, cwd=folder).stdout
        expect(own in sums, f"{what}: SHA256SUMS has no line {own!r}")
    expect_equal(len(sums), len(LISTED) - 2 + len(ODD_NAMES), "SHA256SUMS's lines")  # no repositories unsigned
    expect_equal(checked(folder, signed=False), (0, ""), "sha256sum -c SHA256SUMS")


# The folders a publish refuses, in one line and left as they were: each spoils a copy of the
# fixture. A link is never followed, in or out of the folder.
OUTSIDE = os.path.join(WORK, "outside")
REFUSED_FOLDERS = (
    ("a link to a file outside", lambda folder: os.symlink(os.path.join(OUTSIDE, "secret"), os.path.join(folder, "x.json")),
     "is a symbolic link"),
    ("a link to a folder outside, in a manifests' folder",
     lambda folder: os.symlink(OUTSIDE, os.path.join(folder, "winget", "more")), "is a symbolic link"),
    ("a link to a package beside it",
     lambda folder: os.symlink(PACKAGES[0], os.path.join(folder, f"tailtrim_{VERSION}_i386.deb")), "is a symbolic link"),
    ("a link to nothing", lambda folder: os.symlink("nowhere", os.path.join(folder, "scoop", "x.json")),
     "is a symbolic link"),
    ("a pipe", lambda folder: os.mkfifo(os.path.join(folder, "scoop", "x.json")), "is not a file or a folder"),
)


@check
def links_and_pipes_are_refused_and_never_followed():
    write(os.path.join(OUTSIDE, "secret"), b"not the release's\n")
    write(os.path.join(OUTSIDE, "manifest.yaml"), b"not the release's\n")
    for number, (what, spoil, said) in enumerate(REFUSED_FOLDERS):
        for signed in (False, True):
            folder = fresh(f"refused-{number}-{signed}")
            spoil(folder)
            before = snapshot(folder)
            refused(publish(folder, signed), said, f"{what}, signed: {signed}")
            expect(snapshot(folder) == before, f"{what}: the folder changed")


# What a run before left in the folder, and the run over it: made again, or gone.
@check
def a_run_over_a_folder_published_before_leaves_nothing_of_the_old_release():
    folder = fresh("again")
    published(folder)
    write(os.path.join(folder, "tailtrim-0.9.0.cdx.json"), b"{}\n")  # another version's
    os.mkdir(os.path.join(folder, ".publishing-killed"))  # a killed run's stage
    published(folder, signed=False)
    expect_equal(top_names(folder), ["SHA256SUMS", f"tailtrim-{VERSION}.cdx.json"], "made unsigned over a signed release")
    expect_equal(checked(folder, signed=False), (0, ""), "the unsigned release, checked")
    published(folder)
    expect_equal(top_names(folder), sorted(SIGNED), "made signed over an unsigned release")


def paused_tool(tool):
    """A folder for PATH whose TOOL, once run, says so (the file `paused` there) and waits
    for the file `go` there (at most a minute) before it runs the real one."""
    tools = os.path.join(WORK, "paused-" + tool)
    os.mkdir(tools)
    write(os.path.join(tools, tool), f"""#!/bin/sh
: > {tools}/paused
i=0
while [ ! -e {tools}/go ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i + 1)); done
exec {shutil.which(tool)} "$@"
""".encode())
    os.chmod(os.path.join(tools, tool), 0o755)
    return tools


def start_paused(folder, tools):
    """publish.py over FOLDER in a session of its own, once it waits in the paused tool."""
    running = subprocess.Popen([sys.executable, PUBLISH, folder, ADDRESS, REPOSITORY], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                               env=environment(False, tools), preexec_fn=started())
    for _ in range(600):
        if os.path.exists(os.path.join(tools, "paused")) or running.poll() is not None:
            break
        time.sleep(0.05)
    expect(os.path.exists(os.path.join(tools, "paused")), f"publish.py never reached the paused tool: {running.poll()}")
    os.remove(os.path.join(tools, "paused"))
    return running


def stages(folder):
    return sorted(name for name in os.listdir(folder) if name.startswith(".publishing-"))


@check
def one_run_at_a_time_and_a_killed_runs_stage_removed():
    folder = fresh("two-runs")
    tools = paused_tool("dpkg-deb")  # the bill of materials reads the .deb, in the stage
    first = start_paused(folder, tools)
    try:
        stage = stages(folder)
        expect_equal(len(stage), 1, "the first run's stage")
        before = snapshot(os.path.join(folder, stage[0]))
        second = publish(folder, signed=False)
        refused(second, f"by another run (process {first.pid})", "a second run while the first publishes")
        expect(stages(folder) == stage and snapshot(os.path.join(folder, stage[0])) == before,
               "the second run touched the first's stage")
    finally:
        write(os.path.join(tools, "go"), b"")
        _, said = first.communicate(timeout=120)
    expect_equal((first.returncode, said), (0, UNSIGNED), "the first run")
    expect_equal((stages(folder), checked(folder, signed=False)), ([], (0, "")), "the first run's release")
    # Killed where it waits: its stage stays, and the next run removes it.
    os.remove(os.path.join(tools, "go"))
    killed = start_paused(folder, tools)
    os.killpg(killed.pid, signal.SIGKILL)
    killed.communicate(timeout=60)
    expect_equal(len(stages(folder)), 1, "a killed run's stage")
    write(os.path.join(tools, "go"), b"")
    published(folder, signed=False)
    expect_equal((stages(folder), checked(folder, signed=False)), ([], (0, "")), "the run after a killed one")


# publish.py with os.replace stopped at its Nth call of the moving in (a rename into or out of
# FOLDER itself): failing, or SIGINT to itself just before it (and before the next, as a user
# who presses Ctrl-C twice; or with SIGINT ignored), or SIGKILL. Every call is counted into the
# file RENAMES.
RENAME_FAULT = f"""
import errno, os, runpy, signal, sys
sys.path.insert(0, {os.path.dirname(PUBLISH)!r})
folder, fault, at = os.path.abspath(sys.argv[1]), os.environ["RENAME_FAULT"], int(os.environ["RENAME_FAULT_AT"])
real, calls = os.replace, [0]
def replace(source, target, **options):
    if folder in (os.path.dirname(source), os.path.dirname(target)):
        calls[0] += 1
        with open(os.environ["RENAMES"], "w") as f:
            f.write(str(calls[0]))
        if calls[0] == at and fault == "fail":
            raise OSError(errno.EIO, "Input/output error", target)
        if calls[0] == at or calls[0] == at + 1 and fault == "interrupt twice":
            os.kill(os.getpid(), signal.SIGKILL if fault == "kill" else signal.SIGINT)
    return real(source, target, **options)
os.replace = replace
if fault == "interrupt ignored":
    signal.signal(signal.SIGINT, signal.SIG_IGN)
sys.argv[0] = {PUBLISH!r}
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def with_rename_fault(folder, fault, at, signed=False):
    counted = os.path.join(WORK, "renames")
    write(counted, b"0")
    done = publish(folder, signed, command=("-c", RENAME_FAULT), RENAME_FAULT=fault, RENAME_FAULT_AT=str(at),
                   RENAMES=counted)
    return done, int(open(counted).read())


def failing_tool(tool):
    """A folder for PATH whose TOOL fails, as a run's step can."""
    tools = os.path.join(WORK, "failing-" + tool)
    if not os.path.isdir(tools):
        write(os.path.join(tools, tool), b"#!/bin/sh\necho 'a step that fails' >&2\nexit 1\n")
        os.chmod(os.path.join(tools, tool), 0o755)
    return tools


@check
def the_moving_in_stopped_at_each_rename_leaves_the_old_release_or_none_that_looks_whole():
    # An unsigned run over a signed release: every name of it leaves or is replaced.
    folder = fresh("moving-in")
    published(folder)
    before, kept = snapshot(folder), os.path.join(WORK, "moving-in-before")
    shutil.copytree(folder, kept)
    done, renames = with_rename_fault(folder, "none", 0)
    expect_equal((done.returncode, done.stderr), (0, UNSIGNED), "publish.py counting its renames")
    after = snapshot(folder)
    for fault, status, said in (("fail", 1, "Input/output error"), ("interrupt", 130, "make_packages: interrupted"),
                                ("interrupt twice", 130, "make_packages: interrupted"), ("kill", -signal.SIGKILL, "")):
        for at in range(1, renames + 1):
            shutil.rmtree(folder)
            shutil.copytree(kept, folder)
            done, _ = with_rename_fault(folder, fault, at)
            what = f"{fault} at rename {at} of {renames}"
            expect(done.returncode == status and said in done.stderr, f"{what}: {done.returncode}, {done.stderr!r}")
            if fault != "kill":
                expect(snapshot(folder) == before, f"{what}: the folder is not as it was: "
                       f"{sorted(set(before) ^ set(snapshot(folder)))[:6]}")
            else:
                # Killed, it cannot put back: it leaves the old release, the new, or no SHA256SUMS;
                # and so does a run after it that fails; a run again that does not makes the new.
                for then in ("killed", "then a run that fails"):
                    left = {name: data for name, data in snapshot(folder).items() if not name.startswith(".publishing-")}
                    expect(left in (before, after) or "SHA256SUMS" not in left,
                           f"{what}, {then}: a release that looks whole: {sorted(set(before) ^ set(left))[:6]}")
                    refused(publish(folder, False, failing_tool("dpkg-deb")), "a step that fails", f"{what}, {then}")
                published(folder, signed=False)
                expect_equal((snapshot(folder), checked(folder, signed=False)), (after, (0, "")), f"{what}, then a run again")
    # Started ignoring SIGINT, it goes on.
    shutil.rmtree(folder)
    shutil.copytree(kept, folder)
    done, _ = with_rename_fault(folder, "interrupt ignored", renames // 2)
    expect_equal((done.returncode, done.stderr, snapshot(folder)), (0, UNSIGNED, after), "SIGINT ignored, then sent")
    # A signed run killed before its last rename, SHA256SUMS.asc's: the new release unsigned,
    # never the old signature beside the new SHA256SUMS, after a run that fails too.
    shutil.rmtree(folder)
    shutil.copytree(kept, folder)
    _, signed_renames = with_rename_fault(folder, "none", 0, signed=True)
    shutil.rmtree(folder)
    shutil.copytree(kept, folder)
    done, _ = with_rename_fault(folder, "kill", signed_renames, signed=True)
    refused(publish(folder, False, failing_tool("dpkg-deb")), "a step that fails", "a signed run killed, then one failing")
    expect_equal(("SHA256SUMS" in os.listdir(folder), "SHA256SUMS.asc" in os.listdir(folder), checked(folder, signed=False)),
                 (True, False, (0, "")), "a signed run killed at its last rename, then a run that fails")
    print(f"     {renames} renames, each failed, interrupted, interrupted twice and killed; a signed run killed at the last"
          f" of its {signed_renames}")


# createrepo_c as a full disk or a fault could leave its index, with status 0: each is caught
# before the release is moved in.
BROKEN_INDEXES = (
    ("repomd.xml empty", ': > "$data/repomd.xml"', "repomd.xml: no element found"),
    ("repomd.xml missing", 'rm "$data/repomd.xml"', "repomd.xml: [Errno 2]"),
    ("repomd.xml naming no files",
     'echo \'<repomd xmlns="http://linux.duke.edu/metadata/repo"/>\' > "$data/repomd.xml"', "names no files"),
    ("a file it names changed", 'for f in "$data"/*-primary.xml.gz; do echo >> "$f"; done', "is not the file repomd.xml"),
    ("a file it names missing", 'rm "$data"/*-primary.xml.gz', "primary.xml.gz: No such file or directory"),
)


@check
def a_broken_rpm_index_is_refused_though_createrepo_c_says_it_made_it():
    for what, spoil, said in BROKEN_INDEXES:
        tools = os.path.join(WORK, "createrepo_c-" + str(BROKEN_INDEXES.index((what, spoil, said))))
        write(os.path.join(tools, "createrepo_c"), f"""#!/bin/sh
{shutil.which("createrepo_c")} "$@" || exit
for top; do :; done
data="$top/repodata"
{spoil}
""".encode())
        os.chmod(os.path.join(tools, "createrepo_c"), 0o755)
        folder = fresh("index-" + os.path.basename(tools))
        before = snapshot(folder)
        done = publish(folder, tools=tools)
        refused(done, "createrepo_c made a broken index", what)
        expect(said in done.stderr, f"{what}: {done.stderr!r}")
        expect(snapshot(folder) == before, f"{what}: the folder changed")


# What gpg writes, dated: two signatures of one file differ.
SIGNATURES = (".asc", ".sig", "InRelease", "Release.gpg")


@check
def the_rpm_index_is_the_same_for_the_same_rpms():
    # Two runs over one signed release keep its RPMs (rpmsign leaves a signature that is
    # there): all but the signatures comes out the same, rpm/repodata too.
    folder = fresh("index-twice")
    published(folder)
    first = snapshot(folder)
    time.sleep(1.1)  # another second, for any time the index takes from the clock
    published(folder)
    second = snapshot(folder)
    differ = sorted(name for name in first if first[name] != second.get(name) and not name.endswith(SIGNATURES))
    expect_equal(differ, [], "what two runs over one release made apart")


if __name__ == "__main__":
    missing = [tool for tool in TOOLS if shutil.which(tool) is None]
    if missing:
        skip_all(f"{', '.join(missing)} not there (scripts/deps packages installs them)")
    run_all()
