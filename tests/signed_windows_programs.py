"""The Windows programs signed with Authenticode: packaging/make_packages.py run, in a clone of
the last commit, over this tree's Windows builds with a throwaway chain made here (a root and a
code-signing leaf, dated by faketime before the release); every signed program checked by
osslsigncode verify against that root, changed by a byte too, run under Wine, its imports and
version resource read; the manifests against the signed zips; a second run against the first;
signatures time-stamped by a service of the tests' own; and the certificates, keys and tools
that must stop the run before any package is made. Run by tests/packages.py, with its checks."""
import atexit
import base64
import fcntl
import glob
import hashlib
import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from harness import Skipped, bounded, check, expect, expect_equal

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(ROOT, "packaging"))
from release import release_date  # noqa: E402
# The zips by their machine: the build they come from, and the Wine that runs their programs
# with its server.
ARM64_WINE = os.path.join(ROOT, "build", "tools", "wine-arm64", "usr", "lib", "aarch64-linux-gnu")
MACHINES = {"x86_64": ("windows", "/usr/lib/wine/wine64", "/usr/lib/wine/wineserver"),
            "i686": ("windows-i686", "/usr/lib/wine/wine", "/usr/lib/wine/wineserver"),
            "arm64": ("windows-arm64", os.path.join(ROOT, "scripts", "wine-arm64"), os.path.join(ARM64_WINE, "wineserver"))}
PROGRAMS = ("tailtrim.exe", "datestamp.exe")
SETTINGS = ("PACKAGE_AUTHENTICODE_CERT", "PACKAGE_AUTHENTICODE_KEY", "PACKAGE_AUTHENTICODE_TIMESTAMP")
DAY = 86400

_work = tempfile.TemporaryDirectory(prefix="signed-windows-")
WORK = _work.name
atexit.register(_work.cleanup)
_made = {}


def run(command, **options):
    return subprocess.run(command, capture_output=True, text=True, timeout=600, stdin=subprocess.DEVNULL, **options)


def release_epoch():
    """The release's date, as scripts/package sets it: the last commit's time."""
    return int(os.environ.get("SOURCE_DATE_EPOCH") or run(["git", "-C", ROOT, "log", "-1", "--format=%ct"]).stdout)


EPOCH = release_epoch()


def builds():
    """(machine, build folder) of each Windows build made here."""
    found = [(machine, os.path.join(ROOT, "build", build)) for machine, (build, _, _) in MACHINES.items()
             if os.path.exists(os.path.join(ROOT, "build", build, "package.json"))]
    if not found:
        raise Skipped("no Windows build (cmake --preset windows, or scripts/package)")
    if shutil.which("osslsigncode") is None:
        raise Skipped("osslsigncode is not there (Debian package osslsigncode; scripts/deps packages installs it)")
    return found


def at(moment, *command):
    """`command` run by faketime with the clock at `moment`."""
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(moment))
    done = run(["faketime", "-f", f"@{stamp}", *command], env={**os.environ, "TZ": "UTC"})
    expect_equal(done.returncode, 0, f"{' '.join(command[:3])}: {done.stderr}")


def new_key(name, kind="rsa:3072"):
    path = os.path.join(WORK, name + ".key")
    algorithm, size = kind.split(":")
    option = f"rsa_keygen_bits:{size}" if algorithm == "rsa" else f"ec_paramgen_curve:{size}"
    done = run(["openssl", "genpkey", "-algorithm", algorithm, "-pkeyopt", option, "-out", path])
    expect_equal(done.returncode, 0, f"openssl genpkey {kind}: {done.stderr}")
    return path


