# Linux on another machine, cross-built with Debian's cross compilers and run under qemu-user
# (natively, for i386). The machine's toolchain file sets LINUX_TRIPLET, the processor, the
# Debian architecture, and the emulator, then includes this.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${LINUX_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A 32-bit machine's time_t must be 64 bits wide, or the date goes wrong after January 2038.
if(LINUX_TIME64)
  set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
endif()
