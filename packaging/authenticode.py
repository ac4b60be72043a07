"""The Windows programs' Authenticode signatures (SHA-256), made with osslsigncode before the
zips, so that the zips, SHA256SUMS and the manifests name the signed programs.
PACKAGE_AUTHENTICODE_CERT is a PEM file of the code-signing certificate followed by its chain,
PACKAGE_AUTHENTICODE_KEY the certificate's PEM private key, without a passphrase; and
PACKAGE_AUTHENTICODE_TIMESTAMP, where set, the address of an RFC 3161 time-stamping service.
Without a time stamp the signing time is the release's (EPOCH), and a signed release is the
same bytes each time; with one, it is not. openssl and osslsigncode read the key from where it
lies; nothing here copies, prints or stores it."""
import calendar
import os
import re
import shutil
import subprocess
import sys
import time

from release import EPOCH
from release_key import expect_authenticode_signer

CERT_SETTING = "PACKAGE_AUTHENTICODE_CERT"
KEY_SETTING = "PACKAGE_AUTHENTICODE_KEY"
TIMESTAMP_SETTING = "PACKAGE_AUTHENTICODE_TIMESTAMP"
# The smallest RSA key that code-signing certificates are issued for since 2021; and RSA
# alone, as its signatures, unlike ECDSA's, are the same bytes each time.
SMALLEST_RSA_BITS = 3072


def fail(message):
    sys.exit(f"make_packages: {message}")


def openssl(*arguments, what):
    done = subprocess.run(["openssl", *arguments], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        fail(what)
    return done.stdout


def certificate_time(text):
    """A time as `openssl x509 -dates` writes it, e.g. 'Dec 24 15:44:53 2026 GMT'."""
    return calendar.timegm(time.strptime(text.strip(), "%b %d %H:%M:%S %Y GMT"))


def check_certificate(cert, key, when):
    """The certificate (the file's first) is RSA of SMALLEST_RSA_BITS or more, for code signing,
    valid at each time of `when`, and the key's."""
    def x509(*options):
        return openssl("x509", "-in", cert, "-noout", *options, what=f"{CERT_SETTING}: no PEM certificate in {cert}")

    text = x509("-text")
    name = x509("-subject", "-nameopt", "oneline").strip().removeprefix("subject=")
    bits = re.search(r"Public Key Algorithm: rsaEncryption\s+(?:RSA )?Public-Key: \((\d+) bit\)", text)
    if not bits or int(bits.group(1)) < SMALLEST_RSA_BITS:
        fail(f"{CERT_SETTING}: {name}: not an RSA key of {SMALLEST_RSA_BITS} bits or more")
    uses = re.search(r"X509v3 Extended Key Usage:.*\n\s*(.*)", text)
    if not uses or "Code Signing" not in uses.group(1).split(", "):
        fail(f"{CERT_SETTING}: {name}: not a certificate for code signing (no codeSigning extended key use)")
    dates = dict(line.split("=", 1) for line in x509("-dates").splitlines())
    start, end = certificate_time(dates["notBefore"]), certificate_time(dates["notAfter"])
    for moment, said in when:
        if not start <= moment <= end:
            fail(f"{CERT_SETTING}: {name}: valid from {dates['notBefore']} to {dates['notAfter']}, not at {said}")
    public = openssl("pkey", "-in", key, "-passin", "pass:", "-pubout",
                     what=f"{KEY_SETTING}: no PEM private key without a passphrase in {key}")
    if public != x509("-pubkey"):
        fail(f"{KEY_SETTING}: {key} is not the key of the certificate {name}")


def signer():
    """(certificate, key, time stamp address or None) once they are fit to sign the release
    with; None where neither file is set."""
    cert, key = os.environ.get(CERT_SETTING, ""), os.environ.get(KEY_SETTING, "")
    if not cert and not key:
        return None
    if not cert or not key:
        fail(f"{CERT_SETTING} and {KEY_SETTING} go together: {KEY_SETTING if cert else CERT_SETTING} is not set")
    for setting, path in ((CERT_SETTING, cert), (KEY_SETTING, key)):
        try:
            with open(path, "rb"):
                pass
        except OSError as error:
            fail(f"{setting}: {path}: {error.strerror}")
    for tool, package in (("openssl", "openssl"), ("osslsigncode", "osslsigncode")):
        if shutil.which(tool) is None:
            fail(f"{tool} is not there to sign the Windows programs (Debian package {package}; scripts/deps packages)")
    stamp = os.environ.get(TIMESTAMP_SETTING) or None
    when = [(EPOCH, "the release's date, " + time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(EPOCH)))]
    if stamp:  # the time stamp is today's
        when.append((int(time.time()), "the time stamp's, now"))
    check_certificate(cert, key, when)
    expect_authenticode_signer(common_name(cert))
    return cert, key, stamp


def common_name(cert):
    """The certificate's subject common name: the signer's name that Windows shows."""
    subject = openssl("x509", "-in", cert, "-noout", "-subject", "-nameopt", "multiline,utf8,-esc_msb",
                      what=f"{CERT_SETTING}: no PEM certificate in {cert}")
    found = re.search(r"^\s*commonName\s*=\s*(.*)$", subject, re.MULTILINE)
    return found.group(1).strip() if found else ""


def sign(signing, program, signed, homepage):
    """`signed`: the program with its signature, which names the program and the project's
    home page, as Windows' prompts show them."""
    cert, key, stamp = signing
    when = ["-ts", stamp] if stamp else ["-st", str(EPOCH)]
    done = subprocess.run(["osslsigncode", "sign", "-certs", cert, "-key", key, "-h", "sha256", *when,
                           "-n", os.path.splitext(os.path.basename(program))[0], "-i", homepage,
                           "-in", program, "-out", signed], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        # Its own first words, not the OpenSSL error queue that follows them.
        said = [line for line in done.stderr.splitlines() if line.strip() and not re.match(r"[0-9A-F]+:error:", line)]
        fail(f"osslsigncode failed to sign {os.path.basename(program)}: {said[0] if said else 'status ' + str(done.returncode)}")


def signed_programs(windows, folder):
    """Each Windows build's programs signed into `folder`, its "programs" then naming those:
    the signer's name; where no certificate is set, one line says that they are unsigned, and
    None."""
    signing = signer()
    if not signing:
        if windows:
            print(f"make_packages: {CERT_SETTING} is not set: the Windows programs are unsigned", file=sys.stderr)
        return None
    for info in windows:
        os.makedirs(os.path.join(folder, info["system"]))
        signed = [os.path.join(folder, info["system"], os.path.basename(program)) for program in info["programs"]]
        for program, copy in zip(info["programs"], signed):
            sign(signing, program, copy, info["homepage"])
        info["programs"] = signed
    return common_name(signing[0]) if windows else None
