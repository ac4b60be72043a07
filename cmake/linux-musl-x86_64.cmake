# Static Linux programs for x86-64 (musl), run natively.
set(MUSL_TRIPLET x86_64-linux-musl)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(DEB_ARCHITECTURE amd64)
set(TARBALL_MACHINE x86_64)
set(MUSL_STATIC_PIE ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-musl.cmake)
