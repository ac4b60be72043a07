"""rpm/, a repository of the release's signed RPMs for dnf, yum and zypper: repodata/ made by
createrepo_c, with repomd.xml's detached signature repomd.xml.asc and the public key as
repomd.xml.key (where zypper looks for it); and tailtrim.repo, the file a user puts in
/etc/yum.repos.d/, which has dnf check both the RPMs and the repository's index."""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree

from release import EPOCH, fix_tree, write
from signing import detached_signature, reason

REPO_FILE = """\
[tailtrim]
name=tailtrim
baseurl={repository}/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
metadata_expire=6h
gpgkey={address}/tailtrim-archive-keyring.asc
"""


def unsound(top, repomd):
    """What is wrong with the index that createrepo_c made, which a full disk can leave empty
    or short with status 0: repomd.xml must name each of its files with their SHA-256."""
    try:
        data = xml.etree.ElementTree.parse(repomd).getroot().findall("{*}data")
    except (OSError, xml.etree.ElementTree.ParseError) as error:
        return f"repomd.xml: {error}"
    if not data:
        return "repomd.xml names no files"
    for entry in data:
        location, checksum = entry.find("{*}location"), entry.find("{*}checksum")
        name = location.get("href") if location is not None else None
        if not name or checksum is None:
            return "repomd.xml names a file without its place or its digest"
        try:
            with open(os.path.join(top, name), "rb") as f:
                digest = hashlib.file_digest(f, "sha256").hexdigest()
        except OSError as error:
            return f"{name}: {error.strerror}"
        if digest != checksum.text:
            return f"{name} is not the file repomd.xml names"
    return None


def rpm_repository(folder, key, address, repository, public_key):
    # The binary RPMs: the source RPM is the release's, not dnf's to install.
    rpms = sorted(path for path in glob.glob(os.path.join(folder, "*.rpm")) if not path.endswith(".src.rpm"))
    if not rpms:
        return None
    top = os.path.join(folder, "rpm")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    for rpm in rpms:
        copy = os.path.join(top, os.path.basename(rpm))
        shutil.copyfile(rpm, copy)
        os.utime(copy, (EPOCH, EPOCH))  # the index names each file's time
    # No sqlite database, whose bytes change from run to run; the release's time stamp as the
    # index's revision and every time in it.
    done = subprocess.run(["createrepo_c", "--quiet", "--no-database", "--revision", str(EPOCH),
                           "--set-timestamp-to-revision", top],
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        sys.exit(f"make_packages: createrepo_c failed: {reason(done.stderr, done.returncode)}")
    repomd = os.path.join(top, "repodata", "repomd.xml")
    problem = unsound(top, repomd)
    if problem:
        sys.exit(f"make_packages: createrepo_c made a broken index ({problem}), though it said it had done")
    detached_signature(key, repomd)
    shutil.copyfile(public_key, repomd + ".key")
    write(os.path.join(top, "tailtrim.repo"), REPO_FILE.format(address=address.rstrip("/"), repository=repository.rstrip("/")).encode())
    fix_tree(top)
    return top
