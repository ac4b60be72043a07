"""The signed release, checked by the tools that install it: packaging/publish.py run over a
copy of build/packages with throwaway keys, each made in a GnuPG home of its own; then gpgv
on SHA256SUMS.asc, rpm -K on the RPMs, apt-get on the apt repository, dnf on the rpm one and
pacman-key on the Arch package's .sig, each given a changed file or another key too. And the
faults a run must survive with one line and the folder as it was: keys that may not sign,
signatures by another key, by two or empty, gpg failing or Ctrl-C at each of its calls (gpg
wrappers on PATH), createrepo_c's empty index, a full disk (a small tmpfs, as root); and the
keys that may sign, signing alone. Run by tests/packages.py, with its checks."""
import atexit
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile

from harness import Skipped, check, expect, expect_equal

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
PACKAGES = os.path.join(ROOT, "build", "packages")
sys.path.insert(0, os.path.join(ROOT, "packaging"))
from publish import PACKAGE_ENDINGS  # noqa: E402  the packages the release signs and lists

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
    if "input" not in options:
        options["stdin"] = subprocess.DEVNULL
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **options)


@atexit.register
def stop_agents():
    """The gpg-agent of each GnuPG home here, the keys', pacman-key's and dnf's, stopped
    before the homes go."""
    for folder, _, names in os.walk(WORK):
        if "pubring.kbx" in names or "pubring.gpg" in names:
            run(["gpgconf", "--homedir", folder, "--kill", "gpg-agent"])


def key(name, kind="rsa3072", usage="sign", expiry="never", options=()):
    """(GnuPG home, fingerprint) of a throwaway key without a passphrase, made once a name."""
    if name not in _keys:
        home = os.path.join(WORK, f"gnupg-{name}")
        os.mkdir(home, 0o700)
        made = run(["gpg", "--homedir", home, "--batch", "--passphrase", "", *options, "--quick-gen-key",
                    f"{name} <{name}@tailtrim.invalid>", kind, usage, expiry])
        expect_equal(made.returncode, 0, f"gpg --quick-gen-key: {made.stderr}")
        listing = run(["gpg", "--homedir", home, "--with-colons", "--list-secret-keys"]).stdout
        _keys[name] = (home, next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")))
    return _keys[name]


def gpg_in(home, *arguments, what):
    """gpg's output in the GnuPG home given, once it has done."""
    done = run(["gpg", "--homedir", home, "--batch", "--passphrase", "", *arguments])
    expect_equal(done.returncode, 0, f"gpg {what}: {done.stderr}")
    return done.stdout


def with_subkey(name, usage="sign"):
    """(GnuPG home, fingerprint, the subkey's fingerprint) of key(name, usage=usage) given a
    newer signing subkey, RSA of 2048 bits, which gpg and rpmsign would choose to sign with."""
    made = name in _keys
    home, fingerprint = key(name, usage=usage)
    if not made:
        gpg_in(home, "--quick-add-key", fingerprint, "rsa2048", "sign", what="--quick-add-key")
    listing = gpg_in(home, "--with-colons", "--list-secret-keys", what="--list-secret-keys")
    return home, fingerprint, [line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:")][-1]


def disabled(name):
    """key(name), disabled in its keyring (gpg still signs with it when it is named)."""
    made = name in _keys
    home, fingerprint = key(name)
    if not made:
        gpg_in(home, "--edit-key", fingerprint, "disable", "quit", what="--edit-key disable")
    return home, fingerprint


def with_another(name, certified=False):
    """(GnuPG home, fingerprint, the other's fingerprint) of key(name) with another secret
    key beside it in its keyring, made once; `certified`, that key's certification of it."""
    made = name in _keys
    home, fingerprint = key(name)
    if not made:
        gpg_in(home, "--quick-gen-key", f"another {name} <another@tailtrim.invalid>", "rsa3072", "sign", "never",
               what="--quick-gen-key another")
    listing = gpg_in(home, "--with-colons", "--list-secret-keys", f"another {name}", what="--list-secret-keys")
    other = next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))
    if certified and not made:
        gpg_in(home, "--local-user", other, "--quick-sign-key", fingerprint, what="--quick-sign-key")
    return home, fingerprint, other


