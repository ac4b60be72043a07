# Static Linux programs for 64-bit RISC-V (musl), run here under qemu-riscv64. Debian has no
# musl for this machine: Zig's clang (scripts/deps zig) carries musl's sources and builds its
# library and start files for the target with the link's flags, so the project's -Werror (a
# compile option) stays off that line, and so does musl's own warning.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig-c++)
set(CMAKE_CXX_COMPILER_TARGET riscv64-linux-musl)
set(TOOLS_C_LIBRARY musl)
set(DEB_ARCHITECTURE riscv64)
set(TARBALL_MACHINE riscv64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-riscv64)
# Static and position-independent (Zig links musl's rcrt1 for -static with -pie), and
# stripped as it links, since Zig's debug information names its cache. Nothing is left for
# `cmake --install --strip`, which the host's strip would fail at, and GNU strip for riscv64
# too (it finds no room for the program headers that Zig's linker lays out).
set(MUSL_STATIC_PIE ON)
set(CMAKE_CXX_FLAGS_INIT "-fPIE")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -pie -s -Wno-deprecated-non-prototype")
set(CMAKE_STRIP "")
