# Static Linux programs for arm64 (musl), run here under qemu-aarch64.
set(GNU_TRIPLET aarch64-linux-gnu)
set(MUSL_TRIPLET aarch64-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(DEB_ARCHITECTURE arm64)
set(TARBALL_MACHINE aarch64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
set(MUSL_STATIC_PIE ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
