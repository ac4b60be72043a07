// The Win32 layer's reads, writes, texts and failure lines against a scripted ReadFile,
// WriteFile and console, for what no runtime here shows: Wine never writes short, and no call
// it can be made to fail has a code with inserts in its text, or none, nor says ERROR_NO_DATA
// for a pipe whose reader has gone, nor fails it on a file; and the tests' programs run on no
// console. And the bound on a file input whose identity is not known, against a scripted
// file: its kind, position and size. The layer calls KERNEL32 through its import pointers;
// this program defines those pointers itself, so that the linker takes them in place of
// KERNEL32's. Run under Wine, it prints a line for each case and exits 1 if any failed.
// Every scripted call is kept in turn, so that the rows see which calls serve the blocks, and
// every write is checked against the stream: its bytes in order, from where they were read.
#include <windows.h>

#include "platform/system.hpp"
#include "platform/windows/layer.hpp"

namespace {

struct step {
    DWORD moves;  // bytes the call moves
    DWORD error;  // 0: it succeeds; else it fails with this code, having moved `moves`
};
struct call {
    bool write;
    const void* at;  // the buffer the layer handed over
    DWORD asked;
};

const step* script;
int steps;
int taken;
call calls[8];
DWORD stream_at;  // the scripted reads give the stream's bytes, each its place modulo 251
char written[256];  // what the scripted writes took in, for the failure lines
DWORD written_count;
// Whether every write so far took the stream's next bytes straight from the place the first
// read's buffer got them: the transfer, started afresh each time it is full.
const std::uint8_t* read_into;
DWORD written_at;  // the stream's bytes written so far
bool in_place;

// Each case starts the layer afresh, as a program starts.
void start(const step* scripted_steps, int count) {
    script = scripted_steps;
    steps = count;
    taken = 0;
    stream_at = 0;
    written_count = 0;
    read_into = nullptr;
    written_at = 0;
    in_place = true;
    sys::windows::streams = {};
}
template <int count>
void start(const step (&scripted_steps)[count]) {
    start(scripted_steps, count);
}

// A call past the script's end fails, as though the handle had gone.
BOOL scripted(bool write, const void* at, DWORD asked, LPDWORD done) {
    const step now = taken < steps ? script[taken] : step{0, ERROR_INVALID_HANDLE};
    if (taken < steps) calls[taken] = {write, at, asked};
    ++taken;
    *done = now.moves < asked ? now.moves : asked;
    if (now.error == 0) return TRUE;
    SetLastError(now.error);
    return FALSE;
}

BOOL WINAPI scripted_read(HANDLE, LPVOID into, DWORD asked, LPDWORD done, LPOVERLAPPED) {
    const BOOL result = scripted(false, into, asked, done);
    if (read_into == nullptr) read_into = static_cast<const std::uint8_t*>(into);
    for (DWORD i = 0; i < *done; ++i) static_cast<std::uint8_t*>(into)[i] = static_cast<std::uint8_t>(stream_at++ % 251);
    return result;
}

BOOL WINAPI scripted_write(HANDLE, LPCVOID from, DWORD asked, LPDWORD done, LPOVERLAPPED) {
    const BOOL result = scripted(true, from, asked, done);
    for (DWORD i = 0; result && i < *done && written_count < sizeof written; ++i)
        written[written_count++] = static_cast<const char*>(from)[i];
    const auto* bytes = static_cast<const std::uint8_t*>(from);
    in_place = in_place && (!result || bytes == read_into + written_at % sys::windows::TRANSFER_SIZE);
    for (DWORD i = 0; result && i < *done; ++i) in_place = in_place && bytes[i] == (written_at++) % 251;
    return result;
}

// The scripted file: standard input's kind and standard output's (0: what the system says),
// where the input stands and its size; its identity is never known, as from a Unix shell.
DWORD input_kind, output_kind;
LONGLONG input_at, input_size;
decltype(&GetFileType) real_file_type;

// A console, for write_text: GetFileType says a device, and WriteConsoleW takes up to
// `console_moves` characters a call, or fails as on a device that is no console; once it has
// shown `console_room` characters, it fails too.
bool on_device;
bool console_fails;
DWORD console_moves;
DWORD console_room = 64;
WCHAR shown[64];
DWORD shown_count;

BOOL WINAPI scripted_console(HANDLE, const void* from, DWORD asked, LPDWORD done, LPVOID) {
    *done = 0;
    if (console_fails || shown_count >= console_room) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    for (; *done < asked && *done < console_moves && shown_count < 64; ++*done)
        shown[shown_count++] = static_cast<const WCHAR*>(from)[*done];
    return TRUE;
}

DWORD WINAPI scripted_file_type(HANDLE handle) {
    if (on_device) return FILE_TYPE_CHAR;
    const DWORD kind = handle == GetStdHandle(STD_INPUT_HANDLE) ? input_kind : output_kind;
    return kind != 0 ? kind : real_file_type(handle);
}

BOOL WINAPI scripted_seek(HANDLE, LARGE_INTEGER, PLARGE_INTEGER at, DWORD) {
    at->QuadPart = input_at;
    return TRUE;
}

BOOL WINAPI scripted_size(HANDLE, PLARGE_INTEGER size) {
    size->QuadPart = input_size;
    return TRUE;
}

BOOL WINAPI scripted_identity(HANDLE, LPBY_HANDLE_FILE_INFORMATION) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
}

}  // namespace

