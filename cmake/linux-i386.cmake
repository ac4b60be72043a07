# Linux on 32-bit PCs (i386), which run natively on an x86-64 host.
set(CROSS_TRIPLET i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DEB_ARCHITECTURE i386)
set(TARBALL_MACHINE i686)
set(LINUX_TIME64 ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
