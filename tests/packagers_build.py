"""Builds as packagers make them: their own CXXFLAGS and LDFLAGS are kept, and a warning that
their compiler gives anew does not fail the build. Warnings fail only the project's own
presets, the ones the tests and CI use, and only those run the linters. _FORTIFY_SOURCE is
the build's only where nothing else sets it."""
import json
import os
import subprocess
import tempfile

from harness import check, expect, expect_equal, run_all

SOURCE = os.environ["SOURCE_DIR"]
CMAKE = os.environ["CMAKE"]
CTEST = os.path.join(os.path.dirname(CMAKE), "ctest")
BUILD = os.environ["BUILD_DIR"]  # this build's own folder: a preset's, or a packager's plain one
# Whether this build makes warnings errors (CMAKE_COMPILE_WARNING_AS_ERROR), as the presets do.
WARNINGS_AS_ERRORS = os.environ.get("WARNINGS_AS_ERRORS") == "1"
# A packager's flags, with one warning made an error as Debian's, Fedora's and Arch's do; the
# header stands for the warning that a newer compiler gives anew.
PACKAGER_CXXFLAGS = "-DPACKAGER_CXXFLAGS_KEPT -Werror=format-security -include {header}"
PACKAGER_LDFLAGS = "-Wl,-z,noexecstack"


def fails_on_warnings(command):
    """-Werror as a flag of its own; -Werror=format-security makes one warning an error, not all."""
    return "-Werror" in command.split()


def compile_commands(folder):
    return [entry["command"] for entry in json.load(open(os.path.join(folder, "compile_commands.json")))]


def configured(arguments, folder, header):
    environment = dict(os.environ, CXXFLAGS=PACKAGER_CXXFLAGS.format(header=header), LDFLAGS=PACKAGER_LDFLAGS)
    result = subprocess.run([CMAKE, *arguments, "-B", folder], cwd=SOURCE, env=environment,
                            capture_output=True, text=True, timeout=120)
    expect_equal(result.returncode, 0, f"cmake {' '.join(arguments)}: status; {result.stderr[-400:]}")


def built(folder, *targets):
    result = subprocess.run([CMAKE, "--build", folder, "-j", "4", *[f"--target={t}" for t in targets]],
                            capture_output=True, text=True, timeout=300)
    return result.returncode, result.stdout + result.stderr


@check
def packagers_builds_keep_their_flags_and_do_not_fail_on_warnings():
    with tempfile.TemporaryDirectory() as scratch:
        header = os.path.join(scratch, "new_warning.h")
        open(header, "w").write("#warning a warning that a newer compiler gives\n")
        for arguments in (["--preset", "release"], ["-S", ".", "-DCMAKE_BUILD_TYPE=Release"]):
            what = " ".join(arguments)
            folder = os.path.join(scratch, arguments[-1].replace("=", "-"))
            configured(arguments, folder, header)
            for command in compile_commands(folder):
                expect("-DPACKAGER_CXXFLAGS_KEPT" in command, f"{what}: CXXFLAGS lost from {command}")
                expect(not fails_on_warnings(command), f"{what}: -Werror in {command}")
            if "--preset" not in arguments:
                listed = subprocess.run([CTEST, "-N", "-L", "lint", "--test-dir", folder], capture_output=True,
                                        text=True, timeout=60)
                expect("Total Tests: 0" in listed.stdout, f"{what}: ctest -N -L lint lists {listed.stdout[-300:]}")
            status, log = built(folder, "tailtrim", "datestamp")
            expect_equal(status, 0, f"{what}: status of the build; {log[-600:]}")
            expect("a warning that a newer compiler gives" in log, f"{what}: the warning was not given")
            for program in ("tailtrim", "datestamp"):
                link = open(os.path.join(folder, f"platform/posix/CMakeFiles/{program}.dir/link.txt")).read()
                expect(PACKAGER_LDFLAGS in link, f"{what}: LDFLAGS lost from {link}")


# A plain build's CXXFLAGS (-Werror: any warning fails the build), and whether the build adds
# -D_FORTIFY_SOURCE=2 to them: only where the compile optimises and nothing set it before.
FORTIFY_CASES = [("-O2 -Werror", True), ("-O2 -D_FORTIFY_SOURCE=3 -Werror", False),
                 ("-O2 -Wp,-U_FORTIFY_SOURCE,-D_FORTIFY_SOURCE=3 -Werror", False), ("-Werror", False)]


@check
def fortify_source_is_set_only_where_nothing_sets_it():
    with tempfile.TemporaryDirectory() as scratch:
        for number, (flags, added) in enumerate(FORTIFY_CASES):
            folder = os.path.join(scratch, str(number))
            done = subprocess.run([CMAKE, "-S", SOURCE, "-B", folder], env=dict(os.environ, CXXFLAGS=flags),
                                  capture_output=True, text=True, timeout=120)
            expect_equal(done.returncode, 0, f"cmake with CXXFLAGS={flags}: {done.stderr[-400:]}")
            layer = [command for command in compile_commands(folder) if "platform/posix/" in command]
            expect(layer and all(("-D_FORTIFY_SOURCE=2" in command.split()) == added for command in layer),
                   f"CXXFLAGS={flags}: -D_FORTIFY_SOURCE=2 {'not ' if added else ''}added to {layer[:1]}")
            status, log = built(folder, "posix_layer")
            expect_equal((status, "redefined" in log), (0, False), f"the build with CXXFLAGS={flags}; {log[-600:]}")


@check
def the_projects_presets_fail_on_warnings():
    if WARNINGS_AS_ERRORS:  # a plain build has what its packager's flags say
        commands = compile_commands(BUILD)
        expect(commands and all(fails_on_warnings(command) for command in commands),
               "this build compiles without -Werror")
    # Every preset but the packagers' one, including those added later.
    presets = {preset["name"]: preset for preset in json.load(open(os.path.join(SOURCE, "CMakePresets.json")))["configurePresets"]}

    def setting(name):
        preset = presets[name]
        own = preset.get("cacheVariables", {}).get("CMAKE_COMPILE_WARNING_AS_ERROR")
        inherited = preset.get("inherits", [])
        for parent in [inherited] if isinstance(inherited, str) else inherited:
            own = own or setting(parent)
        return own

    if WARNINGS_AS_ERRORS:  # and run the linters
        listed = subprocess.run([CTEST, "-N", "-L", "lint", "--test-dir", BUILD], capture_output=True, text=True, timeout=60)
        expect("Total Tests: 1" in listed.stdout, f"this build's ctest -N -L lint: {listed.stdout[-300:]}")
    lax = [name for name in presets if name != "release" and not presets[name].get("hidden") and setting(name) != "ON"]
    expect_equal(lax, [], "presets whose warnings do not fail the build")
    expect_equal(setting("release"), None, "the release preset's warnings as errors")


run_all()