def revoked(name):
    """key(name), revoked by the certificate gpg made with it (each line of which but the
    header and footer gpg begins with ':', so that it is not imported by mistake)."""
    home, fingerprint = key(name)
    certificate = os.path.join(home, "openpgp-revocs.d", fingerprint + ".rev")
    if os.path.exists(certificate):
        text = open(certificate).read().replace(":-----BEGIN", "-----BEGIN")
        done = run(["gpg", "--homedir", home, "--batch", "--import"], input=text)
        expect_equal(done.returncode, 0, f"gpg --import the revocation: {done.stderr}")
        os.remove(certificate)
    return home, fingerprint


def fresh(name):
    """A copy of the packages scripts/package made, as it made them, in WORK/NAME."""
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
    return folder


def small(name):
    """A release of two packages, quick to sign: the source release and the x86-64 RPM, as
    rpmbuild made it."""
    folder = os.path.join(WORK, name)
    os.mkdir(folder)
    for package in (f"tailtrim-{version()}.tar.gz", f"tailtrim-{version()}-1.x86_64.rpm"):
        shutil.copy(os.path.join(PACKAGES, package), folder)
    unsigned = run(["rpmsign", "--delsign", os.path.join(folder, f"tailtrim-{version()}-1.x86_64.rpm")])
    expect_equal(unsigned.returncode, 0, f"rpmsign --delsign: {unsigned.stderr}")
    return folder


def run_publish(folder, signer=None, fingerprint=None, cwd=None, environment=None, **options):
    """packaging/publish.py over FOLDER (as given: relative to `cwd`), signed by the key
    `signer` (or none), its fingerprint or the one given."""
    env = {variable: value for variable, value in os.environ.items() if variable not in ("GNUPGHOME", "PACKAGE_SIGNING_KEY")}
    if signer:
        home, own = key(signer)
        env.update(GNUPGHOME=home, PACKAGE_SIGNING_KEY=fingerprint or own, PACKAGE_TEST_RELEASE="1")
    env.update(environment or {})
    return run([sys.executable, os.path.join(ROOT, "packaging", "publish.py"), folder, ADDRESS, REPOSITORY],
               env=env, cwd=cwd, **options)


def publish(name, signer=None, fingerprint=None):
    """packaging/publish.py over a copy of the packages, signed by the key `signer` (or
    none): (the folder, its run). Made once a name."""
    if name not in _runs:
        folder = fresh(name)
        _runs[name] = folder, run_publish(folder, signer, fingerprint)
    return _runs[name]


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


def snapshot(folder):
    """Every file and folder below FOLDER, hidden ones too: {path: its bytes, or None}."""
    found = {}
    for top, folders, names in os.walk(folder):
        found.update({os.path.relpath(os.path.join(top, name), folder): None for name in folders})
        for name in names:
            with open(os.path.join(top, name), "rb") as f:
                found[os.path.relpath(os.path.join(top, name), folder)] = f.read()
    return found


# The keys that may not sign, each as (signer, fingerprint) for PACKAGE_SIGNING_KEY, and what
# the one line says of it.
UNFIT_KEYS = (
    ("by-short-id", lambda: ("release", key("release")[1][-16:]), "full fingerprint"),
    ("not-in-keyring", lambda: ("release", "0" * 40), "find the secret key"),
    ("rsa2048", lambda: ("weak", key("weak", "rsa2048")[1]), "not RSA of 3072 bits or more"),
    ("ed25519", lambda: ("ed25519", key("ed25519", "ed25519")[1]), "not RSA of 3072 bits or more"),
    ("a-subkeys", lambda: ("subkey", with_subkey("subkey")[2]), "not a primary key's fingerprint"),
    ("certify-only", lambda: ("certify-only", key("certify-only", usage="cert")[1]), "cannot sign"),
    ("expired", lambda: ("expired", key("expired", expiry="1y", options=("--faked-system-time", "20200101T000000"))[1]),
     "has expired"),
    ("revoked", lambda: ("revoked", revoked("revoked")[1]), "is revoked"),
    ("disabled", lambda: ("disabled", disabled("disabled")[1]), "is disabled"),
    ("dsa3072", lambda: ("dsa", key("dsa", "dsa3072")[1]), "not RSA of 3072 bits or more"),
    ("certify-only-with-a-signing-subkey", lambda: ("certify-subkey", with_subkey("certify-subkey", usage="cert")[1]),
     "cannot sign"),
    ("41-digits", lambda: ("release", key("release")[1] + "0"), "40 hex digits"),
)


