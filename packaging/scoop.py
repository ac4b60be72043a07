"""The Scoop manifest of a release, scoop/tailtrim.json, for the project's own bucket: each
Windows zip by its machine, both programs on PATH, and how Scoop finds and fetches the next
release by itself (checkver, autoupdate)."""
import json
import os

from release import PACKAGES, TITLE, digest, release_file_url, windows_zips, write

# Scoop's names for the machines, by the zips'.
ARCHITECTURES = {"x86_64": "64bit", "i686": "32bit", "arm64": "arm64"}


def scoop_manifest(release):
    version = release["version"]
    zips = windows_zips(version)
    # autoupdate's addresses are this release's, with Scoop's $version where the version goes.
    coming = {**release, "version": "$version"}
    manifest = {
        "version": version,
        "description": TITLE,
        "homepage": release["homepage"],
        "license": "MIT",
        "architecture": {ARCHITECTURES[machine]: {"url": release_file_url(release, name), "hash": digest(name)}
                         for machine, name in zips},
        "bin": ["tailtrim.exe", "datestamp.exe"],
        "checkver": {"url": release["homepage"], "regex": r"tailtrim-([\d.]+)-windows-x86_64\.zip"},
        "autoupdate": {
            "architecture": {ARCHITECTURES[machine]: {"url": release_file_url(coming, f"tailtrim-$version-windows-{machine}.zip")}
                             for machine, _ in zips},
            "hash": {"url": "$baseurl/SHA256SUMS"},
        },
    }
    path = os.path.join(PACKAGES, "scoop", "tailtrim.json")
    write(path, (json.dumps(manifest, indent=4) + "\n").encode())
    return path
