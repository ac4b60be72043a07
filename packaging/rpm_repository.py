"""rpm/, a repository of the release's signed RPMs for dnf, yum and zypper: repodata/ made by
createrepo_c, with repomd.xml's detached signature repomd.xml.asc and the public key as
repomd.xml.key (where zypper looks for it); and tailtrim.repo, the file a user puts in
/etc/yum.repos.d/, which has dnf check both the RPMs and the repository's index."""
import glob
import os
import shutil
import subprocess
import sys

from release import EPOCH, fix_tree, write
from signing import detached_signature

REPO_FILE = """\
[tailtrim]
name=tailtrim
baseurl={repository}/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey={address}/tailtrim-archive-keyring.asc
"""


def rpm_repository(folder, key, address, repository, public_key):
    # The binary RPMs: the source RPM is the release's, not dnf's to install.
    rpms = sorted(path for path in glob.glob(os.path.join(folder, "*.rpm")) if not path.endswith(".src.rpm"))
    if not rpms:
        return None
    top = os.path.join(folder, "rpm")
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    for rpm in rpms:
        shutil.copyfile(rpm, os.path.join(top, os.path.basename(rpm)))
    # No sqlite database, whose bytes change from run to run; the release's time stamp as the
    # index's revision and every time in it.
    done = subprocess.run(["createrepo_c", "--quiet", "--no-database", "--revision", str(EPOCH),
                           "--set-timestamp-to-revision", top], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"make_packages: createrepo_c failed: {done.stderr.strip()}")
    repomd = os.path.join(top, "repodata", "repomd.xml")
    detached_signature(key, repomd)
    shutil.copyfile(public_key, repomd + ".key")
    write(os.path.join(top, "tailtrim.repo"), REPO_FILE.format(address=address.rstrip("/"), repository=repository.rstrip("/")).encode())
    fix_tree(top)
    return top