#ifdef _WIN64
#define IMPORT(name, argument_bytes) "__imp_" name
#else
#define IMPORT(name, argument_bytes) "__imp__" name "@" argument_bytes
#endif
decltype(&ReadFile) read_import asm(IMPORT("ReadFile", "20")) = scripted_read;
decltype(&WriteFile) write_import asm(IMPORT("WriteFile", "20")) = scripted_write;
decltype(&GetFileType) type_import asm(IMPORT("GetFileType", "4")) = scripted_file_type;
decltype(&SetFilePointerEx) seek_import asm(IMPORT("SetFilePointerEx", "20")) = scripted_seek;
decltype(&GetFileSizeEx) size_import asm(IMPORT("GetFileSizeEx", "8")) = scripted_size;
decltype(&GetFileInformationByHandle) identity_import asm(IMPORT("GetFileInformationByHandle", "8")) =
    scripted_identity;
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

// The calls made, in turn: whether each wrote, and what it asked for.
bool same_calls(int count, const call* want) {
    if (taken != count) return false;
    for (int i = 0; i < count; ++i)
        if (calls[i].write != want[i].write || calls[i].asked != want[i].asked) return false;
    return true;
}

bool same_text(const char* a, DWORD length, const char* b) {
    DWORD i = 0;
    for (; i < length && a[i] == b[i]; ++i) {
    }
    return i == length && b[i] == '\0';
}

std::uint8_t block[4096];

// Whether the block holds `count` bytes of the stream from `from` on, in their order.
bool stream_bytes(sys::read_result got, DWORD from, std::uint16_t count) {
    bool same = got.count == count && !got.failed;
    for (DWORD i = 0; same && i < count; ++i) same = block[i] == (from + i) % 251;
    return same;
}

constexpr DWORD T = sys::windows::TRANSFER_SIZE;
constexpr call R(DWORD asked) { return {false, nullptr, asked}; }
constexpr call W(DWORD asked) { return {true, nullptr, asked}; }

