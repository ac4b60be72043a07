"""The binary RPM of a static build, of the files of its tarball, made by rpmbuild from
packaging/tailtrim.rpmbuild; and the source RPM that they name, of the source release and the
spec file it carries (packaging/tailtrim.spec), which a distribution rebuilds."""
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

from release import (DESCRIPTION, EPOCH, PACKAGES, TITLE, compress_pages, debian_changelog, filled, fix_tree, read,
                     stage_install, write)


# What makes an RPM the same bytes every time: the build time, every file's and the build
# host fixed.
REPRODUCIBLE = ["--define", "use_source_date_epoch_as_buildtime 1", "--define", "clamp_mtime_to_source_date_epoch 1",
                "--define", "_buildhost reproducible"]
# RPM's names for the machines, by Debian's.
RPM_ARCHITECTURES = {"amd64": "x86_64", "i386": "i686", "arm64": "aarch64", "armhf": "armv7hl",
                     "ppc64el": "ppc64le", "s390x": "s390x", "riscv64": "riscv64"}


DEBIAN_ENTRY = re.compile(r"^\S+ \((?P<version>[^)]+)\)[^\n]*\n(?P<body>.*?)^ -- (?P<who>.+?)  (?P<date>.+?)$",
                          re.MULTILINE | re.DOTALL)


def rpm_changelog(debian):
    """RPM's %changelog of a Debian changelog: the same entries, newest first, in its form."""
    entries = []
    for entry in DEBIAN_ENTRY.finditer(debian):
        day = time.strftime("%a %b %d %Y", time.strptime(entry["date"], "%a, %d %b %Y %H:%M:%S %z"))
        lines = [f"* {day} {entry['who']} - {entry['version']}-1"]
        # Debian's items are "  * " with their lines and sub-items beneath; RPM's are "- ".
        for line in entry["body"].strip("\n").splitlines():
            line = line[2:]
            lines.append("- " + line[2:] if line.startswith("* ") else line)
        entries.append("\n".join(lines))
    return "\n\n".join(entries)


def spec_file(release):
    """packaging/tailtrim.spec as the source release carries it: its version and %changelog
    the release's."""
    fields = {"@VERSION@": release["version"], "@CHANGELOG@": rpm_changelog(debian_changelog(release))}
    return filled("tailtrim.spec", fields, lambda text: text.replace("%", "%%")).encode()


def rpm_package(info, build):
    """The binary RPM of a static build, of the files of its tarball, made by rpmbuild."""
    architecture = RPM_ARCHITECTURES.get(info["deb_architecture"])
    if architecture is None:
        sys.exit(f"make_packages: no RPM architecture known for {info['deb_architecture']}")
    with tempfile.TemporaryDirectory() as work:
        sources = os.path.join(work, "sources")
        # The license goes to /usr/share/licenses/tailtrim/ (%license), where RPM systems keep it.
        stage_install(build, os.path.join(sources, "usr"), license=False)
        compress_pages(sources)
        write(os.path.join(sources, "LICENSE"), read("LICENSE"))
        fix_tree(sources)
        fields = {"@VERSION@": info["version"], "@SUMMARY@": TITLE, "@URL@": info["homepage"],
                  "@PACKAGER@": info["maintainer"], "@DESCRIPTION@": DESCRIPTION,
                  "@CHANGELOG@": rpm_changelog(debian_changelog(info))}
        recipe = filled("tailtrim.rpmbuild", fields, lambda text: text.replace("%", "%%"))
        write(os.path.join(work, "tailtrim.rpmbuild"), recipe.encode())
        # HOME is the work folder, so that no ~/.rpmmacros of the user's counts.
        done = subprocess.run(["rpmbuild", "-bb", "--quiet", *REPRODUCIBLE, "--target", f"{architecture}-linux",
                               "--define", f"_topdir {work}/top", "--define", f"_sourcedir {sources}",
                               os.path.join(work, "tailtrim.rpmbuild")],
                              capture_output=True, text=True, cwd=work,
                              env={**os.environ, "HOME": work, "SOURCE_DATE_EPOCH": str(EPOCH)})
        if done.returncode != 0:
            sys.exit(f"make_packages: rpmbuild failed for {architecture}: {done.stderr.strip()}")
        name = f"tailtrim-{info['version']}-1.{architecture}.rpm"
        rpm = os.path.join(PACKAGES, name)
        shutil.move(os.path.join(work, "top", "RPMS", architecture, name), rpm)
    return rpm


def source_rpm(version):
    """tailtrim-VERSION-1.src.rpm, made by rpmbuild from the source release and the RPM
    recipe it carries: the source RPM that every binary RPM names. The recipe is read from the release
    and built in the work folder by relative paths, as rpmbuild keeps the spec file's %prep, with
    its folders, in the source RPM's header."""
    name = f"tailtrim-{version}-1.src.rpm"
    tarball = f"tailtrim-{version}.tar.gz"
    with tempfile.TemporaryDirectory() as work:
        os.makedirs(os.path.join(work, "SOURCES"))
        shutil.copy(os.path.join(PACKAGES, tarball), os.path.join(work, "SOURCES", tarball))
        with tarfile.open(os.path.join(PACKAGES, tarball)) as release:
            write(os.path.join(work, "tailtrim.spec"), release.extractfile(f"tailtrim-{version}/packaging/tailtrim.spec").read())
        done = subprocess.run(["rpmbuild", "-bs", "--quiet", *REPRODUCIBLE, "--define", "_topdir .",
                               "--define", "_sourcedir SOURCES", "--define", "_builddir BUILD", "tailtrim.spec"],
                              capture_output=True, text=True, cwd=work,
                              env={**os.environ, "HOME": work, "SOURCE_DATE_EPOCH": str(EPOCH)})
        made = os.path.join(work, "SRPMS", name)
        if done.returncode != 0 or not os.path.exists(made):
            sys.exit(f"make_packages: rpmbuild -bs made no {name}: {done.stderr.strip() or os.listdir(os.path.join(work, 'SRPMS'))}")
        shutil.move(made, os.path.join(PACKAGES, name))
    return os.path.join(PACKAGES, name)
