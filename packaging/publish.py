"""The last stage of a release, over a folder of made packages: with the signing key, each
RPM signed in place and each Arch package given its .sig, the public key as
tailtrim-archive-keyring.gpg and .asc, the source release's own .asc, the apt and rpm
repositories (apt/, rpm/); then the bill of materials (sbom.py), SHA256SUMS over every package
and it, and with the key their signature SHA256SUMS.asc. Without the
key, one line says that the packages are unsigned, and only SHA256SUMS is made.

Each step makes its files in the stage, a copy of the folder's packages, as if it were the
folder: the release is moved in only once every step has done (staging.py), so that a step
that fails, a full disk or Ctrl-C leaves the folder as it was. A step added is a call in
publish() below, before the checksums where SHA256SUMS is to list what it makes.

Usage: publish.py FOLDER ADDRESS REPOSITORY   (ADDRESS: where the release's files are
published; REPOSITORY: where apt/ and rpm/ are, the same address for every release)
The driver, make_packages.py, runs it on build/packages; the tests on a copy."""
import hashlib
import os
import sys

from apt_repository import apt_repository
from release import MANIFEST_ENDINGS, run_stage, write
from release_key import expect_release_key
from rpm_repository import rpm_repository
from sbom import bill_of_materials
from signing import KEY_SETTING, detached_signature, export_keyrings, sign_rpm, signing_key, source_signature
from staging import staged

PACKAGE_ENDINGS = (".deb", ".rpm", ".tar.gz", ".zip", ".pkg.tar.zst")
# What SHA256SUMS lists, by how the name ends: the packages, and the package managers'
# manifests that name them.
LISTED = PACKAGE_ENDINGS + MANIFEST_ENDINGS


def package_files(folder):
    """Every package and manifest below `folder`, by its path there, its subfolders' too."""
    return sorted(os.path.relpath(os.path.join(top, name), folder) for top, _, names in os.walk(folder)
                  for name in names if name.endswith(LISTED))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def checksum_line(digest, name):
    """As sha256sum writes it: a name with a backslash, a line feed or a carriage return has
    them escaped, and its line begins with a backslash, so that no name can split its line."""
    escaped = name.replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r")
    return ("\\" if escaped != name else "") + f"{digest}  {escaped}\n"


def checksums(folder):
    path = os.path.join(folder, "SHA256SUMS")
    lines = "".join(checksum_line(sha256(os.path.join(folder, name)), name) for name in package_files(folder))
    write(path, lines.encode(errors="surrogateescape"))  # a name's bytes as they are, UTF-8 or not
    return path


def sign_packages(folder, key):
    """Each RPM signed in place, each Arch package given its .sig: the .sig files."""
    made = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".rpm"):
            sign_rpm(key, path)
        elif name.endswith(".pkg.tar.zst"):
            made.append(detached_signature(key, path, armor=False))
    return made


def publish(folder, address, repository):
    """The paths made, in the order made, once they are in FOLDER."""
    folder = os.path.abspath(folder)  # the caller's FOLDER, whatever folder a step runs a tool in
    key = signing_key()
    expect_release_key(key)
    if not key:
        print(f"make_packages: {KEY_SETTING} is not set: the packages are unsigned, and no apt or rpm"
              " repository is made", file=sys.stderr)
    with staged(folder) as stage:
        made = []
        if key:
            made += sign_packages(stage, key)
            made += filter(None, [source_signature(key, stage)])
            keyring, armored = export_keyrings(key, stage)
            made += [keyring, armored]
            made += filter(None, [apt_repository(stage, key), rpm_repository(stage, key, address, repository, armored)])
        made.append(bill_of_materials(stage, PACKAGE_ENDINGS))  # of the packages as signed
        made.append(checksums(stage))
        if key:
            made.append(detached_signature(key, made[-1]))
        made = [os.path.join(folder, os.path.relpath(path, stage)) for path in made]
    return made


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: publish.py FOLDER ADDRESS REPOSITORY")
    for path in publish(*sys.argv[1:]):
        print("package:", path)


if __name__ == "__main__":
    run_stage(main)
