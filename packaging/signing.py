"""The release's signatures, made with the maintainer's OpenPGP key from their own GnuPG
keyring (GNUPGHOME, or ~/.gnupg): PACKAGE_SIGNING_KEY names it by its fingerprint. Only gpg
and rpmsign ever touch the secret key; nothing here copies, prints or stores it."""
import os
import re
import subprocess
import sys
import tempfile

from release import write

KEY_SETTING = "PACKAGE_SIGNING_KEY"
# rpm on RHEL 8 and Amazon Linux 2 checks RSA signatures of this many bits and more.
SMALLEST_RSA_BITS = 3072
RSA = "1"  # OpenPGP's number for RSA, in gpg's --with-colons listing


def gnupg_home():
    return os.environ.get("GNUPGHOME") or os.path.expanduser("~/.gnupg")


def gpg(*arguments, what):
    done = subprocess.run(["gpg", "--batch", "--no-tty", "--homedir", gnupg_home(), *arguments], capture_output=True)
    if done.returncode != 0:
        lines = done.stderr.decode(errors="replace").strip().splitlines()
        sys.exit(f"make_packages: gpg failed to {what}: {lines[-1] if lines else 'status ' + str(done.returncode)}")
    return done.stdout


def signing_key():
    """The fingerprint PACKAGE_SIGNING_KEY names, once gpg holds its secret part and it is RSA
    of 3072 bits or more; None where it is not set."""
    fingerprint = os.environ.get(KEY_SETTING, "").replace(" ", "").upper()
    if not fingerprint:
        return None
    if not re.fullmatch(r"[0-9A-F]{40}", fingerprint):
        sys.exit(f"make_packages: {KEY_SETTING} must be a key's full fingerprint (40 hex digits)")
    listing = gpg("--with-colons", "--list-secret-keys", "--", fingerprint,
                  what=f"find the secret key {fingerprint} in {gnupg_home()}").decode()
    key = next(line.split(":") for line in listing.splitlines() if line.startswith("sec:"))
    if key[3] != RSA or int(key[2]) < SMALLEST_RSA_BITS:
        sys.exit(f"make_packages: the key {fingerprint} is not RSA of {SMALLEST_RSA_BITS} bits or more")
    return fingerprint


def export_keyrings(key, folder):
    """The public key twice: binary, for apt's signed-by=; armored, for rpm --import and gpgkey=."""
    paths = []
    for suffix, armor in ((".gpg", []), (".asc", ["--armor"])):
        path = os.path.join(folder, "tailtrim-archive-keyring" + suffix)
        write(path, gpg("--export-options", "export-minimal", *armor, "--export", key, what="export the public key"))
        paths.append(path)
    return paths


def detached_signature(key, path, armor=True, signature=None):
    """A detached signature of PATH: by default PATH.asc (armored) or PATH.sig (binary, as
    pacman reads them) beside it."""
    signature = signature or path + (".asc" if armor else ".sig")
    gpg("--yes", "--local-user", key, "--digest-algo", "SHA512", *(["--armor"] if armor else []),
        "--output", signature, "--detach-sign", path, what=f"sign {os.path.basename(path)}")
    return signature


def source_signature(key, folder):
    """The source release's own detached signature, tailtrim-VERSION.tar.gz.asc, which Debian's
    uscan and Fedora's %gpgverify check beside it; None where `folder` holds no source release."""
    names = [name for name in sorted(os.listdir(folder)) if re.fullmatch(r"tailtrim-[\d.]+\.tar\.gz", name)]
    return detached_signature(key, os.path.join(folder, names[0])) if names else None


def clear_signed(key, path, signed):
    gpg("--yes", "--local-user", key, "--digest-algo", "SHA512", "--output", signed, "--clearsign", path,
        what=f"clear-sign {os.path.basename(path)}")
    return signed


def sign_rpm(key, rpm):
    """The RPM signed in place. rpmsign runs gpg with the caller's GnuPG home; HOME is a
    folder of its own, so that no ~/.rpmmacros of the user's counts."""
    with tempfile.TemporaryDirectory() as home:
        done = subprocess.run(["rpmsign", "--define", f"_gpg_name {key}", "--define", "__gpg /usr/bin/gpg",
                               "--define", "_gpg_digest_algo sha256", "--addsign", rpm],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              env={**os.environ, "HOME": home, "GNUPGHOME": gnupg_home()})
    if done.returncode != 0:
        sys.exit(f"make_packages: rpmsign failed for {os.path.basename(rpm)}: {done.stderr.strip().splitlines()[-1:]}")
