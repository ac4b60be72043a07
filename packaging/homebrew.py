"""The Homebrew formula of a release, homebrew/Formula/tailtrim.rb, as a tap lays it out: filled in
from packaging/tailtrim.rb.in with the source release's address and SHA-256."""
import os

from release import PACKAGES, SUMMARY, digest, read, release_file_url, write


def homebrew_formula(release):
    source = f"tailtrim-{release['version']}.tar.gz"
    fields = {"@DESC@": SUMMARY[0].upper() + SUMMARY[1:], "@HOMEPAGE@": release["homepage"],
              "@URL@": release_file_url(release, source), "@SHA256@": digest(source)}
    formula = read("packaging", "tailtrim.rb.in").decode()
    for name, value in fields.items():
        formula = formula.replace(name, value.replace("\\", "\\\\").replace('"', '\\"').replace("#", "\\#"))
    path = os.path.join(PACKAGES, "homebrew", "Formula", "tailtrim.rb")
    write(path, formula.encode())
    return path
