"""apt/, a Debian repository of the release's .deb files, made by apt-ftparchive: pool/ holds
them, dists/stable/ the index of each machine (main/binary-ARCH/Packages and .gz) and the
Release file over those, clear-signed as InRelease and with a detached Release.gpg."""
import email.utils
import glob
import os
import shutil
import subprocess
import sys

from release import EPOCH, fix_tree, gzip_n, write
from signing import clear_signed, detached_signature, reason

SUITE = "stable"
COMPONENT = "main"


def ftparchive(*arguments, cwd):
    done = subprocess.run(["apt-ftparchive", *arguments], capture_output=True, cwd=cwd, stdin=subprocess.DEVNULL)
    if done.returncode != 0 or not done.stdout:
        said = reason(done.stderr.decode(errors="replace"), done.returncode)
        sys.exit(f"make_packages: apt-ftparchive {arguments[-2]} failed: {said}")
    return done.stdout


def apt_repository(folder, key):
    debs = sorted(glob.glob(os.path.join(folder, "*.deb")))
    if not debs:
        return None
    top = os.path.join(folder, "apt")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(os.path.join(top, "pool"))
    for deb in debs:
        shutil.copyfile(deb, os.path.join(top, "pool", os.path.basename(deb)))
    # A .deb's name ends _ARCH.deb.
    architectures = sorted({os.path.basename(deb)[:-len(".deb")].rsplit("_", 1)[1] for deb in debs})
    dists = os.path.join(top, "dists", SUITE)
    for architecture in architectures:
        index = ftparchive("--arch", architecture, "packages", "pool", cwd=top)
        binary = os.path.join(dists, COMPONENT, f"binary-{architecture}")
        write(os.path.join(binary, "Packages"), index)
        write(os.path.join(binary, "Packages.gz"), gzip_n(index))
    # The release's time stamp for Date, so that the same packages give the same Release.
    fields = {"Origin": "tailtrim", "Label": "tailtrim", "Suite": SUITE, "Codename": SUITE, "Components": COMPONENT,
              "Architectures": " ".join(architectures), "Date": email.utils.formatdate(EPOCH, usegmt=True)}
    options = [f"-oAPT::FTPArchive::Release::{name}={value}" for name, value in fields.items()]
    release = os.path.join(dists, "Release")
    write(release, ftparchive(*options, "release", ".", cwd=dists))
    clear_signed(key, release, os.path.join(dists, "InRelease"))
    detached_signature(key, release, signature=os.path.join(dists, "Release.gpg"))
    fix_tree(top)
    return top
