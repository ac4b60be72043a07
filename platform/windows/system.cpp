// Win32 layer: the raw standard handles, ReadFile and WriteFile only, so that every byte
// passes as it is (C stdio in text mode would turn LF into CR LF and stop at 0x1A). It calls
// KERNEL32 alone: the programs link no C runtime.
#include "platform/system.hpp"

#include <windows.h>

namespace sys {
namespace {

DWORD last_error = 0;

bool write_all(HANDLE handle, const std::uint8_t* data, DWORD count) {
    while (count > 0) {
        DWORD done = 0;
        if (!WriteFile(handle, data, count, &done, nullptr)) {
            last_error = GetLastError();
            return false;
        }
        if (done == 0) {
            last_error = ERROR_WRITE_FAULT;
            return false;
        }
        data += done;
        count -= done;
    }
    return true;
}

}  // namespace

// Pipes and consoles deliver short reads, so a block is filled until it is full or the
// input ends: a 0-byte read, or a pipe whose writer has gone (ERROR_BROKEN_PIPE).
read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::uint16_t got = 0;
    while (got < count) {
        DWORD done = 0;
        if (!ReadFile(input, buffer + got, static_cast<DWORD>(count - got), &done, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) break;
            last_error = error;
            return {got, true};
        }
        if (done == 0) break;
        got = static_cast<std::uint16_t>(got + done);
    }
    return {got, false};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    return write_all(GetStdHandle(STD_OUTPUT_HANDLE), buffer, count);
}

// The same file (volume and file index), read from before its end: what is written would be
// read again. cmd refuses `tailtrim < f >> f` itself, but other callers need not.
bool input_is_output() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    BY_HANDLE_FILE_INFORMATION in, out;
    if (GetFileType(output) != FILE_TYPE_DISK || !GetFileInformationByHandle(input, &in) ||
        !GetFileInformationByHandle(output, &out))
        return false;
    if (in.dwVolumeSerialNumber != out.dwVolumeSerialNumber || in.nFileIndexHigh != out.nFileIndexHigh ||
        in.nFileIndexLow != out.nFileIndexLow)
        return false;
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(input, LARGE_INTEGER{}, &at, FILE_CURRENT)) return false;
    return static_cast<std::uint64_t>(at.QuadPart) < (std::uint64_t{in.nFileSizeHigh} << 32 | in.nFileSizeLow);
}

bool write_text(stream to, const char* text) {
    DWORD length = 0;
    while (text[length] != '\0') ++length;
    return write_all(GetStdHandle(to == stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE),
                     reinterpret_cast<const std::uint8_t*>(text), length);
}

namespace {

bool blank(WCHAR c) { return c == L' ' || c == L'\t'; }

char first_argument[48];  // room for the longest one taken, and for a refusal to show; longer ones are cut

}  // namespace

// The command line is one string: the program's name (quoted where it has spaces), then the
// arguments. Only the first is looked at in full; quotes around it are dropped, as Windows
// programs do, and a character outside ASCII never matches.
arguments command_line() {
    const WCHAR* at = GetCommandLineW();
    if (*at == L'"') {
        for (++at; *at != L'\0' && *at != L'"'; ++at) {
        }
        if (*at == L'"') ++at;
    } else {
        while (*at != L'\0' && !blank(*at)) ++at;
    }
    while (blank(*at)) ++at;
    if (*at == L'\0') return {0, nullptr, switches::both};
    std::uint16_t length = 0;
    for (; *at != L'\0' && !blank(*at); ++at) {
        if (*at == L'"') continue;
        if (length < sizeof first_argument - 1) first_argument[length++] = *at < 0x80 ? static_cast<char>(*at) : '\x7f';
    }
    first_argument[length] = '\0';
    while (blank(*at)) ++at;
    return {static_cast<std::uint16_t>(*at == L'\0' ? 1 : 2), first_argument, switches::both};
}

bool flush_output() { return true; }

// Nothing passes by: every block is read and written.
void pass_whole_blocks(std::uint16_t) {}

bool local_date(date& today) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    today.year = now.wYear;
    today.month = static_cast<std::uint8_t>(now.wMonth);
    today.day = static_cast<std::uint8_t>(now.wDay);
    return true;
}

void report_failure(const char* failure) {
    char why[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  last_error, 0, why, sizeof why, nullptr);
    // System messages end in ".\r\n", which the line's own end replaces.
    while (length > 0 && (why[length - 1] == '\r' || why[length - 1] == '\n' || why[length - 1] == '.')) --length;
    if (length == 0) {  // no text for this code: give the number
        char digits[10];
        DWORD count = 0;
        for (DWORD code = last_error; count == 0 || code != 0; code /= 10) digits[count++] = static_cast<char>('0' + code % 10);
        for (const char* part = "error "; *part != '\0'; ++part) why[length++] = *part;
        while (count > 0) why[length++] = digits[--count];
    }

    constexpr DWORD FAILURE_ROOM = 64;  // "tailtrim: write error" and the like
    char line[FAILURE_ROOM + 2 + sizeof why + 2];
    DWORD used = 0;
    for (const char* part = failure; *part != '\0' && used < FAILURE_ROOM; ++part) line[used++] = *part;
    for (const char* part = ": "; *part != '\0'; ++part) line[used++] = *part;
    for (DWORD i = 0; i < length; ++i) line[used++] = why[i];
    line[used++] = '\r';
    line[used++] = '\n';
    write_all(GetStdHandle(STD_ERROR_HANDLE), reinterpret_cast<const std::uint8_t*>(line), used);
}

}  // namespace sys

// The programs' own entry point, with no C runtime under it: nothing runs before it, and
// the status goes straight to ExitProcess.
extern "C" [[noreturn]] void entry() { ExitProcess(static_cast<UINT>(program_main())); }