def root():
    """(certificate, key) of the throwaway root, valid from two days before the release to a
    month from now."""
    if "root" not in _made:
        key = new_key("root")
        cert = os.path.join(WORK, "root.pem")
        days = (int(time.time()) - EPOCH) // DAY + 32
        at(EPOCH - 2 * DAY, "openssl", "req", "-x509", "-key", key, "-out", cert, "-days", str(days), "-subj",
           "/CN=Throwaway test root", "-addext", "basicConstraints=critical,CA:TRUE",
           "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _made["root"] = cert, key
    return _made["root"]


def leaf(name, start=-DAY, days=None, use="codeSigning", kind="rsa:3072"):
    """(chain, key): a certificate `name` issued by the root from `start` after the release
    (a month past now by default), followed by the root, as PACKAGE_AUTHENTICODE_CERT holds them."""
    if name not in _made:
        root_cert, root_key = root()
        key = new_key(name, kind)
        request, cert, chain = (os.path.join(WORK, name + suffix) for suffix in (".csr", ".pem", "-chain.pem"))
        extensions = os.path.join(WORK, name + ".ext")
        with open(extensions, "w") as f:
            f.write(f"basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage={use}\n")
        days = days or (int(time.time()) - EPOCH - start) // DAY + 30
        at(EPOCH + start, "openssl", "req", "-new", "-key", key, "-out", request, "-subj", f"/CN={name}")
        at(EPOCH + start, "openssl", "x509", "-req", "-in", request, "-CA", root_cert, "-CAkey", root_key,
           "-set_serial", str(len(_made) + 1), "-days", str(days), "-extfile", extensions, "-out", cert)
        with open(chain, "w") as f:
            f.write(open(cert).read() + open(root_cert).read())
        _made[name] = chain, key
    return _made[name]


def clone():
    """A clean clone of the last commit, which make_packages.py runs from, making its packages
    in the clone's build/packages."""
    if "clone" not in _made:
        tree = os.path.join(WORK, "tree")
        done = run(["git", "clone", "-q", "--no-hardlinks", ROOT, tree])
        expect_equal(done.returncode, 0, f"git clone: {done.stderr}")
        _made["clone"] = tree
    return _made["clone"]


def make_packages(name, path=None, **settings):
    """make_packages.py of the clone over the Windows builds, with these Authenticode settings
    alone (and no GnuPG key), a test release unless they say otherwise: (its run, the packages it made, what it left in its TMPDIR),
    its packages copied to WORK/NAME."""
    tree = clone()
    packages = os.path.join(tree, "build", "packages")
    shutil.rmtree(packages, ignore_errors=True)
    temporary = os.path.join(WORK, "tmp-" + name)
    os.mkdir(temporary)
    env = {variable: value for variable, value in os.environ.items()
           if variable not in SETTINGS + ("PACKAGE_SIGNING_KEY", "GNUPGHOME", "PACKAGE_TEST_README")}
    env.update({"SOURCE_DATE_EPOCH": str(EPOCH), "TMPDIR": temporary, "PACKAGE_TEST_RELEASE": "1", **settings})
    if path is not None:
        env["PATH"] = path
    done = run([sys.executable, os.path.join(tree, "packaging", "make_packages.py"),
                *[build for _, build in builds()]], env=env)
    made = sorted(os.path.relpath(os.path.join(top, entry), packages) for top, _, names in os.walk(packages)
                  for entry in names)
    if made:
        shutil.copytree(packages, os.path.join(WORK, name))
    return done, made, os.listdir(temporary)


def signing(name="signer"):
    chain, key = leaf(name)
    return {"PACKAGE_AUTHENTICODE_CERT": chain, "PACKAGE_AUTHENTICODE_KEY": key}


def signed_release():
    """The packages of the run with the good certificate, by their path in WORK/signed."""
    if "signed" not in _made:
        done, made, left = make_packages("signed", **signing())
        expect_equal((done.returncode, [line for line in done.stderr.splitlines() if "AUTHENTICODE" in line]), (0, []),
                     f"make_packages.py with a certificate: {done.stderr}")
        expect_equal(left, [], "left in make_packages.py's TMPDIR")
        _made["signed"] = os.path.join(WORK, "signed")
        _made["signed run"] = done
    return _made["signed"]


def signed_programs():
    """(machine, build folder, the unzipped signed programs' folder) of each Windows zip."""
    found = []
    for machine, build in builds():
        name = f"tailtrim-{version()}-windows-{machine}.zip"
        folder = os.path.join(WORK, "unzipped", machine)
        if not os.path.isdir(folder):
            with zipfile.ZipFile(os.path.join(signed_release(), name)) as archive:
                archive.extractall(folder)
        found.append((machine, build, folder))
    return found


def version():
    with open(os.path.join(builds()[0][1], "package.json")) as f:
        return json.load(f)["version"]


def homepage():
    """The home page the release names: the first build's, as make_packages.py takes it."""
    with open(os.path.join(builds()[0][1], "package.json")) as f:
        return json.load(f)["homepage"]


def verify(path):
    return run(["osslsigncode", "verify", "-CAfile", root()[0], "-in", path])


def without_signature(path):
    """The program with its signature taken off by osslsigncode, its checksum made again."""
    bare = os.path.join(WORK, "bare-" + os.path.basename(path))
    done = run(["osslsigncode", "remove-signature", "-in", path, "-out", bare])
    expect_equal(done.returncode, 0, f"osslsigncode remove-signature {path}: {done.stderr}")
    with open(bare, "rb") as f:
        data = f.read()
    os.remove(bare)
    return data


def as_built(data, name):
    """A Windows program as its build made it: where it holds a signature (its certificate
    table, the fifth data directory, is not empty), without it."""
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    directories = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112)
    if struct.unpack_from("<II", data, directories + 4 * 8) == (0, 0):
        return data
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return without_signature(path)


