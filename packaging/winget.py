"""The winget manifests of a release: version, installer and defaultLocale, under
winget/manifests/t/Tailtrim/Tailtrim/VERSION/, as the community repository lays them out. Each
installer is a Windows zip, whose two programs winget puts on PATH as portable commands."""
import json
import os

from release import PACKAGES, TITLE, DESCRIPTION, digest, release_date, release_file_url, windows_zips, write

IDENTIFIER = "Tailtrim.Tailtrim"
MANIFEST_VERSION = "1.10.0"
# winget's names for the machines, by the zips'.
ARCHITECTURES = {"x86_64": "x64", "i686": "x86", "arm64": "arm64"}
MIT_LICENSE_URL = "https://spdx.org/licenses/MIT.html"


def yaml(fields, schema):
    """A manifest as YAML: each string quoted as JSON, which YAML reads alike; a list of
    mappings as YAML's block list."""
    def value(item):
        return json.dumps(item) if isinstance(item, str) else str(item)

    lines = [f"# yaml-language-server: $schema=https://aka.ms/winget-manifest.{schema}.{MANIFEST_VERSION}.schema.json"]
    for key, item in fields:
        if isinstance(item, list):
            lines.append(f"{key}:")
            for entry in item:
                if isinstance(entry, str):
                    lines.append(f"- {value(entry)}")
                else:
                    lines += [("- " if n == 0 else "  ") + f"{k}: {value(v)}" for n, (k, v) in enumerate(entry.items())]
        else:
            lines.append(f"{key}: {value(item)}")
    return ("\n".join(lines) + "\n").encode()


def winget_manifests(release):
    version = release["version"]
    folder = os.path.join(PACKAGES, "winget", "manifests", IDENTIFIER[0].lower(), *IDENTIFIER.split("."), version)
    head = [("PackageIdentifier", IDENTIFIER), ("PackageVersion", version)]
    tail = lambda kind: [("ManifestType", kind), ("ManifestVersion", MANIFEST_VERSION)]
    installers = [{"Architecture": ARCHITECTURES[machine], "InstallerUrl": release_file_url(release, name),
                   "InstallerSha256": digest(name).upper()} for machine, name in windows_zips(version)]
    programs = [{"RelativeFilePath": f"{program}.exe", "PortableCommandAlias": program}
                for program in ("tailtrim", "datestamp")]
    manifests = {
        "": (head + [("DefaultLocale", "en-US")] + tail("version"), "version"),
        ".installer": (head + [("InstallerType", "zip"), ("NestedInstallerType", "portable"),
                               ("NestedInstallerFiles", programs), ("Commands", ["tailtrim", "datestamp"]),
                               ("ReleaseDate", release_date(version)),
                               ("Installers", installers)] + tail("installer"), "installer"),
        ".locale.en-US": (head + [("PackageLocale", "en-US"), ("Publisher", "The tailtrim authors"),
                                  ("PublisherUrl", release["homepage"]), ("PackageName", "tailtrim"),
                                  ("PackageUrl", release["homepage"]), ("License", "MIT"),
                                  ("LicenseUrl", MIT_LICENSE_URL),
                                  ("Copyright", "Copyright (c) 2026 The tailtrim authors"),
                                  ("ShortDescription", TITLE),
                                  ("Description", " ".join(DESCRIPTION.split())), ("Moniker", "tailtrim"),
                                  ("Tags", ["filter", "batch", "date", "line-ending", "eof"])]
                          + tail("defaultLocale"), "defaultLocale"),
    }
    for suffix, (fields, schema) in manifests.items():
        write(os.path.join(folder, f"{IDENTIFIER}{suffix}.yaml"), yaml(fields, schema))
    return folder
