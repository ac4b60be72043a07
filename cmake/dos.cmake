# DOS .COM programs from the machine's own g++ in -m16 mode: real-mode code for a 386 or later.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# Only the compiler's own freestanding headers, and the two C++ ones that the cores use.
execute_process(COMMAND g++ -print-file-name=include OUTPUT_VARIABLE gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
set(dos_includes "-nostdinc -nostdinc++ -isystem ${gcc_include} -isystem ${CMAKE_CURRENT_LIST_DIR}/../platform/dos/include")
set(dos_flags "${dos_includes} -m16 -march=i386 -Oz -ffreestanding -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections -fno-tree-loop-distribute-patterns -fomit-frame-pointer -mpreferred-stack-boundary=2 -mregparm=3 -malign-data=abi -flto")
set(CMAKE_CXX_FLAGS_INIT "${dos_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
find_program(CMAKE_OBJCOPY objcopy)
