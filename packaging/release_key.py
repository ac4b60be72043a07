"""Who the release names as its signers: the OpenPGP key's fingerprint and the Authenticode
certificate's name stand each in one line of README.md, apart from the release's files, where a
user compares them with what `gpg --show-keys` and `Get-AuthenticodeSignature` show. A release
is signed by those alone, unless PACKAGE_TEST_RELEASE=1 says that it is a test one, as the
tests' releases, signed with throwaway keys, are. PACKAGE_TEST_README, a setting only the
tests use, names a file read in place of README.md, so that they can name a key."""
import os
import re
import sys

from release import read

TEST_SETTING = "PACKAGE_TEST_RELEASE"
README_SETTING = "PACKAGE_TEST_README"
NOT_YET = "NONE-YET"  # what the README names until the first release is signed
# The README's lines, which users read: the fingerprint as `gpg --show-keys` shows it (blanks
# between groups of digits are no part of it), and the certificate's subject common name.
NAMED = {"key": ("The release key's fingerprint is", lambda text: text.replace(" ", "").upper()),
         "signer": ("The Windows programs' Authenticode signer is", lambda text: text)}


def test_release():
    return os.environ.get(TEST_SETTING) == "1"


def readme_path():
    return os.environ.get(README_SETTING) or "README.md"


def named(which):
    """What the README names as `which` ("key" or "signer"): exits, status 1, unless it names
    it in exactly one line."""
    opening, normal = NAMED[which]
    readme = readme_path()
    found = re.findall(rf"^{re.escape(opening)} `([^`]*)`", read(readme).decode(), re.MULTILINE)
    if len(found) != 1:
        sys.exit(f"make_packages: {readme} must name the release's {which} in one line, not in {len(found)}"
                 f" (\"{opening} `...`\")")
    return normal(found[0])


def expect_named(which, value, what):
    """Exits, status 1, where `value` signs a release that is not a test one and is not what
    README.md names."""
    if value and not test_release() and value != named(which):
        sys.exit(f"make_packages: {what} {value} is not the release's {which} that {readme_path()} names"
                 f" ({named(which)}); {TEST_SETTING}=1 makes a test release")


def expect_release_key(key):
    expect_named("key", key, "the key")


def expect_readme_names(version):
    """Exits, status 1, where a release that is not a test one is signed while the README's
    file names are another version's: users copy them from there."""
    names = sorted(set(re.findall(r"\btailtrim[-_](\d+\.\d+\.\d+)\b", read(readme_path()).decode())) - {version})
    if names and not test_release():
        sys.exit(f"make_packages: {readme_path()} names the files of {', '.join(names)}, not of {version}:"
                 f" its file names are to name this release's")


def expect_authenticode_signer(name):
    expect_named("signer", name, "the certificate of")
