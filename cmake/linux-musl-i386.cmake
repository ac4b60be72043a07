# Static Linux programs for 32-bit PCs (musl, whose time_t is 64 bits), run natively.
set(GNU_TRIPLET i686-linux-gnu)
set(MUSL_TRIPLET i386-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(DEB_ARCHITECTURE i386)
set(TARBALL_MACHINE i686)
set(MUSL_STATIC_PIE ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
