"""The last stage of a release, over a folder of made packages: with the signing key, each
RPM signed in place and each Arch package given its .sig, the public key as
tailtrim-archive-keyring.gpg and .asc, the source release's own .asc, the apt and rpm
repositories (apt/, rpm/); then the bill of materials (sbom.py), SHA256SUMS over every package
and it, and with the key their signature SHA256SUMS.asc. Without the
key, one line says that the packages are unsigned, and only SHA256SUMS is made.

Usage: publish.py FOLDER ADDRESS REPOSITORY   (ADDRESS: where the release's files are
published; REPOSITORY: where apt/ and rpm/ are, the same address for every release)
The driver, make_packages.py, runs it on build/packages; the tests on a copy."""
import hashlib
import os
import sys

from apt_repository import apt_repository
from release import read, write
from rpm_repository import rpm_repository
from sbom import bill_of_materials
from signing import KEY_SETTING, detached_signature, export_keyrings, sign_rpm, signing_key, source_signature

PACKAGE_ENDINGS = (".deb", ".rpm", ".tar.gz", ".zip", ".pkg.tar.zst")
# What SHA256SUMS lists, by how the name ends: the packages, and the package managers'
# manifests that name them.
LISTED = PACKAGE_ENDINGS + (".yaml", ".json", ".rb", "PKGBUILD", ".SRCINFO")


def package_files(folder):
    """Every package and manifest below `folder`, by its path there, its subfolders' too."""
    return sorted(os.path.relpath(os.path.join(top, name), folder) for top, _, names in os.walk(folder)
                  for name in names if name.endswith(LISTED))


def checksums(folder):
    path = os.path.join(folder, "SHA256SUMS")
    lines = "".join(f"{hashlib.sha256(read(folder, name)).hexdigest()}  {name}\n" for name in package_files(folder))
    write(path, lines.encode())
    return path


def publish(folder, address, repository):
    """The paths made, in the order made."""
    key = signing_key()
    made = []
    if key:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if name.endswith(".rpm"):
                sign_rpm(key, path)
            elif name.endswith(".pkg.tar.zst"):
                made.append(detached_signature(key, path, armor=False))
        made += filter(None, [source_signature(key, folder)])
        keyring, armored = export_keyrings(key, folder)
        made += [keyring, armored]
        made += filter(None, [apt_repository(folder, key), rpm_repository(folder, key, address, repository, armored)])
    else:
        print(f"make_packages: {KEY_SETTING} is not set: the packages are unsigned, and no apt or rpm"
              " repository is made", file=sys.stderr)
    made.append(bill_of_materials(folder, PACKAGE_ENDINGS))  # of the packages as signed
    made.append(checksums(folder))
    if key:
        made.append(detached_signature(key, made[-1]))
    return made


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: publish.py FOLDER ADDRESS REPOSITORY")
    for path in publish(*sys.argv[1:]):
        print("package:", path)
