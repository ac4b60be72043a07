"""The Homebrew formula of a release, homebrew/Formula/tailtrim.rb, as a tap lays it out: filled in
from packaging/tailtrim.rb.in with the source release's address and SHA-256."""
import os

from release import PACKAGES, TITLE, digest, filled, release_file_url, write


def homebrew_formula(release):
    source = f"tailtrim-{release['version']}.tar.gz"
    fields = {"@DESC@": TITLE, "@HOMEPAGE@": release["homepage"],
              "@URL@": release_file_url(release, source), "@SHA256@": digest(source)}
    # Each value stands in a Ruby string in double quotes.
    formula = filled("tailtrim.rb.in", fields,
                     lambda text: text.replace("\\", "\\\\").replace('"', '\\"').replace("#", "\\#"))
    path = os.path.join(PACKAGES, "homebrew", "Formula", "tailtrim.rb")
    write(path, formula.encode())
    return path
