// Preloaded into a built program by the fault checks, for what strace cannot do in one run or
// this kernel cannot do at all. SCRIPTED_WRITES ("EINTR,0") sets how the program's first
// writes to standard output end: interrupted (EINTR), not ready (EAGAIN), or with 0 bytes
// written; later writes are the system's. NO_ARGUMENTS starts main with an empty argument
// vector (argc 0), as older kernels allow.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace {

const char* script = nullptr;  // what is left of SCRIPTED_WRITES

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t count) {
    static const auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    if (script == nullptr) {
        const char* const given = std::getenv("SCRIPTED_WRITES");
        script = given != nullptr ? given : "";
    }
    if (fd != 1 || *script == '\0') return real(fd, data, count);
    const std::size_t length = std::strcspn(script, ",");
    const bool wrote_nothing = std::strncmp(script, "0", length) == 0;
    const int error = std::strncmp(script, "EAGAIN", length) == 0 ? EAGAIN : EINTR;
    script += length + (script[length] == ',');
    if (wrote_nothing) return 0;
    errno = error;
    return -1;
}

using main_routine = int (*)(int, char**, char**);

extern "C" int __libc_start_main(main_routine main, int argc, char** argv, void* init, void* fini, void* rtld_fini,
                                 void* stack_end) {
    using start = int (*)(main_routine, int, char**, void*, void*, void*, void*);
    static const auto real = reinterpret_cast<start>(dlsym(RTLD_NEXT, "__libc_start_main"));
    if (std::getenv("NO_ARGUMENTS") != nullptr) {
        // The environment is found after the null that ends the vector: start from that null.
        argv += argc;
        argc = 0;
    }
    return real(main, argc, argv, init, fini, rtld_fini, stack_end);
}