// The pass of whole blocks, one row for each way it ends: the calls it makes, in turn; that
// every write takes the stream's next bytes from where they were read; and what it leaves
// for the filter, which reads it then with no call: the final block, or none.
void passes() {
    struct row {
        DWORD input, output;  // the kinds, as GetFileType says (0: the system's)
        LONGLONG at, size;    // of the input, where it is a file
        int steps;
        step script[5];  // a step for each call, reads and writes alike
        int calls;
        call want[6];
        DWORD rest;
        bool failed;  // the filter's read tells a failure
        const char* name;
    } const rows[] = {
        {FILE_TYPE_DISK, 0, 0, 0, 5, {{T, 0}, {T, 0}, {T, 0}, {T, 0}, {0, 0}}, 5, {R(T), W(T), R(T), W(T), R(T)}, 0, false,
         "a file: each transfer is written whole as read, and the next starts the transfer afresh"},
        {FILE_TYPE_PIPE, 0, 0, 0, 4, {{3, 0}, {5000, 0}, {4096, 0}, {0, 0}}, 4, {R(T), R(T - 3), W(4096), R(T - 5003)}, 907, false,
         "a pipe: short reads gather, each whole block goes out, and the end leaves the final block"},
        {FILE_TYPE_PIPE, 0, 0, 0, 5, {{5000, 0}, {4096, 0}, {4000, 0}, {4096, 0}, {0, 0}}, 5,
         {R(T), W(4096), R(T - 5000), W(4096), R(T - 9000)}, 808, false,
         "a pipe: the next read's whole block goes out from where it lies, after the one before"},
        {FILE_TYPE_PIPE, 0, 0, 0, 4, {{4095, 0}, {1, 0}, {4096, 0}, {0, 0}}, 4, {R(T), R(T - 4095), W(4096), R(T - 4096)}, 0, false,
         "a read one byte short of a block: the next completes it, in one write"},
        {FILE_TYPE_PIPE, 0, 0, 0, 3, {{5000, ERROR_MORE_DATA}, {4096, 0}, {0, 0}}, 3, {R(T), W(4096), R(T - 5000)}, 904, false,
         "ERROR_MORE_DATA delivers what was read, and the message goes on"},
        {FILE_TYPE_PIPE, 0, 0, 0, 3, {{5000, 0}, {4096, 0}, {0, ERROR_ACCESS_DENIED}}, 3, {R(T), W(4096), R(T - 5000)}, 904, true,
         "a failed read ends the pass: what came before it is the final block, and the failure"},
        {FILE_TYPE_PIPE, 0, 0, 0, 3, {{5000, 0}, {4096, 0}, {0, ERROR_BROKEN_PIPE}}, 3, {R(T), W(4096), R(T - 5000)}, 904, false,
         "ERROR_BROKEN_PIPE ends the input"},
        {FILE_TYPE_PIPE, 0, 0, 0, 3, {{5000, 0}, {4096, 0}, {0, ERROR_PIPE_NOT_CONNECTED}}, 3, {R(T), W(4096), R(T - 5000)}, 904,
         false, "ERROR_PIPE_NOT_CONNECTED ends the input"},
        {FILE_TYPE_PIPE, 0, 0, 0, 4, {{5000, 0}, {1000, 0}, {3096, 0}, {0, 0}}, 4, {R(T), W(4096), W(3096), R(T - 5000)}, 904, false,
         "a short write goes on with the rest"},
        {FILE_TYPE_PIPE, 0, 0, 0, 2, {{5000, 0}, {0, ERROR_ACCESS_DENIED}}, 2, {R(T), W(4096)}, 904, false,
         "a failed write ends the pass, and nothing more is read"},
        // Where the input's identity is not known, a file input is read no further than what
        // was left of it at the start, counted in 64 bits, and only where the output is a file
        // too: into a pipe, a file that grows as the filter runs is read to its end.
        {FILE_TYPE_DISK, FILE_TYPE_PIPE, 0, 10, 3, {{T, 0}, {T, 0}, {0, 0}}, 3, {R(T), W(T), R(T)}, 0, false,
         "a file into a pipe: not bounded"},
        {FILE_TYPE_DISK, FILE_TYPE_DISK, 0, 10, 2, {{T, 0}, {0, 0}}, 2, {R(10), R(0)}, 10, false,
         "a file into a file: bounded at its size"},
        {FILE_TYPE_DISK, FILE_TYPE_DISK, 1000, 3000, 2, {{T, 0}, {0, 0}}, 2, {R(2000), R(0)}, 2000, false,
         "a file handed over part-read: bounded at what is left"},
        {FILE_TYPE_DISK, FILE_TYPE_DISK, 0, T + 10, 4, {{T, 0}, {T, 0}, {T, 0}, {0, 0}}, 4, {R(T), W(T), R(10), R(0)}, 10, false,
         "a file past one transfer: the rest of it next"},
        {FILE_TYPE_DISK, FILE_TYPE_DISK, 0, (LONGLONG{1} << 32) + 10, 3, {{T, 0}, {T, 0}, {0, 0}}, 3, {R(T), W(T), R(T)}, 0, false,
         "a file past 4 GiB: whole transfers"},
    };
    for (const auto& row : rows) {
        input_kind = row.input;
        output_kind = row.output;
        input_at = row.at;
        input_size = row.size;
        start(row.script, row.steps);
        const bool refused = sys::input_is_output();
        sys::pass_whole_blocks(4096);
        const bool calls_made = same_calls(row.calls, row.want) && in_place;
        const sys::read_result got = sys::read_input(block, 4096);
        bool rest = got.failed == row.failed && got.count == row.rest && taken == row.calls;
        for (DWORD i = 0; rest && i < row.rest; ++i) rest = block[i] == (stream_at - row.rest + i) % 251;
        expect(!refused && calls_made && rest, row.name);
    }
    input_kind = output_kind = 0;
}