@check
def a_key_that_may_not_sign_is_refused_before_anything_is_signed():
    for name, make, said in UNFIT_KEYS:
        signer, fingerprint = make()
        folder = small("unfit-" + name)
        before = snapshot(folder)
        done = run_publish(folder, signer, fingerprint)
        expect(done.returncode == 1 and done.stderr.count("\n") == 1 and said in done.stderr,
               f"publish.py with PACKAGE_SIGNING_KEY {name}: {done.returncode}, {done.stderr!r}")
        expect(snapshot(folder) == before, f"{name}: the folder changed")


def signers(folder, signature, *signed):
    """The fingerprints of the keys whose signatures gpgv finds good in SIGNATURE, by the
    keyring of the release in FOLDER."""
    checked = run(["gpgv", "--status-fd", "1", "--keyring", os.path.join(folder, KEYRING + ".gpg"), signature, *signed])
    return [line.split()[2] for line in checked.stdout.splitlines() if line.startswith("[GNUPG:] VALIDSIG ")]


@check
def the_key_named_signs_and_never_its_subkey():
    _, primary, weaker = with_subkey("subkey")
    folder = signed("subkey-signed", signer="subkey")
    dists, repodata = os.path.join(folder, "apt", "dists", "stable"), os.path.join(folder, "rpm", "repodata")
    package = glob.glob(os.path.join(folder, "*.pkg.tar.zst"))[0]
    for signature, *signed_file in ((os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS")),
                                    (os.path.join(dists, "InRelease"),),
                                    (os.path.join(dists, "Release.gpg"), os.path.join(dists, "Release")),
                                    (os.path.join(repodata, "repomd.xml.asc"), os.path.join(repodata, "repomd.xml")),
                                    (package + ".sig", package)):
        expect_equal(signers(folder, signature, *signed_file), [primary], f"who signed {os.path.relpath(signature, folder)}")
    for rpm in glob.glob(os.path.join(folder, "*.rpm")) + glob.glob(os.path.join(folder, "rpm", "*.rpm")):
        said = run(["rpm", "-qp", "--qf", "%{RSAHEADER:pgpsig}", rpm]).stdout
        expect(said.endswith("Key ID " + primary[-16:].lower()), f"{os.path.relpath(rpm, folder)} signed by: {said}")
    print(f"     signed by {primary[-16:]}, not by its subkey {weaker[-16:]}: SHA256SUMS.asc, InRelease, Release.gpg, "
          "repomd.xml.asc, the .sig, the RPMs")


def certifications(keyring_path):
    """The key ids of the signatures a keyring holds, in gpg's listing of its packets."""
    packets = run(["gpg", "--list-packets", keyring_path]).stdout
    return set(re.findall(r"^:signature packet: algo \d+, keyid (\w+)", packets, re.MULTILINE))


# A ~/.rpmmacros that would stop rpmsign, were it read: the maintainer's own never counts.
RPMMACROS = "%__gpg_sign_cmd /bin/false\n"

# The keys that may sign, each as (signer, fingerprint) for PACKAGE_SIGNING_KEY.
FIT_KEYS = (
    ("expiring-in-a-year", lambda: ("in-a-year", key("in-a-year", expiry="1y")[1])),
    ("lower-case-in-groups-of-four",
     lambda: ("release", " ".join(key("release")[1][i:i + 4] for i in range(0, 40, 4)).lower())),
    ("certified-by-another-key", lambda: ("certified", with_another("certified", certified=True)[1])),
)


@check
def a_key_that_may_sign_signs_alone():
    # And the keyring holds its own certifications alone; the RPMs are signed over SHA-256,
    # whatever the caller's ~/.rpmmacros says.
    home = os.path.join(WORK, "home-with-rpmmacros")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".rpmmacros"), "w") as f:
        f.write(RPMMACROS)
    for name, make in FIT_KEYS:
        signer, fingerprint = make()
        own = key(signer)[1]
        folder = small("fit-" + name)
        done = run_publish(folder, signer, fingerprint, environment={"HOME": home})
        expect_equal((done.returncode, done.stderr), (0, ""), f"publish.py with PACKAGE_SIGNING_KEY {name}")
        expect_equal(signers(folder, os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS")), [own],
                     f"{name}: who signed SHA256SUMS")
        expect_equal(certifications(os.path.join(folder, KEYRING + ".gpg")), {own[-16:]},
                     f"{name}: whose certifications the keyring holds")
        said = run(["rpm", "-qp", "--qf", "%{RSAHEADER:pgpsig}", glob.glob(os.path.join(folder, "*.rpm"))[0]]).stdout
        expect(said.startswith("RSA/SHA256, ") and said.endswith("Key ID " + own[-16:].lower()),
               f"{name}: the RPM's signature: {said}")


# gpg, but for the signatures it makes (the calls given --status-fd) as GPG_SIGNS says: with
# another key's besides (GPG_OTHER), by that key instead, written nowhere, or failing as gpg
# does, its reason between a line before it and a status line after.
SIGNING_GPG = f"""#!/bin/sh
gpg={shutil.which("gpg")}
case " $* " in *" --status-fd "*) ;; *) exec $gpg "$@" ;; esac
case "$GPG_SIGNS" in
  also) exec $gpg --local-user "$GPG_OTHER" "$@" ;;
  empty) exec $gpg "$@" > /dev/null ;;
  fail)
    echo 'gpg: using "'$GPG_OTHER'" as default secret key for signing' >&2
    echo "gpg: signing failed: Unusable secret key" >&2
    echo "[GNUPG:] FAILURE sign 54" >&2
    exit 2 ;;
esac
for argument; do
  shift
  [ "$last" = --local-user ] && argument=$GPG_OTHER!
  set -- "$@" "$argument"
  last=$argument
done
exec $gpg "$@"
"""

# What gpg does in place of the signature asked for, and what the one line says of it.
SIGNATURES_GONE_WRONG = (
    ("also", "signed by [", "by two keys"),
    ("instead", "signed by [", "by another key"),
    ("empty", "it gave no signature", "an empty signature"),
    ("fail", "gpg failed to sign tailtrim-{version}.tar.gz: gpg: signing failed: Unusable secret key\n", "gpg failing"),
)


@check
def a_signature_not_the_keys_alone_stops_the_run():
    _, fingerprint, other = with_another("two-keys")
    tools = faulty("gpg-signing", SIGNING_GPG, "gpg")
    for fault, said, what in SIGNATURES_GONE_WRONG:
        folder = small("signing-" + fault)
        before = snapshot(folder)
        done = run_publish(folder, "two-keys", environment={**on_path(tools), "GPG_SIGNS": fault, "GPG_OTHER": other})
        expect(done.returncode == 1 and done.stderr.count("\n") == 1 and said.format(version=version()) in done.stderr,
               f"publish.py, {what}: {done.returncode}, {done.stderr!r}")
        expect(snapshot(folder) == before, f"{what}: the folder changed")
        print(f"     {what}: {done.stderr.strip()}")


@check
def a_relative_folder_is_the_callers():
    # Run from another folder than the source tree, as a maintainer would.
    fresh("relative")
    done = run_publish("relative", "release", cwd=WORK)
    expect_equal((done.returncode, done.stderr), (0, ""), "publish.py relative")
    summed = run(["sha256sum", "-c", "--quiet", "SHA256SUMS"], cwd=os.path.join(WORK, "relative"))
    expect_equal((summed.returncode, summed.stdout), (0, ""), "sha256sum -c SHA256SUMS")
    folder = os.path.join(WORK, "relative")
    expect_equal(signers(folder, os.path.join(folder, "SHA256SUMS.asc"), os.path.join(folder, "SHA256SUMS")),
                 [key("release")[1]], "who signed SHA256SUMS")


# gpg, but for its call number GPG_FAULT_AT, counted in the file GPG_CALLS, which fails as an
# expired key makes gpg fail, or, with GPG_FAULT=interrupt, is Ctrl-C: SIGINT to the run's
# process group, the wrapper's own.
FAULTY_GPG = f"""#!/bin/sh
calls=$(($(cat "$GPG_CALLS") + 1))
echo $calls > "$GPG_CALLS"
if [ "$calls" = "$GPG_FAULT_AT" ]; then
  [ "$GPG_FAULT" = interrupt ] && kill -INT 0 && sleep 10
  echo "gpg: signing failed: Unusable secret key" >&2
  exit 2
fi
exec {shutil.which("gpg")} "$@"
"""


# createrepo_c as a full disk can leave it: status 0, and an empty repomd.xml.
EMPTY_INDEX = f"""#!/bin/sh
{shutil.which("createrepo_c")} "$@" || exit
for top; do :; done
: > "$top/repodata/repomd.xml"
"""


def faulty(tool, script, name=None):
    """A folder for PATH, with TOOL in it (by `name`, where the folder's name is another), the
    script given."""
    tools = os.path.join(WORK, "faulty-" + tool)
    tool = name or tool
    if not os.path.isdir(tools):
        os.mkdir(tools)
        with open(os.path.join(tools, tool), "w") as f:
            f.write(script)
        os.chmod(os.path.join(tools, tool), 0o755)
    return tools


def on_path(tools):
    return {"PATH": tools + os.pathsep + os.environ["PATH"]}


def release_checked(folder):
    """(status, what failed) of the check a user makes of the release (docs/packaging.md)."""
    checked = run(["sh", "-c", "gpgv --keyring ./tailtrim-archive-keyring.gpg SHA256SUMS.asc SHA256SUMS 2>/dev/null"
                   " && sha256sum -c --quiet SHA256SUMS"], cwd=folder)
    return checked.returncode, checked.stdout + checked.stderr


def run_with_faulty_gpg(folder, fault, at):
    """run_publish over FOLDER with the gpg wrapper on PATH; and how many times gpg ran."""
    tools = faulty("gpg", FAULTY_GPG)
    calls = os.path.join(tools, "calls")
    with open(calls, "w") as f:
        f.write("0\n")
    # Ctrl-C its default, though a job a shell starts in the background ignores it.
    done = run_publish(folder, "release", start_new_session=True,
                       preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
                       environment={**on_path(tools), "GPG_CALLS": calls, "GPG_FAULT_AT": str(at), "GPG_FAULT": fault})
    return done, int(open(calls).read())


@check
def a_run_that_fails_or_is_interrupted_leaves_the_release_as_it_was():
    # A second run over a finished release, failing at each call of gpg in turn (rpmsign's
    # among them) and interrupted at each: the release stays whole, and still checks.
    folder = fresh("run-again")
    first, calls = run_with_faulty_gpg(folder, "none", 0)
    expect_equal((first.returncode, first.stderr), (0, ""), "publish.py through the gpg wrapper")
    before = snapshot(folder)
    lines = set()
    for fault, status, said in (("fail", 1, "Unusable secret key"), ("interrupt", 130, "make_packages: interrupted")):
        for at in range(1, calls + 1):
            done, _ = run_with_faulty_gpg(folder, fault, at)
            expect(done.returncode == status and done.stderr.count("\n") == 1 and said in done.stderr,
                   f"gpg's call {at} of {calls}, {fault}: {done.returncode}, {done.stderr!r}")
            expect(snapshot(folder) == before, f"gpg's call {at} of {calls}, {fault}: the release changed")
            lines.add(done.stderr.strip())
    expect_equal(release_checked(folder), (0, ""), "the release, checked as a user does")
    print(f"     {calls} calls of gpg, each failed and interrupted; the lines: " + "; ".join(sorted(lines)))


@check
def an_index_that_createrepo_c_says_it_made_is_checked():
    folder = fresh("empty-index")
    before = snapshot(folder)
    done = run_publish(folder, "release", environment=on_path(faulty("createrepo_c", EMPTY_INDEX)))
    expect(done.returncode == 1 and done.stderr.count("\n") == 1 and "broken index" in done.stderr,
           f"publish.py, createrepo_c's repomd.xml empty: {done.returncode}, {done.stderr!r}")
    expect(snapshot(folder) == before, "the folder changed")


def free_bytes(folder):
    disk = os.statvfs(folder)
    return disk.f_bavail * disk.f_frsize


@check
def a_full_disk_leaves_the_folder_as_it_was():
    if os.geteuid() != 0:
        raise Skipped("mounting a tmpfs needs root")
    disk = os.path.join(WORK, "small-disk")
    os.mkdir(disk)
    mounted = run(["mount", "-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", disk])
    expect_equal(mounted.returncode, 0, f"mount -t tmpfs: {mounted.stderr}")
    try:
        folder = os.path.join(disk, "release")
        shutil.copytree(fresh("before-full-disk"), folder)
        before = snapshot(folder)
        filler = os.path.join(disk, "filler")
        # Ever more room left, from none to enough: each run fails at another step, until one
        # has room for the whole release.
        failed = []
        for left in range(0, 8 << 20, 32 << 10):  # the release needs well under 8 MiB
            with open(filler, "wb") as f:
                os.posix_fallocate(f.fileno(), 0, max(free_bytes(disk) - left, 1))
            done = run_publish(folder, "release")
            os.remove(filler)
            if done.returncode == 0:
                break
            # One line, which names the file (a write's own error names none).
            expect(done.returncode == 1 and done.stderr.count("\n") == 1 and "Traceback" not in done.stderr
                   and "make_packages: writing:" not in done.stderr, f"{left} bytes left: {done.returncode}, {done.stderr!r}")
            expect(snapshot(folder) == before, f"{left} bytes left: the folder changed")
            failed.append(f"{left // 1024} KiB: {done.stderr.strip()}")
        expect_equal(done.returncode, 0, f"publish.py with 8 MiB left: {done.stderr}")
        expect_equal(release_checked(folder), (0, ""), "the release made once there was room")
        expect_equal([name for name, data in snapshot(folder).items() if data == b""], [], "empty files in the release")
        expect(len(failed) > 3, f"runs that failed: {failed}")
        print(f"     {len(failed)} runs failed, the folder unchanged; {left // 1024} KiB were enough. The lines:")
        for line in sorted(set(line.split(": ", 1)[1] for line in failed)):
            print(f"       {line}")
    finally:
        run(["umount", disk])


@check
def make_packages_empties_build_packages_first():
    # A package of a run before, of a build this one does not make, is not in the release.
    tree = os.path.join(WORK, "tree")
    shutil.copytree(os.path.join(ROOT, "packaging"), os.path.join(tree, "packaging"))
    for name in ("CMakeLists.txt", "NEWS.md"):  # the version and its date, read where there is no git
        shutil.copy(os.path.join(ROOT, name), tree)
    stale = os.path.join(tree, "build", "packages", "tailtrim-0.9.0-1.x86_64.rpm")
    os.makedirs(os.path.dirname(stale))
    open(stale, "w").close()
    done = run([sys.executable, os.path.join(tree, "packaging", "make_packages.py")])
    expect_equal((done.returncode, done.stderr, os.listdir(os.path.dirname(stale))), (0, "", []), "make_packages.py")
