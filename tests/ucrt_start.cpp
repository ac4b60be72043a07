// What MinGW-w64's C runtime gives the tests' caller elsewhere, for Windows on ARM64, which
// Debian has no such runtime for: its start, with UCRT's arguments, and the formatting that
// it asks for (%s, %lu, %08lx), written here: Debian's arm64 Wine builds UCRT as a Linux
// library, whose formatter cannot read a Windows va_list.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

extern "C" {
int main(int argc, char** argv);
__declspec(dllimport) int __cdecl _configure_narrow_argv(int mode);

// clang calls it from main on MinGW targets, for constructors that the caller has none of.
void __main() {}

int __cdecl __mingw_vfprintf(FILE* stream, const char* format, va_list arguments) {
    char text[512];
    DWORD length = 0;
    auto put = [&](char c) {
        if (length < sizeof text) text[length++] = c;
    };
    for (const char* at = format; *at != '\0'; ++at) {
        if (*at != '%') {
            put(*at);
            continue;
        }
        const char fill = at[1] == '0' ? '0' : ' ';
        int width = 0;
        while (*++at >= '0' && *at <= '9') width = width * 10 + (*at - '0');
        if (*at == 'l') ++at;
        if (*at == 's') {
            for (const char* s = va_arg(arguments, const char*); *s != '\0'; ++s) put(*s);
            continue;
        }
        const unsigned base = *at == 'x' ? 16 : 10;
        char digits[20];
        int count = 0;
        for (unsigned long value = va_arg(arguments, unsigned long); value != 0 || count == 0; value /= base)
            digits[count++] = "0123456789abcdef"[value % base];
        for (; width > count; --width) put(fill);
        while (count > 0) put(digits[--count]);
    }
    const HANDLE handle = GetStdHandle(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD written = 0;
    return WriteFile(handle, text, length, &written, nullptr) ? static_cast<int>(written) : -1;
}

#pragma clang diagnostic ignored "-Wmain"  // main is called, as a C runtime's start does
[[noreturn]] void entry() {
    _configure_narrow_argv(1);  // _crt_argv_unexpanded_arguments
    std::exit(main(*__p___argc(), *__p___argv()));
}
}
