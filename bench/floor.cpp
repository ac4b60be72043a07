// The benchmark's floor on Windows: the plainest copy a program can make, standard input to
// standard output in 128 KiB ReadFile and WriteFile calls, with no C runtime, started as
// tailtrim.exe is. Any failure exits 1; the end of a file or a pipe, 0.
#include <windows.h>

namespace {
unsigned char buffer[128 * 1024];
}

extern "C" [[noreturn]] void entry() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(input, buffer, sizeof buffer, &got, nullptr)) ExitProcess(GetLastError() == ERROR_BROKEN_PIPE ? 0 : 1);
        if (got == 0) ExitProcess(0);
        for (DWORD at = 0, put = 0; at < got; at += put)
            if (!WriteFile(output, buffer + at, got - at, &put, nullptr) || put == 0) ExitProcess(1);
    }
}
