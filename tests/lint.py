"""clang-tidy (the checks chosen in .clang-tidy) and cppcheck over every source of the
programs: the cores and the POSIX layer as this build compiles them, both ways of moving whole
blocks, and the Windows and DOS layers for their own machines. What they find fails the test."""
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess

from harness import Skipped, check, expect, run_all, skip_all

SOURCE = os.path.abspath(os.environ["SOURCE_DIR"])
BUILD = os.path.abspath(os.environ["BUILD_DIR"])
DEFINES = ['-DTOOLS_VERSION="1.0.0"']


def host_commands():
    """(source, compiler arguments) of each program source this build compiles, and the other
    way of moving whole blocks, compiled as the rest of the POSIX layer is."""
    commands = {}
    for entry in json.load(open(os.path.join(BUILD, "compile_commands.json"))):
        path = os.path.relpath(entry["file"], SOURCE)
        if not path.startswith("tests" + os.sep):
            commands[path] = shlex.split(entry["command"])[1:]
    for name in ("pass_through_linux.cpp", "pass_through_none.cpp"):
        commands.setdefault(f"platform/posix/{name}", commands["platform/posix/streams.cpp"])
    return commands


def mingw_includes():
    """MinGW's C++ headers and the Windows headers, without GCC's own built-in ones, which
    only GCC understands: clang brings its own."""
    compiler = shutil.which("x86_64-w64-mingw32-g++")
    if compiler is None:
        raise Skipped("the MinGW-w64 cross compiler is not there (Debian package g++-mingw-w64-x86-64; scripts/deps cross)")
    listing = subprocess.run([compiler, "-xc++", "-E", "-v", os.devnull], capture_output=True, text=True).stderr
    folders = listing.split("#include <...> search starts here:\n")[1].split("End of search list.")[0].split()
    folders = [os.path.normpath(f) for f in folders if not f.endswith(("/include", "/include-fixed"))]
    return [argument for folder in [*folders, "/usr/x86_64-w64-mingw32/include"] for argument in ("-isystem", folder)]


def layer_sources(layer):
    folder = os.path.join(SOURCE, "platform", layer)
    return [f"platform/{layer}/{name}" for name in sorted(os.listdir(folder)) if name.endswith(".cpp")]


def layer_commands(layer):
    common = ["-std=c++20", "-fno-exceptions", "-fno-rtti", "-I", SOURCE, *DEFINES, '-DTOOLS_LINE_END="\\r\\n"']
    if layer == "windows":
        arguments = ["--target=x86_64-w64-mingw32", "-nostdinc++", *mingw_includes(), *common]
    else:
        arguments = ["--target=i386-unknown-none", "-m16", "-march=i386", "-ffreestanding", "-nostdinc++",
                     "-isystem", os.path.join(SOURCE, "platform/dos/include"), *common]
    return {path: arguments for path in (*layer_sources(layer), "platform/memory.cpp")}


def clang_tidy(commands):
    tool = shutil.which("clang-tidy")
    if tool is None:
        raise Skipped("clang-tidy is not there (Debian package clang-tidy; scripts/deps lint)")

    def run(item):
        path, arguments = item
        result = subprocess.run([tool, "--quiet", os.path.join(SOURCE, path), "--", *arguments],
                                cwd=SOURCE, capture_output=True, text=True, timeout=300)
        findings = [line for line in result.stdout.splitlines() if ": warning: " in line or ": error: " in line]
        return findings or ([f"{path}: clang-tidy status {result.returncode}: {result.stderr[-300:]}"]
                            if result.returncode else [])

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        # A header's finding is met once for every source that includes it.
        findings = list(dict.fromkeys(line for lines in pool.map(run, sorted(commands.items())) for line in lines))
    expect(not findings, "\n".join(findings))


@check
def clang_tidy_on_the_posix_programs():
    clang_tidy(host_commands())


@check
def clang_tidy_on_the_windows_layer():
    clang_tidy(layer_commands("windows"))


@check
def clang_tidy_on_the_dos_layer():
    clang_tidy(layer_commands("dos"))


@check
def cppcheck_on_every_source():
    tool = shutil.which("cppcheck")
    if tool is None:
        raise Skipped("cppcheck is not there (Debian package cppcheck; scripts/deps lint)")
    sources = sorted({*host_commands(), *layer_commands("dos"), *layer_sources("windows")})
    result = subprocess.run([tool, "--quiet", "--error-exitcode=1", "--inline-suppr", "--std=c++20", "--library=posix",
                             "--enable=warning,style,performance,portability",
                             # The cores are freestanding: <algorithm> and <numeric> are not theirs.
                             "--suppress=useStlAlgorithm",
                             "-I", ".", "-I", "platform/dos/include", *DEFINES, '-DTOOLS_LINE_END="\\n"', *sources],
                            cwd=SOURCE, capture_output=True, text=True, timeout=300)
    expect(result.returncode == 0 and not result.stderr.strip(), f"status {result.returncode}:\n{result.stderr}")


if not shutil.which("clang-tidy") and not shutil.which("cppcheck"):
    skip_all("neither clang-tidy nor cppcheck is there (Debian packages clang-tidy and cppcheck; scripts/deps lint)")
run_all()
