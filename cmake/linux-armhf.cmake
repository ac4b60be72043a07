# Linux on 32-bit ARM with hardware floating point (armhf), run here under qemu-arm.
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(DEB_ARCHITECTURE armhf)
set(TARBALL_MACHINE armhf)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
set(LINUX_TIME64 ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
