"""Runs a batch job in a fresh, headless DOSBox with a host folder as C:. DOSBox returns no
exit status of the DOS programs: a job records what it needs to into files."""
import os
import socket
import subprocess
import threading

from harness import bounded

CONFIG = """\
[dosbox]
memsize=16
[cpu]
core=normal
cycles={cycles}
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


def serial_line(data):
    """The config lines for DOSBox's COM1 as a null modem to a TCP end of ours, which sends
    `data` once DOSBox connects and stays open until DOSBox has gone.

    DOSBox's null modem holds a received byte for `rxdelay` milliseconds while no program
    reads the port, then reads away all that is waiting, as an overrun: only the last byte
    is left for the program. Seen here: with the bytes sent as DOSBox started, the filter's
    first read came 10 to 30 ms later, by the programs' sizes, against a default that acts
    as 20 ms; when late, it got that last byte alone. So DOSBox connects only when a program
    first reads the line (`usedtr`: DOS's read raises DTR), and what arrives waits up to
    10 s for the reader (a larger `rxdelay` is not taken: the bytes were lost again)."""
    server = socket.create_server(("127.0.0.1", 0))
    server.settimeout(60)  # DOSBox connects at the line's first read, or never

    def serve():
        with server:
            try:
                line, _ = server.accept()
            except OSError:
                return
            with line:
                try:
                    line.sendall(data)
                    line.recv(1)
                except OSError:  # DOSBox has gone
                    pass

    threading.Thread(target=serve, daemon=True).start()
    port = server.getsockname()[1]
    return f"[serial]\nserial1=nullmodem server:127.0.0.1 port:{port} transparent:1 usedtr:1 rxdelay:10000\n"


def run_dos(drive, commands, fake_date=None, floppy=None, seconds=120, serial=None, cycles="max"):
    """Runs the batch `commands` with the folder `drive` as C: (and `floppy`, a FAT image, as
    A:), the clock pinned to `fake_date` where one is given, and `serial`, where given, the
    bytes that arrive on COM1 (AUX), for `seconds` at most, at DOSBox's `cycles` setting."""
    with open(os.path.join(drive, "JOB.BAT"), "wb") as f:
        f.write(("\r\n".join(commands + ["exit"]) + "\r\n").encode("latin-1"))  # a byte a character
    config = os.path.join(drive + ".conf")
    with open(config, "w") as f:
        f.write(CONFIG.format(cycles=cycles) + (serial_line(serial) if serial is not None else ""))
    command = ["dosbox", "-conf", config, "-noconsole", "-c", f"mount c {drive}"]
    if floppy:
        command += ["-c", f"imgmount a {floppy} -t floppy"]
    command += ["-c", "c:", "-c", "JOB.BAT"]
    if fake_date:
        command = ["faketime", fake_date] + command
    env = {**os.environ, "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    # DOSBox need not end on SIGTERM while a DOS program spins (seen here: still running
    # minutes after it), so SIGKILL follows.
    subprocess.run(["timeout", "-k", "5", str(seconds), *command], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False, preexec_fn=bounded(64 << 20))
    os.remove(config)
