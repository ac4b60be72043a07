"""scripts/wine-arm64 on its own, in a prefix of its making: its set-up's lock held by nothing
that outlives the set-up, and a call while the session is up started without that lock."""
import fcntl
import os
import shutil
import signal
import subprocess
import tempfile

from harness import Failure, check, expect, expect_equal, holders, run_all, shorten, skip_all, wine_session_up

SCRIPT = os.environ["WINE_LOADER"]
SERVER = os.environ["WINE_SERVER"]


def run(command, env, seconds):
    """A run of `command` with nothing for its handles, ended with all it started in its
    process group past `seconds`, which fails the check."""
    with subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, start_new_session=True) as process:
        try:
            _, err = process.communicate(timeout=seconds)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            raise Failure(f"{shorten(' '.join(command))}: not ended after {seconds} s") from None
    return process.returncode, err


def described(pids):
    names = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        names.append(f"{pid} " + " ".join(os.path.basename(word).decode(errors="replace") for word in words[-3:]))
    return " | ".join(names)


@check
def a_new_prefix_leaves_the_set_up_lock_free():
    folder = tempfile.mkdtemp(prefix="wine-arm64-")
    env = {**os.environ, "WINEPREFIX": os.path.join(folder, "prefix"), "WINEDEBUG": "-all"}
    lock = env["WINEPREFIX"] + ".setup"
    try:
        # The first start makes the prefix (under qemu on a busy machine, minutes).
        expect_equal(run([SCRIPT, "cmd", "/c", "exit"], env, 600), (0, b""), "the first start: status and standard error")
        held = holders(lock)
        expect(not held, f"the set-up's lock held after the set-up, by {described(held)}")
        expect(wine_session_up(SERVER, env), "the session not up after the first start (wineserver -k0)")
        # With the session up, a call starts its program at once: held here, the lock would
        # keep a call that took the set-up waiting.
        with open(lock) as f:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            expect_equal(run([SCRIPT, "cmd", "/c", "exit"], env, 120), (0, b""),
                         "a start while the session is up: status and standard error")
    finally:
        for option in ("-k", "-w"):
            subprocess.run([SERVER, option], env=env, capture_output=True, timeout=120)
        # Where no /run/user/UID is, Debian's Wine keeps the server in a folder of the temporary
        # directory that it names in the prefix: gone with it.
        named = os.path.join(env["WINEPREFIX"], "wineserver")
        if os.path.exists(named):
            with open(named) as f:
                shutil.rmtree(os.path.join(os.environ.get("TMPDIR") or "/tmp", os.path.basename(f.read().strip())),
                              ignore_errors=True)
        shutil.rmtree(folder)


missing = [path for path in (SCRIPT, SERVER) if not os.path.exists(path)]
if missing or not shutil.which("qemu-aarch64"):
    skip_all(f"{' and '.join(missing) or 'qemu-aarch64'} not there (scripts/deps windows; Debian package qemu-user)")
run_all()