@check
def every_signed_program_verifies_and_a_changed_byte_does_not():
    shown = {}
    for machine, build, folder in signed_programs():
        for program in PROGRAMS:
            path = os.path.join(folder, program)
            checked = verify(path)
            said = checked.stdout + checked.stderr
            expect(checked.returncode == 0 and "Signature verification: ok" in said and "Subject: /CN=signer" in said
                   and "invalid PE checksum" not in said and "Message digest algorithm  : SHA256" in said,
                   f"osslsigncode verify {machine} {program}: {said}")
            # The program's name and the project's home page, as Windows' prompts show them.
            named = re.findall(r"^\s*(Text|URL) description: (.*)$", said, re.MULTILINE)
            expect_equal(named, [("URL", homepage()), ("Text", program.removesuffix(".exe"))],
                         f"{machine} {program}: what its signature names")
            # The program as built, with a signature added: nothing else of it changed.
            with open(os.path.join(build, program), "rb") as f:
                expect(without_signature(path) == f.read(), f"{machine} {program}: signed, it is not the build's")
            print(f"     {machine} {program}: {os.path.getsize(os.path.join(build, program))} bytes built, "
                  f"{os.path.getsize(path)} signed; osslsigncode verify: {said.strip().splitlines()[-1]}")
            # One byte of the code changed, and one of the signature's own certificates.
            data = open(path, "rb").read()
            for what, offset in (("code", 0x400), ("signature", len(data) - 300)):
                changed = os.path.join(WORK, f"changed-{machine}-{program}")
                with open(changed, "wb") as f:
                    f.write(data[:offset] + bytes([data[offset] ^ 1]) + data[offset + 1:])
                refused = verify(changed)
                said = refused.stdout + refused.stderr
                expect(refused.returncode != 0 and "Signature verification: ok" not in said,
                       f"osslsigncode verify of {machine} {program}, a byte of its {what} changed: {said}")
                shown[what] = [line.strip() for line in said.splitlines() if re.search("MISMATCH|failed", line)][:2]
    for what, lines in shown.items():
        print(f"     osslsigncode verify, a byte of the {what} changed: {lines}")


@check
def signed_programs_import_kernel32_alone_and_keep_their_version():
    objdump = shutil.which("llvm-objdump-14") or shutil.which("x86_64-w64-mingw32-objdump")
    readobj = shutil.which("llvm-readobj-14")
    if not objdump or not readobj:
        raise Skipped("llvm-objdump-14 and llvm-readobj-14 are not there (Debian package llvm-14; scripts/deps cross)")
    for machine, _, folder in signed_programs():
        for program in PROGRAMS:
            path = os.path.join(folder, program)
            headers = run([objdump, "-p", path]).stdout
            expect_equal(re.findall(r"DLL Name: (\S+)", headers), ["KERNEL32.dll"], f"{machine} {program}: DLLs imported")
            resources = run([readobj, "--coff-resources", path]).stdout
            expect("VERSIONINFO (ID 16)" in resources, f"{machine} {program}: no version resource: {resources[:400]}")
            text = open(path, "rb").read()
            for field, value in (("FileVersion", version()), ("OriginalFilename", program)):
                expect((field + "\0").encode("utf-16-le") in text and (value + "\0").encode("utf-16-le") in text,
                       f"{machine} {program}: no {field} {value} in the version resource")


