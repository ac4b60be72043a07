"""The release key the project names: its fingerprint stands in one line of README.md, apart
from the release's files, where a user compares it with what `gpg --show-keys` shows of the
keyring. A release is signed with that key alone, unless PACKAGE_TEST_RELEASE=1 says that it
is a test one, as the tests' releases, signed with throwaway keys, are."""
import os
import re
import sys

from release import read

TEST_SETTING = "PACKAGE_TEST_RELEASE"
# The README's line, which users read: the fingerprint as `gpg --show-keys` shows it.
NAMED = re.compile(r"^The release key's fingerprint is `([^`]*)`", re.MULTILINE)


def named_fingerprint():
    found = NAMED.findall(read("README.md").decode())
    if len(found) != 1:
        sys.exit("make_packages: README.md must name the release key's fingerprint in one line"
                 " (\"The release key's fingerprint is `...`\")")
    return found[0].replace(" ", "").upper()


def expect_release_key(key):
    """Exits, status 1, where `key` signs a release that is not a test one and is not the key
    that README.md names."""
    if key and os.environ.get(TEST_SETTING) != "1" and key != named_fingerprint():
        sys.exit(f"make_packages: the key {key} is not the release key that README.md names"
                 f" ({named_fingerprint()}); {TEST_SETTING}=1 makes a test release")
