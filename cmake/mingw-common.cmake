# Windows programs, cross-built with MinGW-w64. The machine's toolchain file sets
# CROSS_TRIPLET, the processor, the entry symbol and Wine's loader, then includes this.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_RC_COMPILER ${CROSS_TRIPLET}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
