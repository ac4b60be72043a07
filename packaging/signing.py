"""The release's signatures, made with the maintainer's OpenPGP key from their own GnuPG
keyring (GNUPGHOME, or ~/.gnupg): PACKAGE_SIGNING_KEY names it by its fingerprint. Only gpg
and rpmsign ever touch the secret key; nothing here copies, prints or stores it.

The key named is the one that signs, and the one checked: gpg is given it as FPR!, which
keeps gpg (and rpmsign, through it) from choosing a signing subkey in its place, and each
signature gpg makes is checked to be that key's."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from release import write

KEY_SETTING = "PACKAGE_SIGNING_KEY"
# rpm on RHEL 8 and Amazon Linux 2 checks RSA signatures of this many bits and more.
SMALLEST_RSA_BITS = 3072
RSA = "1"  # OpenPGP's number for RSA, in gpg's --with-colons listing
# A key's validity, field 2 of its --with-colons record, where it may not sign.
UNUSABLE = {"r": "is revoked", "e": "has expired", "i": "is not valid", "n": "is not valid", "d": "is disabled"}
STATUS = "[GNUPG:] "
KEYRING = "tailtrim-archive-keyring"  # the public key's files, .gpg and .asc


def gnupg_home():
    return os.environ.get("GNUPGHOME") or os.path.expanduser("~/.gnupg")


def reason(stderr, status):
    """A tool's own last word, in one line: its last line that is not a gpg status line."""
    lines = [line for line in stderr.strip().splitlines() if line.strip() and not line.startswith(STATUS)]
    return lines[-1].strip() if lines else f"status {status}"


def gpg(*arguments, what, status=False):
    """gpg's output; with `status`, and its status lines too (given --status-fd 2), each split."""
    done = subprocess.run(["gpg", "--batch", "--no-tty", "--homedir", gnupg_home(), *arguments], capture_output=True,
                          stdin=subprocess.DEVNULL)
    stderr = done.stderr.decode(errors="replace")
    if done.returncode != 0:
        sys.exit(f"make_packages: gpg failed to {what}: {reason(stderr, done.returncode)}")
    if status:
        return done.stdout, [line[len(STATUS):].split() for line in stderr.splitlines() if line.startswith(STATUS)]
    return done.stdout


def key_records(listing):
    """{fingerprint: record} of each key and subkey in a --with-colons listing: each record
    (sec, ssb) is followed by its fpr record, whose field 10 is the fingerprint."""
    records = [line.split(":") for line in listing.splitlines()]
    return {following[9]: record for record, following in zip(records, records[1:])
            if record[0] in ("sec", "ssb") and following[0] == "fpr"}


def unfit(record):
    """Why a primary key's record may not sign the release, or None."""
    if record[1] in UNUSABLE:
        return UNUSABLE[record[1]]
    if "D" in record[11]:
        return UNUSABLE["d"]
    if record[6] and int(record[6]) <= time.time():
        return "has expired"
    if "s" not in record[11]:  # the key's own capabilities are the lower-case letters
        return "cannot sign (a certify-only key)"
    if record[3] != RSA or int(record[2]) < SMALLEST_RSA_BITS:
        return f"is not RSA of {SMALLEST_RSA_BITS} bits or more"
    if record[14] == "#":
        return f"has no secret part in {gnupg_home()} (a stub)"
    return None


def signing_key():
    """The fingerprint PACKAGE_SIGNING_KEY names, once gpg holds the secret part of that
    primary key and it may sign (see unfit); None where it is not set."""
    fingerprint = os.environ.get(KEY_SETTING, "").replace(" ", "").upper()
    if not fingerprint:
        return None
    if not re.fullmatch(r"[0-9A-F]{40}", fingerprint):
        sys.exit(f"make_packages: {KEY_SETTING} must be a key's full fingerprint (40 hex digits)")
    listing = gpg("--with-colons", "--list-secret-keys", "--", fingerprint,
                  what=f"find the secret key {fingerprint} in {gnupg_home()}").decode()
    record = key_records(listing).get(fingerprint)
    if record is None or record[0] != "sec":
        sys.exit(f"make_packages: {fingerprint} is not a primary key's fingerprint (a subkey's?): "
                 f"{KEY_SETTING} names the release key itself, which signs")
    problem = unfit(record)
    if problem:
        sys.exit(f"make_packages: the key {fingerprint} {problem}")
    return fingerprint


def export_keyrings(key, folder):
    """The public key twice: binary, for apt's signed-by=; armored, for rpm --import and gpgkey=."""
    paths = []
    for suffix, armor in ((".gpg", []), (".asc", ["--armor"])):
        path = os.path.join(folder, KEYRING + suffix)
        write(path, gpg("--export-options", "export-minimal", *armor, "--export", key, what="export the public key"))
        paths.append(path)
    return paths


def signature_of(key, path, how, signature):
    """SIGNATURE written whole once gpg has made it with KEY and no other (SIG_CREATED's last
    field is the fingerprint of the key that signed)."""
    what = f"sign {os.path.basename(path)}"
    made, status = gpg("--status-fd", "2", "--local-user", key + "!", "--digest-algo", "SHA512", *how, "--output", "-",
                       path, what=what, status=True)
    signers = [line[-1] for line in status if line[0] == "SIG_CREATED"]
    if signers != [key]:
        sys.exit(f"make_packages: gpg failed to {what}: signed by {signers or 'no key'}, not by {key}")
    if not made:
        sys.exit(f"make_packages: gpg failed to {what}: it gave no signature")
    write(signature, made)
    return signature


def detached_signature(key, path, armor=True, signature=None):
    """A detached signature of PATH: by default PATH.asc (armored) or PATH.sig (binary, as
    pacman reads them) beside it."""
    return signature_of(key, path, ["--armor", "--detach-sign"] if armor else ["--detach-sign"],
                        signature or path + (".asc" if armor else ".sig"))


def source_signature(key, folder):
    """The source release's own detached signature, tailtrim-VERSION.tar.gz.asc, which Debian's
    uscan and Fedora's %gpgverify check beside it; None where `folder` holds no source release."""
    names = [name for name in sorted(os.listdir(folder)) if re.fullmatch(r"tailtrim-[\d.]+\.tar\.gz", name)]
    return detached_signature(key, os.path.join(folder, names[0])) if names else None


def clear_signed(key, path, signed):
    return signature_of(key, path, ["--clearsign"], signed)


def sign_rpm(key, rpm):
    """The RPM signed in place. rpmsign runs the gpg on PATH, as the rest does, with the
    caller's GnuPG home; HOME is a folder of its own, so that no ~/.rpmmacros of the user's
    counts."""
    with tempfile.TemporaryDirectory() as home:
        done = subprocess.run(["rpmsign", "--define", f"_gpg_name {key}!", "--define", f"__gpg {shutil.which('gpg')}",
                               "--define", "_gpg_digest_algo sha256", "--addsign", rpm],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env={**os.environ, "HOME": home, "GNUPGHOME": gnupg_home()})
    if done.returncode != 0:
        # gpg's own reason ("gpg: signing failed: ...") where rpmsign passes it on, before its own.
        said = [line for line in done.stderr.splitlines() if line.startswith("gpg: ")]
        sys.exit(f"make_packages: rpmsign failed for {os.path.basename(rpm)}: "
                 f"{said[-1] if said else reason(done.stderr, done.returncode)}")
