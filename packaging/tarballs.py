"""The tarballs: one of each static build's programs and one of each macOS build's, and the
source release (the tracked tree under tailtrim-VERSION/)."""
import os
import shutil
import subprocess
import tempfile

from release import ROOT, fix_tree, stage_install, tar_gz, write
from rpm import spec_file

# What the source release carries made for the release, in place of the tracked file.
MADE = {"packaging/tailtrim.spec": spec_file}


def tarball(info, build):
    """The install tree, files alone: unpacked over a prefix (`tar -C /usr/local
    --strip-components=1`), it makes the folders it lacks and leaves those there, their owner,
    mode and time, as they are, since it holds no folder of its own."""
    name = f"tailtrim-{info['version']}-{info['system']}"
    with tempfile.TemporaryDirectory() as work:
        top = os.path.join(work, name)
        stage_install(build, top)  # the license in share/doc/tailtrim/, as `cmake --install` puts it
        fix_tree(top)
        members = sorted(os.path.relpath(os.path.join(folder, entry), work)
                         for folder, _, files in os.walk(top) for entry in files)
        return tar_gz(name, work, members)


def source_files():
    """The tracked tree; where there is no git (in an unpacked source release), the tree less
    what builds leave."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0 and listed.stdout:
        names = [name for name in listed.stdout.decode().split("\0") if name]
    else:
        names = []
        for folder, folders, files in os.walk(ROOT):
            folders[:] = [f for f in folders if not (folder == ROOT and f in ("build", ".git")) and f != "__pycache__"]
            names += [os.path.relpath(os.path.join(folder, name), ROOT) for name in files]
    return sorted(name for name in names if os.path.isfile(os.path.join(ROOT, name)))


def source_release(release):
    name = f"tailtrim-{release['version']}"
    with tempfile.TemporaryDirectory() as work:
        top = os.path.join(work, name)
        for member in source_files():
            os.makedirs(os.path.dirname(os.path.join(top, member)), exist_ok=True)
            if member in MADE:
                write(os.path.join(top, member), MADE[member](release))
            else:
                shutil.copy(os.path.join(ROOT, member), os.path.join(top, member))
        fix_tree(top)
        members = sorted(os.path.relpath(os.path.join(folder, entry), work)
                         for folder, folders, files in os.walk(top) for entry in folders + files)
        return tar_gz(name, work, [name] + members)
