"""Makes the packages of built trees into build/packages/, emptied first, signed where a key
is given, and SHA256SUMS over them all.

Usage: make_packages.py BUILD_DIR...   (each with the package.json that CMake wrote)

One module a format, each called here in turn with the release's facts from release.py:
- posix: a .deb of a glibc build (deb.py), or a .tar.gz of a static musl build (tarballs.py)
  and a binary RPM of the same files (rpm.py), or a .tar.gz of a macOS build;
- windows: a zip of the programs, README.TXT and LICENSE.TXT (zips.py), the programs signed
  first with Authenticode where PACKAGE_AUTHENTICODE_CERT and _KEY are set (authenticode.py);
- dos: a FreeDOS package, a zip with APPINFO/TAILTRIM.LSM, BIN/ and DOC/TAILTRIM/ (zips.py);
and the source release, tailtrim-VERSION.tar.gz: the tracked tree under tailtrim-VERSION/,
with the source RPM of the spec file it carries (rpm.py).
Then, since they name those files and their digests, what each package manager installs the
release from: winget's manifests (winget.py), Scoop's (scoop.py), a Homebrew formula
(homebrew.py), and an Arch PKGBUILD with the package makepkg builds from it (arch.py). Last,
publish.py signs them with PACKAGE_SIGNING_KEY, where it is set, makes the apt and rpm
repositories, the bill of materials (sbom.py, which names the toolchain that each build's
configure found, recorded here by package), and SHA256SUMS over them all. Every package is
reproducible (see release.py). The last lines say what was made: the release and its date,
whether it is a test one, the key that signed it and who signed the Windows programs.
"""
import json
import os
import shutil
import sys
import tempfile

from arch import arch_package
from authenticode import signed_programs
from deb import debian_package
from homebrew import homebrew_formula
from publish import publish
from release import PACKAGES, RELEASE_SETTINGS, ROOT, release_date, run_stage
from release_key import TEST_SETTING, expect_readme_names, expect_release_key, test_release
from rpm import rpm_package, source_rpm
from sbom import record_toolchains
from scoop import scoop_manifest
from signing import KEY_SETTING, signing_key
from tarballs import source_release, tarball
from winget import winget_manifests
from zips import dos_zip, windows_zip


def main():
    builds = []
    settings = None
    for build in sys.argv[1:]:
        with open(os.path.join(build, "package.json")) as f:
            info = json.load(f)
        # Every package takes the first build's settings, the host's, where a packager sets
        # PACKAGE_MAINTAINER, PACKAGE_HOMEPAGE, PACKAGE_RELEASE_URL and PACKAGE_REPOSITORY_URL
        # once: the other builds keep the defaults in their own caches.
        settings = settings or {key: info[key] for key in RELEASE_SETTINGS}
        info.update(settings)
        builds.append((build, info))
    version = builds[-1][1]["version"] if builds else None
    made = {}
    # Before any package is made: a version that NEWS.md has no entry for, a key that may
    # not sign, and a program that cannot be signed stop the run.
    date = release_date(version) if version else None
    key = signing_key()
    expect_release_key(key)
    if key and version:
        expect_readme_names(version)
    with tempfile.TemporaryDirectory(prefix="tailtrim-signed-") as signed:
        signer = signed_programs([info for _, info in builds if info["platform"] == "windows"], signed)
        # Emptied first: the release is of these builds alone, whatever a run before made.
        shutil.rmtree(PACKAGES, ignore_errors=True)
        os.makedirs(PACKAGES)
        posix = {"musl": [tarball, rpm_package], "glibc": [debian_package], "libSystem": [tarball]}
        for build, info in builds:
            makers = {"posix": posix.get(info["c_library"]), "windows": [windows_zip], "dos": [dos_zip]}[info["platform"]]
            for maker in makers:
                path = maker(info, build)
                made[path] = info
                print("package:", os.path.relpath(path, ROOT))
    record_toolchains(made)  # which the bill of materials names for programs that keep no record
    if version:
        release = {"version": version, **settings}
        print("package:", os.path.relpath(source_release(release), ROOT))
        print("package:", os.path.relpath(source_rpm(version), ROOT))
        for maker in (winget_manifests, scoop_manifest, homebrew_formula, arch_package):
            print("package:", os.path.relpath(maker(release), ROOT))
        for path in publish(PACKAGES, settings["release_url"].replace("{version}", version), settings["repository_url"]):
            print("package:", os.path.relpath(path, ROOT))
        print(*made_lines(version, date, key, signer, any(info["platform"] == "windows" for _, info in builds)),
              sep="\n")


def made_lines(version, date, key, signer, windows):
    """What the run made and who signed it, for the maintainer to read before publishing."""
    kind = f"a test release ({TEST_SETTING}=1)" if test_release() else "the release itself, not a test one"
    lines = [f"release: tailtrim {version} of {date}, {kind}",
             f"signed: by the key {key}" if key else f"signed: by no key ({KEY_SETTING} is not set)"]
    if windows:
        lines.append(f"Authenticode: the Windows programs signed by {signer}" if signer
                     else "Authenticode: the Windows programs unsigned")
    return lines


run_stage(main)
