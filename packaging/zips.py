"""The zips: one of each Windows build's programs, and the FreeDOS package of the DOS build."""
import os

from release import dos_text, read, release_date, release_file_url, zip_package


def readme(info):
    text = read("packaging", f"README-{info['platform']}.txt").replace(b"@PROJECT_VERSION@", info["version"].encode())
    machine = {"windows-i686": "32-bit", "windows-arm64": "ARM64"}.get(info["system"], "64-bit")
    return dos_text(text.replace(b"@WINDOWS_MACHINE@", machine.encode()))


def windows_zip(info, _build):
    members = [(os.path.basename(p), read(p)) for p in info["programs"]]
    members += [("README.TXT", readme(info)), ("LICENSE.TXT", dos_text(read("LICENSE")))]
    return zip_package(f"tailtrim-{info['version']}-{info['system']}.zip", members)


def lsm(info):
    """The FreeDOS package's description, in the Linux Software Map format."""
    maintainer = info["maintainer"]
    fields = [
        ("Title", "tailtrim"),
        ("Version", info["version"]),
        ("Entered-date", release_date(info["version"])),
        ("Description", "Trim a stream's final CR LF and Ctrl-Z marks; write the date as YYMMDD"),
        ("Keywords", "filter, batch, date, stamp, line end, end-of-file"),
        ("Author", "The tailtrim authors"),
        ("Maintained-by", maintainer),
        ("Primary-site", release_file_url(info, dos_zip_name(info))),
        ("Platforms", "DOS"),
        ("Copying-policy", "MIT"),
    ]
    lines = ["Begin3"] + [f"{field + ':':<16}{value}" for field, value in fields] + ["End"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def dos_zip_name(info):
    return f"tailtrim-{info['version']}-dos.zip"


def dos_zip(info, _build):
    members = [(f"BIN/{os.path.basename(p)}", read(p)) for p in info["programs"]]
    members += [("APPINFO/TAILTRIM.LSM", lsm(info)), ("DOC/TAILTRIM/README.TXT", readme(info)),
                ("DOC/TAILTRIM/LICENSE.TXT", dos_text(read("LICENSE")))]
    return zip_package(dos_zip_name(info), members)