// What the filter reads and writes itself: a device, which the pass leaves to it, and the
// final block.
void reads_and_writes() {
    // A device may wait until all that is asked has come: a console gives a line at a time.
    input_kind = FILE_TYPE_CHAR;
    static const step lines[] = {{3, 0}, {4093, 0}};
    start(lines);
    sys::pass_whole_blocks(4096);
    static const call room_left[] = {R(4096), R(4093)};
    expect(stream_bytes(sys::read_input(block, 4096), 0, 4096) && same_calls(2, room_left) && calls[0].at == block &&
               calls[1].at == block + 3,
           "a device is read by the filter, straight into the block, asked for its room alone");

    static const step failing[] = {{3, 0}, {0, ERROR_ACCESS_DENIED}};
    start(failing);
    sys::read_result got = sys::read_input(block, 4096);
    const sys::read_result again = sys::read_input(block, 4096);
    expect(got.count == 3 && got.failed && again.count == 0 && again.failed && taken == 2,
           "a failed read keeps what came before it, and every later read tells it");

    static const step one_write[] = {{4096, 0}};
    start(one_write);
    static const call written_at_once[] = {W(4096)};
    expect(sys::write_output(block, 4096) && same_calls(1, written_at_once) && calls[0].at == block &&
               sys::flush_output() && taken == 1,
           "a block goes out as it is written, from the filter's own block");

    static const step failed_write[] = {{0, ERROR_ACCESS_DENIED}, {4096, 0}};
    start(failed_write);
    sys::write_output(block, 100);
    got = sys::read_input(block, 4096);
    expect(got.count == 0 && !got.failed && taken == 1 && !sys::write_output(block, 100) && !sys::flush_output() &&
               taken == 1,
           "nothing is read or written after a failed write, and every later write tells it");

    static const step short_one[] = {{1000, 0}, {3096, 0}};
    start(short_one);
    static const call rest[] = {W(4096), W(3096)};
    expect(sys::write_output(block, 4096) && same_calls(2, rest) &&
               static_cast<const char*>(calls[1].at) - static_cast<const char*>(calls[0].at) == 1000,
           "a short write goes on with the rest");
    input_kind = 0;
}

// A write fails with `code`; the line then told, through a write that succeeds ("": none).
bool line_for(DWORD code, const char* want) {
    const step steps[] = {{0, code}, {sizeof written, 0}};
    start(steps);
    if (sys::write_output(block, 10) || sys::flush_output()) return false;
    sys::report_failure("tailtrim: write error");
    return same_text(written, written_count, want);
}