@check
def signed_programs_run_under_wine():
    for machine, build, folder in signed_programs():
        _, wine, server = MACHINES[machine]
        if not os.path.exists(wine) or not os.path.exists(server):
            raise Skipped(f"{wine} is not there (scripts/deps windows)")
        # The build's own prefix, in turn with its tests, and its server stopped afterwards.
        prefix = os.path.join(build, "wine-prefix")
        env = {**os.environ, "WINEPREFIX": prefix, "WINEDEBUG": "-all"}
        os.makedirs(prefix, exist_ok=True)
        with open(prefix + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            try:
                # A new prefix is made at its first program, which Wine tells on standard error.
                subprocess.run([wine, "cmd", "/c", "exit"], capture_output=True, env=env, timeout=300,
                               stdin=subprocess.DEVNULL, preexec_fn=bounded())
                trimmed = subprocess.run([wine, "tailtrim.exe"], input=b"set STAMP=\r\n\x1a", capture_output=True, cwd=folder,
                                         env=env, timeout=180, preexec_fn=bounded())
                stamp = subprocess.run([wine, "datestamp.exe"], capture_output=True, cwd=folder, env=env, timeout=180,
                                       stdin=subprocess.DEVNULL, preexec_fn=bounded())
            finally:
                subprocess.run([server, "-k"], env=env, capture_output=True, timeout=60)
                subprocess.run([server, "-w"], env=env, capture_output=True, timeout=60)
        expect_equal((trimmed.returncode, trimmed.stdout, trimmed.stderr), (0, b"set STAMP=", b""),
                     f"the signed {machine} tailtrim.exe under {os.path.basename(wine)}")
        expect(stamp.returncode == 0 and re.fullmatch(rb"\d{6}", stamp.stdout), f"the signed {machine} datestamp.exe: {stamp}")
        print(f"     {machine}: tailtrim.exe {trimmed.stdout!r}, datestamp.exe {stamp.stdout!r}")


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


@check
def manifests_and_checksums_name_the_signed_zips():
    import yaml  # Debian's python3-yaml
    folder = signed_release()
    zips = {machine: os.path.join(folder, f"tailtrim-{version()}-windows-{machine}.zip") for machine, _ in builds()}
    for machine, path in zips.items():
        with zipfile.ZipFile(path) as archive:
            expect(all(archive.read(program) != open(os.path.join(ROOT, "build", MACHINES[machine][0], program), "rb").read()
                       for program in PROGRAMS), f"{machine}: a zip with an unsigned program")
    installers = yaml.safe_load(open(glob.glob(os.path.join(folder, "winget", "**", "*.installer.yaml"), recursive=True)[0]))
    winget = {entry["InstallerUrl"].rsplit("/", 1)[1]: entry["InstallerSha256"].lower() for entry in installers["Installers"]}
    scoop = json.load(open(os.path.join(folder, "scoop", "tailtrim.json")))["architecture"]
    scoop = {entry["url"].rsplit("/", 1)[1]: entry["hash"] for entry in scoop.values()}
    sums = dict(reversed(line.split()) for line in open(os.path.join(folder, "SHA256SUMS")).read().splitlines())
    want = {os.path.basename(path): sha256(path) for path in zips.values()}
    for what, named in (("winget's installers", winget), ("Scoop's architectures", scoop)):
        expect_equal(named, want, f"{what}: the zips and their SHA-256")
    expect_equal({name: sums.get(name) for name in want}, want, "SHA256SUMS: the zips")


@check
def two_signed_runs_give_the_same_packages():
    first = signed_release()
    done, _, _ = make_packages("signed-again", **signing())
    expect_equal(done.returncode, 0, f"make_packages.py, signed a second time: {done.stderr}")
    second = os.path.join(WORK, "signed-again")
    names = sorted(os.path.relpath(os.path.join(top, entry), first) for top, _, entries in os.walk(first) for entry in entries)
    differ = [name for name in names if sha256(os.path.join(first, name)) != sha256(os.path.join(second, name))]
    expect_equal(differ, [], "packages that differ between two signed runs")
    print(f"     {len(names)} files the same in two signed runs")


def time_stamping_service():
    """The address of an RFC 3161 service of the tests' own: `openssl ts -reply` with a
    time-stamping certificate of the throwaway root, behind an HTTP server on this machine."""
    if "tsa" in _made:
        return _made["tsa"]
    folder = os.path.join(WORK, "tsa")
    os.mkdir(folder)
    chain, key = leaf("time-stamps", use="critical,timeStamping")
    config = os.path.join(folder, "tsa.cnf")
    with open(config, "w") as f:
        f.write(f"[tsa]\ndefault_tsa = here\n[here]\nserial = {folder}/serial\nsigner_digest = sha256\n"
                "default_policy = 1.2.3.4.1\ndigests = sha256\naccuracy = secs:1\ness_cert_id_alg = sha256\n")
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")

    class Service(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = os.path.join(folder, f"query-{threading.get_ident()}")
            with open(query, "wb") as f:
                f.write(self.rfile.read(int(self.headers["Content-Length"])))
            reply = subprocess.run(["openssl", "ts", "-reply", "-config", config, "-queryfile", query, "-signer", chain,
                                    "-inkey", key, "-chain", root()[0], "-out", "/dev/stdout"],
                                   capture_output=True, timeout=60).stdout
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *_):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Service)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    atexit.register(server.shutdown)
    _made["tsa"] = f"http://127.0.0.1:{server.server_address[1]}/"
    return _made["tsa"]


