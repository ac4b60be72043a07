"""The Arch package: packaging/PKGBUILD.in filled in with the source release's address and
SHA-256, with its .SRCINFO, as the AUR takes them (arch/), and the package that makepkg builds
from them, tailtrim-VERSION-1-MACHINE.pkg.tar.zst, with the project's tests run in check()."""
import os
import platform
import pwd
import shutil
import subprocess
import sys
import tempfile

from release import EPOCH, PACKAGES, TITLE, digest, filled, read, release_file_url, write

# Where makepkg builds, the same for every build, since the package's .BUILDINFO names it: a
# build as root mounts its own folder there, seen by nobody else.
BUILD_FOLDER = "/mnt"
# makepkg refuses to run as root.
BUILDER = "nobody"


def pkgbuild(release):
    source = f"tailtrim-{release['version']}.tar.gz"
    fields = {"@MAINTAINER@": release["maintainer"], "@VERSION@": release["version"],
              "@DESC@": TITLE, "@HOMEPAGE@": release["homepage"],
              "@URL@": release_file_url(release, source), "@SHA256@": digest(source)}
    # Each value stands in a shell string in double quotes.
    return filled("PKGBUILD.in", fields,
                  lambda text: text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$").replace("`", "\\`"))


def arch_package(release):
    version, machine = release["version"], platform.machine()
    source = f"tailtrim-{version}.tar.gz"
    made = f"tailtrim-{version}-1-{machine}.pkg.tar.zst"
    recipe = pkgbuild(release).encode()
    write(os.path.join(PACKAGES, "arch", "PKGBUILD"), recipe)
    as_root = os.geteuid() == 0
    private = as_root and subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode == 0
    if as_root and not private:
        print(f"make_packages: no mount namespace here: the Arch package's .BUILDINFO names a temporary folder, "
              f"not {BUILD_FOLDER}", file=sys.stderr)
    with tempfile.TemporaryDirectory(prefix="tailtrim-arch-") as work:
        folder = BUILD_FOLDER if private else work
        write(os.path.join(work, "PKGBUILD"), recipe)
        write(os.path.join(work, "makepkg.conf"), read("packaging", "makepkg.conf").replace(b"@CARCH@", machine.encode()))
        shutil.copy(os.path.join(PACKAGES, source), os.path.join(work, source))
        os.makedirs(os.path.join(work, "home"))
        env = {"PATH": "/usr/bin:/bin", "HOME": f"{folder}/home", "LC_ALL": "C", "TZ": "UTC",
               "SOURCE_DATE_EPOCH": str(EPOCH), "PACKAGER": release["maintainer"], "BUILDDIR": f"{folder}/build",
               "PKGDEST": f"{folder}/out", "SRCDEST": folder, "SRCPKGDEST": f"{folder}/out"}
        makepkg = (f"cd {folder} && makepkg --config {folder}/makepkg.conf --nodeps --noconfirm --noprogressbar"
                   f" && makepkg --config {folder}/makepkg.conf --printsrcinfo > .SRCINFO")
        if as_root:
            builder = pwd.getpwnam(BUILDER)
            for top, folders, files in os.walk(work):
                for name in [top] + [os.path.join(top, entry) for entry in folders + files]:
                    os.chown(name, builder.pw_uid, builder.pw_gid)
            command = ["setpriv", f"--reuid={builder.pw_uid}", f"--regid={builder.pw_gid}", "--clear-groups",
                       "sh", "-ec", makepkg]
            if private:
                command = ["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                           f'mount --bind "$1" {folder}; shift; exec "$@"', "sh", work, *command]
        else:
            command = ["sh", "-ec", makepkg]
        done = subprocess.run(command, capture_output=True, text=True, env=env)
        if done.returncode != 0:
            output = (done.stdout + done.stderr).strip()[-3000:]
            sys.exit(f"make_packages: makepkg failed: {output}")
        write(os.path.join(PACKAGES, "arch", ".SRCINFO"), read(os.path.join(work, ".SRCINFO")))
        path = os.path.join(PACKAGES, made)
        shutil.copy(os.path.join(work, "out", made), path)
        os.chmod(path, 0o644)
    return path
