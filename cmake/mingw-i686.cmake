# 32-bit Windows programs (Debian package g++-mingw-w64-i686), run here under 32-bit Wine.
set(CROSS_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The 32-bit entry symbol carries the leading underscore of C names there.
set(WINDOWS_ENTRY _entry)
set(WINE_LOADER /usr/lib/wine/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