@check
def time_stamped_signatures_verify_with_the_services_time():
    done, _, _ = make_packages("time-stamped", PACKAGE_AUTHENTICODE_TIMESTAMP=time_stamping_service(), **signing())
    expect_equal(done.returncode, 0, f"make_packages.py with a time stamp: {done.stderr}")
    for machine, _ in builds():
        folder = os.path.join(WORK, "time-stamped-unzipped", machine)
        with zipfile.ZipFile(os.path.join(WORK, "time-stamped", f"tailtrim-{version()}-windows-{machine}.zip")) as archive:
            archive.extractall(folder)
        for program in PROGRAMS:
            checked = run(["osslsigncode", "verify", "-CAfile", root()[0], "-TSA-CAfile", root()[0],
                           "-in", os.path.join(folder, program)])
            said = checked.stdout + checked.stderr
            expect(checked.returncode == 0 and "Timestamp Server Signature verification: ok" in said
                   and "Signature verification: ok" in said, f"osslsigncode verify, time-stamped {machine} {program}: {said}")
    print(f"     {[line.strip() for line in said.splitlines() if 'Timestamp time' in line][0]}")


@check
def the_run_ends_saying_who_signed_the_programs():
    # In a test release, any signer; in a release itself, the one a README names alone.
    signed_release()
    ending = _made["signed run"].stdout.splitlines()[-3:]
    expect_equal(ending, [f"release: tailtrim {version()} of {release_date(version())}, a test release "
                          "(PACKAGE_TEST_RELEASE=1)", "signed: by no key (PACKAGE_SIGNING_KEY is not set)",
                          "Authenticode: the Windows programs signed by signer"], "the signed run's last lines")
    readme = os.path.join(WORK, "README-naming-signer.md")
    with open(readme, "w") as f:
        f.write("The release key's fingerprint is `NONE-YET`.\n\nThe Windows programs' Authenticode signer is `signer`.\n")
    done, made, _ = make_packages("named-signer", PACKAGE_TEST_RELEASE="", PACKAGE_TEST_README=readme, **signing())
    expect(done.returncode == 0 and done.stdout.splitlines()[-3].endswith("the release itself, not a test one")
           and done.stdout.splitlines()[-1] == "Authenticode: the Windows programs signed by signer" and made,
           f"make_packages.py with the signer the README names: {done.returncode}, {done.stderr}{done.stdout[-300:]}")


@check
def without_a_certificate_the_programs_are_unsigned_and_it_says_so():
    done, made, _ = make_packages("unsigned")
    said = [line for line in done.stderr.splitlines() if "PACKAGE_AUTHENTICODE" in line]
    expect_equal((done.returncode, said), (0, ["make_packages: PACKAGE_AUTHENTICODE_CERT is not set: the Windows "
                                               "programs are unsigned"]), "make_packages.py without a certificate")
    for machine, build in builds():
        with zipfile.ZipFile(os.path.join(WORK, "unsigned", f"tailtrim-{version()}-windows-{machine}.zip")) as archive:
            for program in PROGRAMS:
                expect(archive.read(program) == open(os.path.join(build, program), "rb").read(),
                       f"{machine} {program}: unsigned, it is not the build's")


