# Static Linux programs for 64-bit POWER, little-endian (musl), run here under qemu-ppc64le.
set(GNU_TRIPLET powerpc64le-linux-gnu)
set(MUSL_TRIPLET powerpc64le-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(DEB_ARCHITECTURE ppc64el)
set(TARBALL_MACHINE ppc64le)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le)
set(MUSL_STATIC_PIE ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
