# Linux on IBM Z (s390x), the one big-endian machine, run here under qemu-s390x.
set(CROSS_TRIPLET s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(DEB_ARCHITECTURE s390x)
set(TARBALL_MACHINE s390x)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x)
set(FAKETIME_LIBRARY /usr/lib/s390x-linux-gnu/faketime/libfaketime.so.1)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