@check
def a_certificate_or_key_unfit_stops_the_run_before_any_package():
    good_chain, good_key = leaf("signer")
    tools = os.path.join(WORK, "tools-without-osslsigncode")
    os.makedirs(tools, exist_ok=True)
    for tool in ("openssl", "git", "gzip"):
        if not os.path.exists(os.path.join(tools, tool)):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
    cases = [
        ("no codeSigning use", leaf("web-server", use="serverAuth"), {}, None, "not a certificate for code signing"),
        ("expired at the release", leaf("expired", start=-40 * DAY, days=10), {}, None, "not at the release's date"),
        ("not yet valid at the release", leaf("not-yet", start=2 * DAY), {}, None, "not at the release's date"),
        # Valid at the release's date, but time-stamped now, when it has expired.
        ("a time stamp after it expired", leaf("expired", start=-40 * DAY, days=10),
         {"SOURCE_DATE_EPOCH": str(EPOCH - 35 * DAY), "PACKAGE_AUTHENTICODE_TIMESTAMP": "http://127.0.0.1:9/"}, None,
         "not at the time stamp's, now"),
        ("an ECDSA key", leaf("ecdsa", kind="ec:prime256v1"), {}, None, "not an RSA key of 3072 bits or more"),
        ("an RSA key of 2048 bits", leaf("rsa2048", kind="rsa:2048"), {}, None, "not an RSA key of 3072 bits or more"),
        # Its one use, "Microsoft Individual Code Signing", is not code signing itself.
        ("another use named Code Signing", leaf("individual", use="msCodeInd"), {}, None,
         "not a certificate for code signing"),
        ("another certificate's key", (good_chain, leaf("web-server")[1]), {}, None, "is not the key of the certificate"),
        ("no certificate file", (os.path.join(WORK, "missing.pem"), good_key), {}, None, "No such file or directory"),
        ("a key file that is no key", (good_chain, good_chain), {}, None, "no PEM private key"),
        ("a certificate file that is no certificate", (good_key, good_key), {}, None, "no PEM certificate"),
        ("the key alone", ("", good_key), {}, None, "PACKAGE_AUTHENTICODE_CERT is not set"),
        ("osslsigncode missing", (good_chain, good_key), {}, tools, "osslsigncode is not there"),
        ("a signer that the README does not name", (good_chain, good_key), {"PACKAGE_TEST_RELEASE": "0"}, None,
         "is not the release's signer that README.md names"),
        # The time-stamping service does not answer: osslsigncode fails on the first program.
        ("a time-stamping service that does not answer", (good_chain, good_key),
         {"PACKAGE_AUTHENTICODE_TIMESTAMP": "http://127.0.0.1:9/"}, None, "osslsigncode failed to sign tailtrim.exe"),
    ]
    for name, (chain, key), more, path, said in cases:
        settings = {"PACKAGE_AUTHENTICODE_CERT": chain, "PACKAGE_AUTHENTICODE_KEY": key, **more}
        done, made, left = make_packages(name.replace(" ", "-"), path=path, **settings)
        expect(done.returncode == 1 and done.stderr.count("\n") == 1 and said in done.stderr
               and done.stderr.startswith("make_packages: "), f"make_packages.py with {name}: {done.returncode}, {done.stderr!r}")
        expect_equal((made, left), ([], []), f"{name}: packages made, and files left in TMPDIR")
        print(f"     {name}: {done.stderr.strip()}")


@check
def the_key_is_in_no_file_made_nor_in_any_output():
    _, key = leaf("signer")
    lines = open(key).read().splitlines()[1:-1]
    signed_programs()
    folders = [clone(), os.path.join(WORK, "signed"), os.path.join(WORK, "unzipped")]
    folders += [os.path.join(ROOT, "build", build) for build, _, _ in MACHINES.values()]
    for line in (lines[0], lines[len(lines) // 2], lines[-1]):
        found = run(["grep", "-rlF", "--", line, *folders]).stdout.split()
        expect_equal(found, [], "files that hold a line of the key")
        printed = _made["signed run"]
        expect(line not in printed.stdout + printed.stderr, "make_packages.py printed a line of the key")
    # Nor its bytes, unencoded: the end of the private key's numbers.
    secret = base64.b64decode("".join(lines))[-64:]
    for folder in folders[1:3]:
        for top, _, names in os.walk(folder):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    expect(secret not in f.read(), f"{name} holds the key's bytes")
