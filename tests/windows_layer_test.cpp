// The Win32 layer's reads, writes, texts and failure lines against a scripted ReadFile,
// WriteFile and console, for what no runtime here shows: Wine never writes short, no call it
// can be made to fail has a code with inserts in its text, or none, and the tests' programs
// run on no console. The layer calls KERNEL32 through its import pointers; this program
// defines those pointers itself, so that the linker takes them in place of KERNEL32's. Run under Wine, it prints a line for each case and exits 1 if any failed.
#include <windows.h>

#include "platform/system.hpp"

namespace {

struct step {
    DWORD moves;  // bytes the call moves
    DWORD error;  // 0: it succeeds; else it fails with this code, having moved `moves`
};
struct call {
    DWORD offset;  // from the start of the buffer that the layer was handed
    DWORD asked;
};

const step* script;
int steps;
int taken;
call calls[8];
const void* base;
char written[256];  // what the scripted writes took in, for the failure lines
DWORD written_count;

template <int count>
void start(const step (&scripted_steps)[count], const void* buffer) {
    script = scripted_steps;
    steps = count;
    taken = 0;
    base = buffer;
    written_count = 0;
}

// A call past the script's end fails, as though the handle had gone.
BOOL scripted(const void* at, DWORD asked, LPDWORD done) {
    const step now = taken < steps ? script[taken] : step{0, ERROR_INVALID_HANDLE};
    if (taken < steps) calls[taken] = {static_cast<DWORD>(static_cast<const char*>(at) - static_cast<const char*>(base)), asked};
    ++taken;
    *done = now.moves < asked ? now.moves : asked;
    if (now.error == 0) return TRUE;
    SetLastError(now.error);
    return FALSE;
}

BOOL WINAPI scripted_read(HANDLE, LPVOID into, DWORD asked, LPDWORD done, LPOVERLAPPED) {
    return scripted(into, asked, done);
}

BOOL WINAPI scripted_write(HANDLE, LPCVOID from, DWORD asked, LPDWORD done, LPOVERLAPPED) {
    const BOOL result = scripted(from, asked, done);
    for (DWORD i = 0; result && i < *done && written_count < sizeof written; ++i)
        written[written_count++] = static_cast<const char*>(from)[i];
    return result;
}

// A console, for write_text: GetFileType says a device, and WriteConsoleW takes up to
// `console_moves` characters a call, or fails as on a device that is no console.
bool on_device;
bool console_fails;
DWORD console_moves;
WCHAR shown[64];
DWORD shown_count;
decltype(&GetFileType) real_file_type;

DWORD WINAPI scripted_file_type(HANDLE handle) { return on_device ? FILE_TYPE_CHAR : real_file_type(handle); }

BOOL WINAPI scripted_console(HANDLE, const void* from, DWORD asked, LPDWORD done, LPVOID) {
    *done = 0;
    if (console_fails) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (; *done < asked && *done < console_moves && shown_count < 64; ++*done)
        shown[shown_count++] = static_cast<const WCHAR*>(from)[*done];
    return TRUE;
}

}  // namespace

#ifdef _WIN64
#define IMPORT(name, argument_bytes) "__imp_" name
#else
#define IMPORT(name, argument_bytes) "__imp__" name "@" argument_bytes
#endif
decltype(&ReadFile) read_import asm(IMPORT("ReadFile", "20")) = scripted_read;
decltype(&WriteFile) write_import asm(IMPORT("WriteFile", "20")) = scripted_write;
decltype(&GetFileType) file_type_import asm(IMPORT("GetFileType", "4")) = scripted_file_type;
decltype(&WriteConsoleW) console_import asm(IMPORT("WriteConsoleW", "20")) = scripted_console;

