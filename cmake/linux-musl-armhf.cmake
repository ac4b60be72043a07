# Static Linux programs for 32-bit ARM with hardware floating point (musl), run here under
# qemu-arm. Not position-independent: a static-pie program crashed at start under qemu-arm.
set(GNU_TRIPLET arm-linux-gnueabihf)
set(MUSL_TRIPLET arm-linux-musleabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DEB_ARCHITECTURE armhf)
set(TARBALL_MACHINE armhf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(MUSL_STATIC_PIE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