void failure_lines() {
    expect(line_for(ERROR_ACCESS_DENIED, "tailtrim: write error: Access denied\r\n"), "a code's text, and only it");
    expect(line_for(ERROR_BAD_EXE_FORMAT, "tailtrim: write error: Bad EXE format for %1\r\n"),
           "a text with inserts, as it stands");
    expect(line_for(12345, "tailtrim: write error: error 12345\r\n"), "a code with no text, by its number");

    const step nothing[] = {{0, 0}, {sizeof written, 0}};
    start(nothing);
    const bool written_nothing = sys::write_output(block, 10) && sys::flush_output();
    sys::report_failure("tailtrim: write error");
    expect(!written_nothing && same_text(written, written_count, "tailtrim: write error: Write fault\r\n"),
           "a write of nothing is a write fault");

    // A pipe whose reader has gone ends the output quietly, whatever the pipe calls it; the
    // same code from a file or a device is told.
    struct {
        DWORD code, kind;
        const char* want;
        const char* name;
    } const gone[] = {
        {ERROR_NO_DATA, FILE_TYPE_PIPE, "", "ERROR_NO_DATA from a pipe: no line"},
        {ERROR_BROKEN_PIPE, FILE_TYPE_PIPE, "", "ERROR_BROKEN_PIPE from a pipe: no line"},
        {ERROR_PIPE_NOT_CONNECTED, FILE_TYPE_PIPE, "", "ERROR_PIPE_NOT_CONNECTED from a pipe: no line"},
        {ERROR_NO_DATA, FILE_TYPE_DISK, "tailtrim: write error: Pipe closed\r\n",
         "ERROR_NO_DATA from a file: told"},
        {ERROR_BROKEN_PIPE, FILE_TYPE_CHAR, "tailtrim: write error: Broken pipe\r\n",
         "ERROR_BROKEN_PIPE from a device: told"},
    };
    for (const auto& row : gone) {
        output_kind = row.kind;
        expect(line_for(row.code, row.want), row.name);
    }
    output_kind = 0;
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
    start(whole);
    bool same = sys::write_text(sys::stream::error, text) && taken == 0 && shown_count == sizeof wide / 2 - 1;
    for (DWORD i = 0; same && i < shown_count; ++i) same = shown[i] == wide[i];
    expect(same, "a console is written in UTF-16, over short writes");

    console_fails = true;
    start(whole);
    expect(sys::write_text(sys::stream::error, text) && same_text(written, written_count, text),
           "a device that is no console is written in UTF-8");
    on_device = console_fails = false;
    shown_count = 0;
    start(whole);
    expect(sys::write_text(sys::stream::error, text) && same_text(written, written_count, text) && shown_count == 0,
           "a file or a pipe is written in UTF-8");
}

// A console that fails part-way has shown what it took: only the rest goes as bytes. One
// that takes nothing, and says it succeeded, is no console to wait on.
void console_stops() {
    const char text[] = "x \xc3\xa9 \xf0\x9f\x98\x80\r\n";
    const step whole[] = {{sizeof written, 0}};
    on_device = true;
    const struct {
        DWORD moves, room;
        const char* rest;  // what goes as bytes
        const char* name;
    } rows[] = {
        {3, 3, text + 4, "a console that fails after a short write: the rest as bytes"},
        {3, 6, "\r\n", "a console that fails after a character of two units: the rest as bytes"},
        {5, 5, text + 5, "a console that fails between a character's two units: the rest as bytes, from its start"},
        {0, 64, text, "a console that takes nothing: the text as bytes"},
    };
    for (const auto& row : rows) {
        console_moves = row.moves;
        console_room = row.room;
        shown_count = 0;
        start(whole);
        expect(sys::write_text(sys::stream::error, text) && same_text(written, written_count, row.rest), row.name);
    }
    on_device = false;
    console_room = 64;
}

}  // namespace

extern "C" int program_main() {
    real_write = reinterpret_cast<decltype(&WriteFile)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
    real_file_type = reinterpret_cast<decltype(&GetFileType)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileType")));
    passes();
    reads_and_writes();
    failure_lines();
    texts();
    console_stops();
    return failures == 0 ? 0 : 1;
}
