// Win32 layer: the failure lines, and the programs' entry point.
#include "platform/system.hpp"
#include "platform/windows/layer.hpp"

namespace sys {

// The texts are no longer than the help's longest part. What was shown is measured in UTF-8
// again: a console may fail part-way, even between a character's two units, and then only
// the whole characters count as shown (the texts are whole UTF-8, so no high surrogate ends
// one).
DWORD windows::write_console(HANDLE device, const char* text, DWORD count) {
    WCHAR wide[512];
    const auto length = static_cast<DWORD>(
        MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(count), wide, sizeof wide / sizeof *wide));
    DWORD done = 0;
    for (DWORD moved; done < length && WriteConsoleW(device, wide + done, length - done, &moved, nullptr) && moved != 0;)
        done += moved;
    if (done > 0 && IS_HIGH_SURROGATE(wide[done - 1])) --done;
    return static_cast<DWORD>(
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(done), nullptr, 0, nullptr, nullptr));
}

// The system's text for the last failure, as it stands: its inserts (%1) are not filled.
// A write into a pipe whose reader has gone is no failure to tell: the status alone says it.
void report_failure(const char* failure) {
    if (windows::reader_gone) return;
    const DWORD code = windows::last_error;
    char why[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, why,
                                  sizeof why, nullptr);
    // System messages end in ".\r\n", which the line's own end replaces.
    while (length > 0 && (why[length - 1] == '\r' || why[length - 1] == '\n' || why[length - 1] == '.')) --length;
    if (length == 0) {  // no text for this code: give the number
        DWORD_PTR number[] = {code};
        length = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "error %1!lu!", 0, 0, why,
                                sizeof why, reinterpret_cast<va_list*>(number));
    }

    constexpr DWORD FAILURE_ROOM = 64;  // "tailtrim: write error" and the like
    char line[FAILURE_ROOM + 2 + sizeof why + 2];
    DWORD used = 0;
    for (const char* part = failure; *part != '\0' && used < FAILURE_ROOM; ++part) line[used++] = *part;
    for (const char* part = ": "; *part != '\0'; ++part) line[used++] = *part;
    for (DWORD i = 0; i < length; ++i) line[used++] = why[i];
    line[used++] = '\r';
    line[used++] = '\n';
    windows::write_all(GetStdHandle(STD_ERROR_HANDLE), reinterpret_cast<const std::uint8_t*>(line), used);
}

}  // namespace sys

// The programs' own entry point, with no C runtime under it: nothing runs before it, and
// the status goes straight to ExitProcess.
extern "C" [[noreturn]] void entry() { ExitProcess(static_cast<UINT>(program_main())); }
