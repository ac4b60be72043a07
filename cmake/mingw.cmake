# 64-bit Windows programs (Debian package g++-mingw-w64-x86-64), run here under wine64.
set(CROSS_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WINDOWS_ENTRY entry)
set(WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
