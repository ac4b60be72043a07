"""Runs a batch job in a fresh, headless DOSBox with a host folder as C:. DOSBox returns no
exit status of the DOS programs: a job records what it needs to into files."""
import os
import subprocess

from harness import bounded

CONFIG = """\
[dosbox]
memsize=16
[cpu]
core=normal
cycles=max
[mixer]
nosound=true
[speaker]
pcspeaker=false
tandy=off
[sblaster]
sbtype=none
[gus]
gus=false
[midi]
mpu401=none
[dos]
keyboardlayout=none
"""


def run_dos(drive, commands, fake_date=None, floppy=None, seconds=120):
    """Runs the batch `commands` with the folder `drive` as C: (and `floppy`, a FAT image, as
    A:), the clock pinned to `fake_date` where one is given, for `seconds` at most."""
    with open(os.path.join(drive, "JOB.BAT"), "wb") as f:
        f.write(("\r\n".join(commands + ["exit"]) + "\r\n").encode("ascii"))
    config = os.path.join(drive + ".conf")
    with open(config, "w") as f:
        f.write(CONFIG)
    command = ["dosbox", "-conf", config, "-noconsole", "-c", f"mount c {drive}"]
    if floppy:
        command += ["-c", f"imgmount a {floppy} -t floppy"]
    command += ["-c", "c:", "-c", "JOB.BAT"]
    if fake_date:
        command = ["faketime", fake_date] + command
    env = {**os.environ, "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    subprocess.run(["timeout", str(seconds), *command], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, preexec_fn=bounded(64 << 20))
    os.remove(config)
