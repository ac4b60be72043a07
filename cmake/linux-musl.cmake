# Static programs for Linux against Debian's musl, with Debian's g++ (or its cross g++): they
# need no C library on the machine that runs them, and no loader. The machine's toolchain
# file sets GNU_TRIPLET (the compiler's; empty for this host's own), MUSL_TRIPLET, the
# processor, TARBALL_MACHINE, the emulator where one is needed, and MUSL_STATIC_PIE, then
# includes this.
set(CMAKE_SYSTEM_NAME Linux)
if(GNU_TRIPLET)
  set(CMAKE_CXX_COMPILER ${GNU_TRIPLET}-g++)
else()
  set(CMAKE_CXX_COMPILER g++)
endif()
set(TOOLS_C_LIBRARY musl)
set(musl_lib /usr/lib/${MUSL_TRIPLET})

# The compiler's own headers and libstdc++'s, which the C++ names of the C headers (<cstring>)
# come from; the C headers themselves are musl's. libstdc++'s configuration asks glibc's
# version, which musl does not give.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -xc++ -E -v /dev/null OUTPUT_QUIET ERROR_VARIABLE search)
string(REGEX MATCHALL "\n [^\n]*/c\\+\\+/[^\n]*" cxx_includes "${search}")
set(includes "-nostdinc")
foreach(folder ${cxx_includes})
  string(STRIP "${folder}" folder)
  string(APPEND includes " -isystem ${folder}")
endforeach()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include OUTPUT_VARIABLE gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(APPEND includes " -isystem /usr/include/${MUSL_TRIPLET} -isystem ${gcc_include}")
set(CMAKE_CXX_FLAGS_INIT "${includes} \"-D__GLIBC_PREREQ(a,b)=0\"")

# musl's start files around the objects, then its library and the compiler's helpers (which
# on armhf call back into the library). Position-independent where the machine runs that.
if(MUSL_STATIC_PIE)
  set(musl_link "-static-pie ${musl_lib}/rcrt1.o")
else()
  set(musl_link "-static -no-pie ${musl_lib}/crt1.o")
endif()
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_CXX_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> -nostdlib -nostartfiles ${musl_link} ${musl_lib}/crti.o <OBJECTS> -o <TARGET> <LINK_LIBRARIES> -Wl,--start-group ${musl_lib}/libc.a -lgcc -Wl,--end-group ${musl_lib}/crtn.o")

set(CMAKE_FIND_ROOT_PATH /usr/lib/${MUSL_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
