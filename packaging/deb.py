"""The .deb of a glibc build, made with dpkg-deb from a staged tree."""
import hashlib
import os
import subprocess
import sys
import tempfile

from release import (DESCRIPTION, EPOCH, PACKAGES, ROOT, SUMMARY, compress_pages, debian_changelog, fix_tree,
                     gzip_n, read, stage_install, write)


def shlib_depends(stage, programs, architecture):
    """The Depends line that dpkg-shlibdeps gives the programs, on the machine they are for:
    from its installed libc6, or the one scripts/deps unpacked where that could not be installed."""
    unpacked = os.path.join(ROOT, "build", "tools", f"root-{architecture}")
    with tempfile.TemporaryDirectory() as work:
        write(os.path.join(work, "debian", "control"), b"Source: tailtrim\n\nPackage: tailtrim\nArchitecture: any\n")
        env = {**os.environ, "DEB_HOST_ARCH": architecture}
        library = [f"-S{unpacked}"] if os.path.isdir(unpacked) else []
        done = subprocess.run(["dpkg-shlibdeps", "-O", *library, *[f"-e{os.path.join(stage, p)}" for p in programs]],
                              cwd=work, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        sys.exit(f"make_packages: dpkg-shlibdeps failed: {done.stderr.strip()}")
    return done.stdout.strip().split("=", 1)[1]


def debian_package(info, build):
    architecture = info["deb_architecture"]
    with tempfile.TemporaryDirectory() as work:
        stage = os.path.join(work, "tailtrim")
        # Debian's copyright file, beside the changelog, holds the license.
        stage_install(build, os.path.join(stage, "usr"), license=False)
        compress_pages(stage)
        doc = os.path.join(stage, "usr", "share", "doc", "tailtrim")
        write(os.path.join(doc, "copyright"), read("packaging", "copyright"))
        write(os.path.join(doc, "changelog.gz"), gzip_n(debian_changelog(info).encode()))

        files = sorted(os.path.relpath(os.path.join(folder, name), stage)
                       for folder, _, names in os.walk(stage) for name in names)
        size_kib = sum((os.path.getsize(os.path.join(stage, f)) + 1023) // 1024 for f in files)
        programs = ["usr/bin/tailtrim", "usr/bin/datestamp"]
        control = (f"Package: tailtrim\nVersion: {info['version']}\nArchitecture: {architecture}\n"
                   f"Maintainer: {info['maintainer']}\nInstalled-Size: {size_kib}\n"
                   f"Depends: {shlib_depends(stage, programs, architecture)}\n"
                   f"Section: utils\nPriority: optional\nMulti-Arch: foreign\nHomepage: {info['homepage']}\n"
                   f"Description: {SUMMARY}\n" + "".join(f" {line}\n" for line in DESCRIPTION.splitlines()))
        write(os.path.join(stage, "DEBIAN", "control"), control.encode())
        sums = "".join(f"{hashlib.md5(read(os.path.join(stage, f))).hexdigest()}  {f}\n" for f in files)
        write(os.path.join(stage, "DEBIAN", "md5sums"), sums.encode())
        fix_tree(stage)
        deb = os.path.join(PACKAGES, f"tailtrim_{info['version']}_{architecture}.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage, deb], check=True,
                       capture_output=True, env={**os.environ, "SOURCE_DATE_EPOCH": str(EPOCH)})
    return deb
