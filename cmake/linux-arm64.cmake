# Linux on arm64 (aarch64), run here under qemu-aarch64.
set(CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DEB_ARCHITECTURE arm64)
set(TARBALL_MACHINE aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
# Debian's libfaketime for this machine, which the emulated program can preload.
set(FAKETIME_LIBRARY /usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
