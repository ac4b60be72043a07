"""The signed release, checked by the tools that install it: packaging/publish.py run over a
copy of build/packages with throwaway keys, each made in a GnuPG home of its own; then gpgv
on SHA256SUMS.asc, rpm -K on the RPMs, apt-get on the apt repository, dnf on the rpm one and
pacman-key on the Arch package's .sig, each given a changed file or another key too. Run by
tests/packages.py, with its checks."""
import atexit
import glob
import os
import shutil
import struct
import subprocess
import sys
import tempfile

from harness import Skipped, check, expect, expect_equal

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PACKAGES = os.path.join(ROOT, "build", "packages")
sys.path.insert(0, os.path.join(ROOT, "packaging"))
from publish import LISTED, PACKAGE_ENDINGS  # noqa: E402  the packages the release signs and lists

ADDRESS = "https://tailtrim.invalid/releases/test"
REPOSITORY = "https://tailtrim.invalid/repository-test"
KEYRING = "tailtrim-archive-keyring"
# What gpg writes in place of a signature's own: it signs, so these differ from run to run.
SIGNATURES = (".asc", ".sig", "InRelease", "Release.gpg")

_work = tempfile.TemporaryDirectory(prefix="signed-release-")
WORK = _work.name
os.chmod(WORK, 0o755)  # apt's gpgv and its file method run as _apt, which must read the keyrings and packages
_keys = {}
_runs = {}


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, stdin=subprocess.DEVNULL, **options)


@atexit.register
def stop_agents():
    """The gpg-agent of each GnuPG home here, the keys', pacman-key's and dnf's, stopped
    before the homes go."""
    for folder, _, names in os.walk(WORK):
        if "pubring.kbx" in names or "pubring.gpg" in names:
            run(["gpgconf", "--homedir", folder, "--kill", "gpg-agent"])


