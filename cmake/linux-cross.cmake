# Linux on another machine, cross-built with Debian's cross compilers and run under qemu-user
# (natively, for i386). The machine's toolchain file sets CROSS_TRIPLET, the processor, the
# Debian architecture, and the emulator, then includes this.
set(CMAKE_SYSTEM_NAME Linux)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
# A 32-bit machine's time_t must be 64 bits wide, or the date goes wrong after January 2038.
if(LINUX_TIME64)
  set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
endif()
