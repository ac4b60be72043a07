# Static Linux programs for IBM Z (musl), big-endian, run here under qemu-s390x.
set(GNU_TRIPLET s390x-linux-gnu)
set(MUSL_TRIPLET s390x-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DEB_ARCHITECTURE s390x)
set(TARBALL_MACHINE s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
set(MUSL_STATIC_PIE ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