def key(name, kind="rsa3072"):
    """(GnuPG home, fingerprint) of a throwaway key without a passphrase, made once a name."""
    if name not in _keys:
        home = os.path.join(WORK, f"gnupg-{name}")
        os.mkdir(home, 0o700)
        made = run(["gpg", "--homedir", home, "--batch", "--passphrase", "", "--quick-gen-key",
                    f"{name} <{name}@tailtrim.invalid>", kind, "sign", "never"])
        expect_equal(made.returncode, 0, f"gpg --quick-gen-key: {made.stderr}")
        listing = run(["gpg", "--homedir", home, "--with-colons", "--list-secret-keys"]).stdout
        _keys[name] = (home, next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")))
    return _keys[name]


def publish(name, signer=None, fingerprint=None):
    """packaging/publish.py over a copy of the packages scripts/package made, signed by the
    key `signer` (or none): (the folder, its run). Made once a name."""
    if name in _runs:
        return _runs[name]
    folder = os.path.join(WORK, name)
    os.mkdir(folder)
    for path in sorted(glob.glob(os.path.join(PACKAGES, "*"))):
        if path.endswith(PACKAGE_ENDINGS):
            shutil.copy(path, folder)
    # The RPMs as rpmbuild makes them, though scripts/package may have signed them.
    for rpm in glob.glob(os.path.join(folder, "*.rpm")):
        unsigned = run(["rpmsign", "--delsign", rpm])
        expect_equal(unsigned.returncode, 0, f"rpmsign --delsign: {unsigned.stderr}")
    expect(glob.glob(os.path.join(folder, "*.deb")) and glob.glob(os.path.join(folder, "*.rpm")),
           f"no .deb or RPM in {PACKAGES} (scripts/package)")
    if not glob.glob(os.path.join(folder, "*.pkg.tar.zst")):
        # Where no Arch package is made, a stand-in: its signature is made and checked alike.
        shutil.copy(os.path.join(folder, "tailtrim_" + version() + "_amd64.deb"),
                    os.path.join(folder, f"tailtrim-{version()}-1-x86_64.pkg.tar.zst"))
    env = {variable: value for variable, value in os.environ.items() if variable not in ("GNUPGHOME", "PACKAGE_SIGNING_KEY")}
    if signer:
        home, own = key(signer)
        env.update(GNUPGHOME=home, PACKAGE_SIGNING_KEY=fingerprint or own)
    done = run([sys.executable, os.path.join(ROOT, "packaging", "publish.py"), folder, ADDRESS, REPOSITORY], env=env)
    _runs[name] = folder, done
    return folder, done


def signed(name="signed", signer="release"):
    folder, done = publish(name, signer)
    expect_equal((done.returncode, done.stderr), (0, ""), f"publish.py with a key ({name})")
    return folder


def version():
    return os.path.basename(glob.glob(os.path.join(PACKAGES, "tailtrim_*_amd64.deb"))[0]).split("_")[1]


def keyring(suffix=".gpg"):
    return os.path.join(signed(), KEYRING + suffix)


def changed_copy(path, offset=-100):
    """A copy of the file with one byte changed, `offset` from its start (or end)."""
    copy = os.path.join(WORK, "changed-" + os.path.basename(path))
    data = bytearray(open(path, "rb").read())
    data[offset] ^= 0x01
    with open(copy, "wb") as f:
        f.write(data)
    os.chmod(copy, 0o644)
    return copy


@check
def checksums_signature_checked_by_gpgv():
    folder = signed()
    listing = run(["gpg", "--with-colons", "--show-keys", keyring()]).stdout.splitlines()
    expect(listing[0].startswith("pub:") and not any(line.startswith("sec") for line in listing),
           f"{KEYRING}.gpg holds the public key alone: {listing[:1]}")
    verified = run(["gpgv", "--keyring", keyring(), "SHA256SUMS.asc", "SHA256SUMS"], cwd=folder)
    print(f"     gpgv SHA256SUMS.asc: {verified.stderr.strip().splitlines()[-1]}")
    expect_equal(verified.returncode, 0, f"gpgv SHA256SUMS.asc: {verified.stderr}")
    summed = run(["sha256sum", "-c", "SHA256SUMS"], cwd=folder)
    expect_equal(summed.returncode, 0, f"sha256sum -c SHA256SUMS: {summed.stdout}{summed.stderr}")
    # One line changed: its digest's first character.
    changed = changed_copy(os.path.join(folder, "SHA256SUMS"), 0)
    refused = run(["gpgv", "--keyring", keyring(), os.path.join(folder, "SHA256SUMS.asc"), changed])
    print(f"     gpgv SHA256SUMS.asc, one line changed: {refused.stderr.strip().splitlines()[-1]}")
    expect(refused.returncode != 0 and "BAD signature" in refused.stderr, f"gpgv of a changed SHA256SUMS: {refused}")


def rpm_signed_part(path):
    """An RPM's bytes past its signature header: what the signature covers (the main header
    and the payload), the same whether or not it is signed."""
    data = open(path, "rb").read()
    entries, size = struct.unpack(">II", data[96 + 8:96 + 16])  # past the 96-byte lead
    end = 96 + 16 + 16 * entries + size
    return data[end + (-end) % 8:]


def rpm_checked(database, rpm):
    return run(["rpm", "--dbpath", database, "-K", rpm])


@check
def rpms_signed_and_checked_by_rpm():
    folder = signed()
    database = os.path.join(WORK, "rpmdb")
    imported = run(["rpm", "--dbpath", database, "--import", keyring(".asc")])
    expect_equal((imported.returncode, imported.stderr), (0, ""), "rpm --import the release's key")
    rpms = sorted(glob.glob(os.path.join(folder, "*.rpm")) + glob.glob(os.path.join(folder, "rpm", "*.rpm")))
    for rpm in rpms:
        checked = rpm_checked(database, rpm)
        expect_equal((checked.returncode, checked.stdout), (0, f"{rpm}: digests signatures OK\n"), "rpm -K")
    print(f"     rpm -K: {rpm_checked(database, rpms[0]).stdout.strip()}")
    # A byte of the payload, which ends the file, changed.
    refused = rpm_checked(database, changed_copy(rpms[0]))
    print(f"     rpm -K, a payload byte changed: {refused.stdout.strip()}")
    expect(refused.returncode != 0 and "NOT OK" in refused.stdout, f"rpm -K of a changed RPM: {refused}")


def apt_get(state, sources, architecture, *command, cwd=None):
    """apt-get with a state, a cache and a source list of its own, for one machine."""
    os.makedirs(os.path.join(state, "lists", "partial"), exist_ok=True)
    os.makedirs(os.path.join(state, "cache", "archives", "partial"), exist_ok=True)
    with open(os.path.join(state, "sources.list"), "w") as f:
        f.write(sources)
    options = {"Dir::Etc::SourceList": os.path.join(state, "sources.list"), "Dir::Etc::SourceParts": "-",
               "Dir::State::Lists": os.path.join(state, "lists"), "Dir::State::Status": os.devnull,
               "Dir::Cache": os.path.join(state, "cache"), "APT::Architecture": architecture,
               "APT::Architectures": architecture}
    for folder, _, _ in os.walk(state):
        os.chmod(folder, 0o777)  # _apt fetches into them
    return run(["apt-get", "-q", *[f"-o{name}={value}" for name, value in options.items()], *command], cwd=cwd)


def apt_source(repository, keyring_path):
    return f"deb [signed-by={keyring_path}] file:{os.path.join(repository, 'apt')} stable main\n"


@check
def apt_accepts_the_repository_and_refuses_another_key():
    folder = signed()
    for architecture in ("amd64", "arm64"):
        state = os.path.join(WORK, f"apt-{architecture}")
        updated = apt_get(state, apt_source(folder, keyring()), architecture, "update")
        expect_equal(updated.returncode, 0, f"apt-get update ({architecture}): {updated.stdout}{updated.stderr}")
        got = os.path.join(state, "got")
        os.mkdir(got)
        os.chmod(got, 0o777)
        fetched = apt_get(state, apt_source(folder, keyring()), architecture, "download", "tailtrim", cwd=got)
        expect_equal(fetched.returncode, 0, f"apt-get download tailtrim ({architecture}): {fetched.stderr}")
        name = f"tailtrim_{version()}_{architecture}.deb"
        expect_equal(os.listdir(got), [name], f"apt-get download tailtrim ({architecture})")
        expect(open(os.path.join(got, name), "rb").read() == open(os.path.join(PACKAGES, name), "rb").read(),
               f"apt-get download gave another {name} than the release's")
        print(f"     apt-get update ({architecture}): {updated.stdout.strip().splitlines()[-2]}")
    other = signed("other-key", signer="other")
    refused = apt_get(os.path.join(WORK, "apt-other"), apt_source(other, keyring()), "amd64", "update")
    print(f"     apt-get update, signed by another key: {refused.stderr.strip().splitlines()[-1]}")
    expect(refused.returncode != 0 and "NO_PUBKEY" in refused.stderr and "is not signed" in refused.stderr,
           f"apt-get update of a repository signed by another key: {refused.stdout}{refused.stderr}")
    # A .deb in the pool changed after the index was signed: apt refuses to hand it over.
    changed = signed("changed-deb")
    deb = os.path.join(changed, "apt", "pool", f"tailtrim_{version()}_amd64.deb")
    shutil.move(changed_copy(deb), deb)
    state = os.path.join(WORK, "apt-changed")
    apt_get(state, apt_source(changed, keyring()), "amd64", "update")
    os.mkdir(os.path.join(state, "got"))
    refused = apt_get(state, apt_source(changed, keyring()), "amd64", "download", "tailtrim", cwd=os.path.join(state, "got"))
    print(f"     apt-get download, the .deb changed: {refused.stderr.strip().splitlines()[0]}")
    expect(refused.returncode != 0 and "Hash Sum mismatch" in refused.stdout + refused.stderr,
           f"apt-get download of a changed .deb: {refused.stdout}{refused.stderr}")


def dnf_install(repository, name, **settings):
    """dnf into an empty root of its own, from the release's tailtrim.repo with the
    repository's and the key's addresses made file: ones, and `settings` changed."""
    root, repos = os.path.join(WORK, f"dnf-root-{name}"), os.path.join(WORK, f"dnf-repos-{name}")
    os.makedirs(root)
    os.makedirs(repos)
    local = {"baseurl": f"file://{repository}/rpm", "gpgkey": f"file://{keyring('.asc')}", **settings}
    lines = open(os.path.join(repository, "rpm", "tailtrim.repo")).read().splitlines()
    for setting in ("gpgcheck=1", "repo_gpgcheck=1", f"baseurl={REPOSITORY}/rpm", f"gpgkey={ADDRESS}/{KEYRING}.asc"):
        expect(setting in lines, f"tailtrim.repo has no {setting}: {lines}")
    with open(os.path.join(repos, "tailtrim.repo"), "w") as f:
        f.write("".join(line.split("=")[0] + "=" + local[line.split("=")[0]] + "\n" if line.split("=")[0] in local
                        else line + "\n" for line in lines))
    done = run(["dnf", "-y", "--installroot", root, f"--setopt=reposdir={repos}", "--releasever=9",
                "--disablerepo=*", "--enablerepo=tailtrim", "install", "tailtrim"])
    return root, done


@check
def dnf_installs_from_the_repository_and_refuses_another_key():
    if os.geteuid() != 0:
        raise Skipped("dnf --installroot and chroot need root")
    if shutil.which("dnf") is None:
        raise Skipped("dnf is not there (Debian package dnf; scripts/deps packages installs it)")
    root, done = dnf_install(signed(), "release")
    expect_equal(done.returncode, 0, f"dnf install tailtrim: {done.stdout}{done.stderr}")
    print(f"     dnf install tailtrim: {done.stderr.strip().splitlines()[0]}; "
          + " ".join(done.stdout.split("Installed:", 1)[-1].split()))
    trimmed = subprocess.run(["chroot", root, "/usr/bin/tailtrim"], input=b"set STAMP=\r\n\x1a", capture_output=True,
                             timeout=60)
    expect_equal((trimmed.returncode, trimmed.stdout, trimmed.stderr), (0, b"set STAMP=", b""), "tailtrim installed by dnf")
    # Signed by another key: dnf refuses the repository's index, and where it is told not to
    # check that, the package; an RPM changed after the index was signed, it refuses too.
    changed = signed("changed-rpm")
    rpm = os.path.join(changed, "rpm", f"tailtrim-{version()}-1.x86_64.rpm")
    shutil.move(changed_copy(rpm), rpm)
    for name, repository, settings, said in (
            ("signed by another key", signed("other-key", signer="other"), {}, "repomd.xml GPG signature verification error"),
            ("signed by another key, the index unchecked", signed("other-key", signer="other"), {"repo_gpgcheck": "0"},
             "GPG check FAILED"),
            ("an RPM changed", changed, {}, "checksum")):
        root, refused = dnf_install(repository, name.replace(" ", "-").replace(",", ""), **settings)
        shown = [line for line in refused.stdout.splitlines() + refused.stderr.splitlines() if said in line]
        print(f"     dnf install, {name}: {shown[:1]}")
        expect(refused.returncode != 0 and shown and not os.path.exists(os.path.join(root, "usr", "bin", "tailtrim")),
               f"dnf install ({name}): {refused.stdout}{refused.stderr}")


@check
def arch_package_signature_checked_by_pacman_key():
    if shutil.which("pacman-key") is None:
        raise Skipped("pacman-key is not there (Debian package pacman-package-manager; scripts/deps packages)")
    folder = signed()
    package = glob.glob(os.path.join(folder, "*.pkg.tar.zst"))[0]
    keys = os.path.join(WORK, "pacman-keys")
    _, fingerprint = key("release")
    for step in (["--init"], ["--add", keyring(".asc")], ["--lsign-key", fingerprint]):
        done = run(["pacman-key", "--gpgdir", keys, *step])
        expect_equal(done.returncode, 0, f"pacman-key {step[0]}: {done.stderr}")
    verified = run(["pacman-key", "--gpgdir", keys, "--verify", package + ".sig", package])
    expect_equal(verified.returncode, 0, f"pacman-key --verify: {verified.stdout}{verified.stderr}")
    print(f"     pacman-key --verify: {[line for line in verified.stderr.splitlines() if 'signature' in line][-1]}")
    changed = changed_copy(package)
    shutil.copy(package + ".sig", changed + ".sig")
    refused = run(["pacman-key", "--gpgdir", keys, "--verify", changed + ".sig", changed])
    print(f"     pacman-key --verify, a byte changed: {refused.stderr.strip().splitlines()[-1]}")
    expect(refused.returncode != 0 and "BAD signature" in refused.stderr, f"pacman-key --verify of a changed package: {refused}")


def release_files(folder):
    """Every file of a release but the signatures by its path, RPMs by their signed part."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            if not name.endswith(SIGNATURES):
                data = rpm_signed_part(path) if name.endswith(".rpm") else open(path, "rb").read()
                found[os.path.relpath(path, folder)] = data
    return found


@check
def two_runs_with_one_key_differ_in_signatures_alone():
    # The repositories' indexes too; and the signed RPMs are, but for their signatures, the
    # unsigned ones that scripts/package made.
    first, second = release_files(signed()), release_files(signed("signed-again"))
    expect(any(name.startswith("apt/") for name in first) and any(name.startswith("rpm/") for name in first),
           f"no repositories: {sorted(first)}")
    differ = sorted(name for name in first if first[name] != second.get(name))
    # Those list each signed RPM's digest, and so differ with its signature.
    digests = ("SHA256SUMS", f"tailtrim-{version()}.cdx.json")
    expect_equal([name for name in differ if name not in digests and not name.startswith("rpm/repodata/")], [],
                 "files that differ")
    for rpm in glob.glob(os.path.join(PACKAGES, "*.rpm")):
        expect(first[os.path.basename(rpm)] == rpm_signed_part(rpm), f"{os.path.basename(rpm)} signed is another RPM")


@check
def without_a_key_the_packages_are_unsigned_and_it_says_so():
    folder, done = publish("unsigned")
    expect_equal((done.returncode, done.stderr.count("\n"), "unsigned" in done.stderr), (0, 1, True),
                 f"publish.py without a key: {done.stderr!r}")
    made = sorted(os.listdir(folder))
    expect_equal([name for name in made if not name.endswith(PACKAGE_ENDINGS)], ["SHA256SUMS", f"tailtrim-{version()}.cdx.json"],
                 "made besides the packages")
    for rpm in glob.glob(os.path.join(folder, "*.rpm")):
        checked = rpm_checked(os.path.join(WORK, "rpmdb-empty"), rpm)
        expect_equal(checked.stdout, f"{rpm}: digests OK\n", "rpm -K of an unsigned RPM")


@check
def the_signing_key_must_be_named_by_fingerprint_and_rsa_3072_or_more():
    _, weak = key("weak", "rsa2048")
    _, release_key = key("release")
    for name, fingerprint, said in (("by-short-id", release_key[-16:], "full fingerprint"),
                                    ("weak-key", weak, "not RSA of 3072 bits or more"),
                                    ("not-in-keyring", "0" * 40, "find the secret key")):
        folder, done = publish(name, "weak" if name == "weak-key" else "release", fingerprint)
        expect(done.returncode == 1 and done.stderr.count("\n") == 1 and said in done.stderr,
               f"publish.py with PACKAGE_SIGNING_KEY {name}: {done.returncode}, {done.stderr!r}")
        expect(not glob.glob(os.path.join(folder, "*.asc")), f"{name}: signatures made")
