"""A release made aside, so that a run ends with a whole release or leaves the folder as it
was: the run works in a copy of the folder's packages, FOLDER/.publishing-XXXXXXXX, and only
once every step has done is the copy moved in, name by name, each by a rename. SHA256SUMS and
SHA256SUMS.asc, the files a user checks the release by, leave the folder first and come back
last, so that a run stopped even halfway through the moving in leaves none that looks whole.
One run at a time publishes a folder: each holds FOLDER.lock, beside it, while it runs."""
import contextlib
import fcntl
import os
import shutil
import signal
import stat
import sys
import tempfile

from signing import KEYRING

STAGE_PREFIX = ".publishing-"
# What a run makes, at the top of the folder, by name and by how a name ends (the signatures
# it makes beside the files they sign, the bill of materials): left out of the copy, and made
# again. A step that makes a file of another name adds it here, so that a run that does not
# make it leaves no old one.
MADE = ("apt", "rpm", KEYRING + ".gpg", KEYRING + ".asc")
MADE_ENDINGS = (".asc", ".sig", ".cdx.json")
# The files that say a release is whole, in the order they leave and come in: a run stopped
# between two leaves a signature without SHA256SUMS, or a new SHA256SUMS over its packages.
LAST = ("SHA256SUMS", "SHA256SUMS.asc")
REPLACED = ".replaced"  # STAGE.replaced, beside the stage: what the moving in puts aside
# Held back while the moving in renames, so that it can put back all it moved when one came.
HELD = {signal.SIGINT, signal.SIGTERM, signal.SIGHUP}


def made_by_a_run(name):
    return name in MADE or name in LAST or name.endswith(MADE_ENDINGS) or name.startswith(STAGE_PREFIX)


@contextlib.contextmanager
def locked(folder):
    """FOLDER.lock held (flock), the holder's process id in it: a second run over the folder
    is refused in one line that names the first."""
    path = folder.rstrip(os.sep) + ".lock"
    with open(path, "a+b", buffering=0) as lock:  # unbuffered: a write that fails, fails here
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            lock.seek(0)
            holder = lock.read().decode(errors="replace").strip() or "not known yet"
            sys.exit(f"make_packages: {folder} is being published by another run (process {holder}):"
                     " run this again once it has ended")
        try:
            lock.truncate(0)
            lock.write(f"{os.getpid()}\n".encode())
        except OSError as error:
            error.filename = path  # a full disk: a write's own error names no file
            raise
        yield


def put_back(folder):
    """What a killed run left, which no running one holds, since this one holds the lock:
    where it was killed in the moving in before SHA256SUMS came in, each name it had put aside
    and not replaced put back (the release is made again from them; once SHA256SUMS is in,
    all but its signature is, and the old signature stays out); then its stage and what it had
    put aside removed."""
    left = sorted(name for name in os.listdir(folder) if name.startswith(STAGE_PREFIX))
    moved_in = os.path.lexists(os.path.join(folder, LAST[0]))
    for aside in [os.path.join(folder, name) for name in left if name.endswith(REPLACED)]:
        if os.path.isdir(aside) and not os.path.islink(aside) and not moved_in:
            for name in sorted(os.listdir(aside)):
                if not os.path.lexists(os.path.join(folder, name)):
                    os.replace(os.path.join(aside, name), os.path.join(folder, name))
    for path in [os.path.join(folder, name) for name in left]:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        else:
            os.remove(path)


def refuse_what_is_not_a_file(folder):
    """A release holds files and folders alone: a symbolic link, which a copy would follow,
    out of the folder too, or a pipe, a socket or a device is refused before anything is made."""
    for top, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(top, name)
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                sys.exit(f"make_packages: {path} is a symbolic link: a release holds files and folders alone")
            if not stat.S_ISREG(mode) and not stat.S_ISDIR(mode):
                sys.exit(f"make_packages: {path} is not a file or a folder: a release holds files and folders alone")


@contextlib.contextmanager
def staged(folder):
    """A copy of FOLDER's packages and manifests, to make the release in; moved into FOLDER
    when the block ends, removed where it fails or is interrupted."""
    with locked(folder):
        put_back(folder)
        refuse_what_is_not_a_file(folder)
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
            shutil.rmtree(stage + REPLACED, ignore_errors=True)


def move_in(stage, folder):
    """FOLDER made the stage's copy, by renames: each name of FOLDER's put aside, beside the
    stage, and the stage's put in its place. A signal that comes meanwhile, held back till the
    renames end, or a rename that fails, has each rename undone in turn: the folder is as it
    was. A run killed there leaves no SHA256SUMS, and what it had put aside for the next run
    to put back (put_back): a run again makes the release."""
    aside = stage + REPLACED
    os.mkdir(aside)
    present = [name for name in sorted(os.listdir(folder)) if not name.startswith(STAGE_PREFIX)]
    new = sorted(os.listdir(stage))
    out = lambda name: [(os.path.join(folder, name), os.path.join(aside, name))] if name in present else []
    into = lambda name: [(os.path.join(stage, name), os.path.join(folder, name))] if name in new else []
    renames = [rename for name in LAST for rename in out(name)]
    for name in sorted((set(present) | set(new)) - set(LAST)):
        renames += out(name) + into(name)
    renames += [rename for name in LAST for rename in into(name)]
    done = []
    # Those the run ignores (a job started in the background ignores SIGINT) stay ignored:
    # Linux keeps a held signal pending even so.
    taken = {number for number in HELD if signal.getsignal(number) != signal.SIG_IGN}
    held = signal.pthread_sigmask(signal.SIG_BLOCK, taken)
    try:
        for rename in renames:
            os.replace(*rename)
            done.append(rename)
        if signal.sigpending() & taken:
            raise KeyboardInterrupt
    except BaseException:
        for source, target in reversed(done):
            os.replace(target, source)
        if signal.SIGINT in signal.sigpending() & taken:
            signal.sigtimedwait({signal.SIGINT}, 0)  # the one the KeyboardInterrupt stands for
        raise
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)

