# 64-bit ARM Windows programs, built with Debian's LLVM 14 (Debian has no MinGW-w64 GCC for
# this machine), run here under Debian's arm64 Wine, which scripts/deps unpacks.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR arm64)  # as Windows names it, and the zip
set(WINDOWS_ENTRY entry)
get_filename_component(WINE_LOADER ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-arm64 ABSOLUTE)
get_filename_component(WINE_SERVER ${CMAKE_CURRENT_LIST_DIR}/../build/tools/wine-arm64/usr/lib/aarch64-linux-gnu/wineserver
                       ABSOLUTE)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-windows-gnu)
set(CMAKE_RC_COMPILER llvm-windres-14)
set(CMAKE_RC_FLAGS_INIT --target=aarch64-w64-mingw32)
find_program(CMAKE_OBJDUMP llvm-objdump-14)
find_program(DLLTOOL llvm-dlltool-14)
find_program(NM llvm-nm-14)
set(DLLTOOL_MACHINE arm64)
# There is no C runtime for this machine here: CMake's checks make a library, not a program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Headers: clang's own freestanding ones, MinGW-w64's Windows headers, and for <cstdint> and
# <cstddef> those of Debian's MinGW-w64 GCC (the host's would reach into glibc's).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-resource-dir OUTPUT_VARIABLE clang_resources
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB mingw_cxx_headers /usr/lib/gcc/x86_64-w64-mingw32/*-win32/include/c++)
list(GET mingw_cxx_headers 0 mingw_cxx_headers)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc -nostdinc++ -isystem ${mingw_cxx_headers} -isystem ${mingw_cxx_headers}/x86_64-w64-mingw32 -isystem ${clang_resources}/include -isystem /usr/share/mingw-w64/include")
# Only compiling reads the header paths; and of Windows' libraries there is KERNEL32 alone
# (platform/windows makes it), which the programs name.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld -Wno-unused-command-line-argument")
set(CMAKE_CXX_STANDARD_LIBRARIES "")
# LLD 14 leaves the PE checksum 0 (GNU ld writes it): the build writes it after the link.
set(WINDOWS_CHECKSUM_AFTER_LINK ON)