namespace {

decltype(&WriteFile) real_write;
int failures;

void say(const char* text) {
    DWORD length = 0, done;
    while (text[length] != '\0') ++length;
    real_write(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &done, nullptr);
}

void expect(bool holds, const char* name) {
    say(holds ? "ok   " : "FAIL ");
    say(name);
    say("\r\n");
    failures += holds ? 0 : 1;
}

bool same_calls(int count, const call* want) {
    if (taken != count) return false;
    for (int i = 0; i < count; ++i)
        if (calls[i].offset != want[i].offset || calls[i].asked != want[i].asked) return false;
    return true;
}

bool same_text(const char* a, DWORD length, const char* b) {
    DWORD i = 0;
    for (; i < length && a[i] == b[i]; ++i) {
    }
    return i == length && b[i] == '\0';
}

std::uint8_t block[4096];

void reads() {
    static const step whole[] = {{4096, 0}};
    start(whole, block);
    sys::read_result got = sys::read_input(block, 4096);
    static const call one[] = {{0, 4096}};
    expect(got.count == 4096 && !got.failed && same_calls(1, one), "a full block is one read, and no read after it");

    static const step pieces[] = {{3, 0}, {4093, 0}};
    start(pieces, block);
    got = sys::read_input(block, 4096);
    static const call room_left[] = {{0, 4096}, {3, 4093}};
    expect(got.count == 4096 && !got.failed && same_calls(2, room_left), "a read after a short one asks for the room left");

    static const step failing[] = {{3, 0}, {0, ERROR_ACCESS_DENIED}};
    start(failing, block);
    got = sys::read_input(block, 4096);
    expect(got.count == 3 && got.failed && taken == 2, "a failed read keeps what came before it");
}

void writes() {
    static const step short_one[] = {{1000, 0}, {3096, 0}};
    start(short_one, block);
    static const call rest[] = {{0, 4096}, {1000, 3096}};
    expect(sys::write_output(block, 4096) && same_calls(2, rest), "a short write goes on with the rest");
}

// A write fails with `code`; the line then told, through a write that succeeds.
bool line_for(DWORD code, const char* want) {
    const step steps[] = {{0, code}, {sizeof written, 0}};
    start(steps, block);
    if (sys::write_output(block, 10)) return false;
    sys::report_failure("tailtrim: write error");
    return same_text(written, written_count, want);
}

void failure_lines() {
    expect(line_for(ERROR_ACCESS_DENIED, "tailtrim: write error: Access denied\r\n"), "a code's text, and only it");
    expect(line_for(ERROR_BAD_EXE_FORMAT, "tailtrim: write error: Bad EXE format for %1\r\n"),
           "a text with inserts, as it stands");
    expect(line_for(12345, "tailtrim: write error: error 12345\r\n"), "a code with no text, by its number");

    const step nothing[] = {{0, 0}, {sizeof written, 0}};
    start(nothing, block);
    const bool written_nothing = sys::write_output(block, 10);
    sys::report_failure("tailtrim: write error");
    expect(!written_nothing && same_text(written, written_count, "tailtrim: write error: Write fault\r\n"),
           "a write of nothing is a write fault");
}

// A text in UTF-8 goes to a console as UTF-16, whatever the console's code page, and to
// anything else as it is.
void texts() {
    const char text[] = "x \xc3\xa9 \xf0\x9f\x98\x80\r\n";  // a letter, and one of two UTF-16 units
    const WCHAR wide[] = L"x \u00e9 \U0001f600\r\n";
    const step whole[] = {{sizeof written, 0}};
    on_device = true;
    console_moves = 3;
    shown_count = 0;
    start(whole, text);
    bool same = sys::write_text(sys::stream::error, text) && taken == 0 && shown_count == sizeof wide / 2 - 1;
    for (DWORD i = 0; same && i < shown_count; ++i) same = shown[i] == wide[i];
    expect(same, "a console is written in UTF-16, over short writes");

    console_fails = true;
    start(whole, text);
    expect(sys::write_text(sys::stream::error, text) && same_text(written, written_count, text),
           "a device that is no console is written in UTF-8");
    on_device = console_fails = false;
    shown_count = 0;
    start(whole, text);
    expect(sys::write_text(sys::stream::error, text) && same_text(written, written_count, text) && shown_count == 0,
           "a file or a pipe is written in UTF-8");
}

}  // namespace

extern "C" int program_main() {
    real_write = reinterpret_cast<decltype(&WriteFile)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
    reads();
    writes();
    real_file_type = reinterpret_cast<decltype(&GetFileType)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileType")));
    failure_lines();
    texts();
    return failures == 0 ? 0 : 1;
}
