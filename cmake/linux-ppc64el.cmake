# Linux on 64-bit POWER, little-endian (ppc64el), run here under qemu-ppc64le.
set(CROSS_TRIPLET powerpc64le-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(DEB_ARCHITECTURE ppc64el)
set(TARBALL_MACHINE ppc64le)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le)
set(FAKETIME_LIBRARY /usr/lib/powerpc64le-linux-gnu/faketime/libfaketime.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
