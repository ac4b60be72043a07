"""A release made aside, so that a run ends with a whole release or leaves the folder as it
was: the run works in a copy of the folder's packages, FOLDER/.publishing-XXXXXXXX, and only
once every step has done is the copy moved in, name by name, each by a rename. SHA256SUMS and
SHA256SUMS.asc, the files a user checks the release by, leave the folder first and come back
last, so that a run stopped even halfway through the moving in leaves none that looks whole."""
import contextlib
import os
import shutil
import tempfile

from signing import KEYRING

STAGE_PREFIX = ".publishing-"
# What a run makes, at the top of the folder, by name and by how a name ends (the signatures
# it makes beside the files they sign, the bill of materials): left out of the copy, and made
# again. A step that makes a file of another name adds it here, so that a run that does not
# make it leaves no old one.
MADE = ("apt", "rpm", KEYRING + ".gpg", KEYRING + ".asc")
MADE_ENDINGS = (".asc", ".sig", ".cdx.json")
# The files that say a release is whole, in the order they come in.
LAST = ("SHA256SUMS", "SHA256SUMS.asc")
REPLACED = ".replaced"  # in the stage: what the moving in puts aside, removed with it


def made_by_a_run(name):
    return name in MADE or name in LAST or name.endswith(MADE_ENDINGS) or name.startswith(STAGE_PREFIX)


@contextlib.contextmanager
def staged(folder):
    """A copy of FOLDER's packages and manifests, to make the release in; moved into FOLDER
    when the block ends, removed where it fails or is interrupted."""
    for name in os.listdir(folder):
        if name.startswith(STAGE_PREFIX):  # the stage of a run that was killed
            shutil.rmtree(os.path.join(folder, name))
    stage = tempfile.mkdtemp(prefix=STAGE_PREFIX, dir=folder)
    try:
        for name in sorted(os.listdir(folder)):
            path, copy = os.path.join(folder, name), os.path.join(stage, name)
            if made_by_a_run(name):
                continue
            if os.path.isdir(path):
                shutil.copytree(path, copy, ignore=lambda _, names: [n for n in names if made_by_a_run(n)])
            else:
                shutil.copy2(path, copy)
        yield stage
        move_in(stage, folder)
    finally:
        shutil.rmtree(stage, ignore_errors=True)


def move_in(stage, folder):
    """FOLDER made the stage's copy: every name of FOLDER's replaced by the stage's, or put
    aside where the stage has none."""
    aside = os.path.join(stage, REPLACED)
    os.mkdir(aside)
    present = [name for name in sorted(os.listdir(folder)) if not name.startswith(STAGE_PREFIX)]
    new = [name for name in sorted(os.listdir(stage)) if name != REPLACED]
    for name in reversed(LAST):
        if name in present:
            os.replace(os.path.join(folder, name), os.path.join(aside, name))
    for name in present:
        if name not in LAST and (name not in new or os.path.isdir(os.path.join(folder, name))):
            os.replace(os.path.join(folder, name), os.path.join(aside, name))
    for name in [name for name in new if name not in LAST] + [name for name in LAST if name in new]:
        os.replace(os.path.join(stage, name), os.path.join(folder, name))
