// The Win32 layer's reads, writes, texts and failure lines against a scripted ReadFile,
// WriteFile and console, for what no runtime here shows: Wine never writes short, and no call
// it can be made to fail has a code with inserts in its text, or none, nor says ERROR_NO_DATA
// for a pipe whose reader has gone, nor fails it on a file; and the tests' programs run on no
// console. And the bound on a file input whose identity is not known, against a scripted
// file: its kind, position and size. The layer calls KERNEL32 through its import pointers;
// this program defines those pointers itself, so that the linker takes them in place of
// KERNEL32's. Run under Wine, it prints a line for each case and exits 1 if any failed.
// Every scripted call is kept in turn, so that the rows see which calls serve the blocks.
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

// Each case starts the layer afresh, as a program starts.
template <int count>
void start(const step (&scripted_steps)[count]) {
    script = scripted_steps;
    steps = count;
    taken = 0;
    stream_at = 0;
    written_count = 0;
    sys::windows::streams = {};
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
    for (DWORD i = 0; i < *done; ++i) static_cast<std::uint8_t*>(into)[i] = static_cast<std::uint8_t>(stream_at++ % 251);
    return result;
}

BOOL WINAPI scripted_write(HANDLE, LPCVOID from, DWORD asked, LPDWORD done, LPOVERLAPPED) {
    const BOOL result = scripted(true, from, asked, done);
    for (DWORD i = 0; result && i < *done && written_count < sizeof written; ++i)
        written[written_count++] = static_cast<const char*>(from)[i];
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

constexpr DWORD TRANSFER = sys::windows::TRANSFER_SIZE;
constexpr call READ{false, nullptr, TRANSFER};

void reads() {
    input_kind = FILE_TYPE_PIPE;
    static const step blocks[] = {{3 * 4096 + 10, 0}, {0, 0}};
    start(blocks);
    bool served = true;
    for (DWORD i = 0; i < 3; ++i) served = served && stream_bytes(sys::read_input(block, 4096), i * 4096, 4096);
    served = served && taken == 1 && stream_bytes(sys::read_input(block, 4096), 3 * 4096, 10);
    static const call two[] = {READ, READ};
    expect(served && same_calls(2, two), "one read serves several blocks, and the end asks for a whole transfer");

    // A pipe's short reads fill a block; what is left of the last is the next block's start.
    static const step pieces[] = {{3, 0}, {5000, 0}, {0, 0}};
    start(pieces);
    served = stream_bytes(sys::read_input(block, 4096), 0, 4096) && stream_bytes(sys::read_input(block, 4096), 4096, 907);
    static const call three[] = {READ, READ, READ};
    expect(served && same_calls(3, three), "short reads fill a block, and the rest starts the next");

    // A message longer than the transfer: what fitted is the input's, and the rest follows.
    static const step message[] = {{5000, ERROR_MORE_DATA}, {0, 0}};
    start(message);
    served = stream_bytes(sys::read_input(block, 4096), 0, 4096) && stream_bytes(sys::read_input(block, 4096), 4096, 904);
    expect(served && taken == 2, "ERROR_MORE_DATA delivers what was read");

    // A device may wait until all that is asked has come: a console gives a line at a time.
    input_kind = FILE_TYPE_CHAR;
    static const step lines[] = {{3, 0}, {4093, 0}};
    start(lines);
    static const call room_left[] = {{false, nullptr, 4096}, {false, nullptr, 4093}};
    expect(stream_bytes(sys::read_input(block, 4096), 0, 4096) && same_calls(2, room_left),
           "a device is asked for the block's room alone");
    input_kind = FILE_TYPE_PIPE;

    static const step failing[] = {{3, 0}, {0, ERROR_ACCESS_DENIED}};
    start(failing);
    sys::read_result got = sys::read_input(block, 4096);
    const sys::read_result again = sys::read_input(block, 4096);
    expect(got.count == 3 && got.failed && again.count == 0 && again.failed && taken == 2,
           "a failed read keeps what came before it, and every later read tells it");

    // A pipe whose writer has gone: closed, or a server that disconnected.
    static const struct {
        DWORD code;
        const char* name;
    } ends[] = {{ERROR_BROKEN_PIPE, "ERROR_BROKEN_PIPE ends the input"},
                {ERROR_PIPE_NOT_CONNECTED, "ERROR_PIPE_NOT_CONNECTED ends the input"}};
    for (const auto& row : ends) {
        const step ending[] = {{3, 0}, {0, row.code}};
        start(ending);
        got = sys::read_input(block, 4096);
        expect(got.count == 3 && !got.failed && taken == 2, row.name);
    }
    input_kind = 0;
}

void writes() {
    input_kind = FILE_TYPE_PIPE;
    // What the program wrote goes out before the layer waits for more input.
    static const step then_read[] = {{4096, 0}, {0, 0}};
    start(then_read);
    const bool kept = sys::write_output(block, 4096) && taken == 0;
    sys::read_input(block, 4096);
    static const call write_then_read[] = {{true, nullptr, 4096}, READ};
    expect(kept && same_calls(2, write_then_read), "output is written before a read");

    static const step failing[] = {{0, ERROR_ACCESS_DENIED}, {4096, 0}};
    start(failing);
    sys::write_output(block, 100);
    const sys::read_result got = sys::read_input(block, 4096);
    expect(got.count == 0 && !got.failed && taken == 1 && !sys::write_output(block, 100) && !sys::flush_output() &&
               taken == 1,
           "nothing is read or written after a failed write, and every later write tells it");
    input_kind = 0;

    static const step two_writes[] = {{TRANSFER, 0}, {4096, 0}};
    start(two_writes);
    bool gathered = true;
    for (DWORD i = 0; i < TRANSFER / 4096; ++i) gathered = gathered && sys::write_output(block, 4096) && taken == 0;
    gathered = gathered && sys::write_output(block, 4096) && taken == 1 && sys::flush_output();
    static const call transfer_then_rest[] = {{true, nullptr, TRANSFER}, {true, nullptr, 4096}};
    expect(gathered && same_calls(2, transfer_then_rest), "a full transfer is written in one call");

    static const step short_one[] = {{1000, 0}, {3096, 0}};
    start(short_one);
    static const call rest[] = {{true, nullptr, 4096}, {true, nullptr, 3096}};
    expect(sys::write_output(block, 4096) && sys::flush_output() && same_calls(2, rest) &&
               static_cast<const char*>(calls[1].at) - static_cast<const char*>(calls[0].at) == 1000,
           "a short write goes on with the rest");
}

// A write fails with `code`; the line then told, through a write that succeeds ("": none).
bool line_for(DWORD code, const char* want) {
    const step steps[] = {{0, code}, {sizeof written, 0}};
    start(steps);
    if (!sys::write_output(block, 10) || sys::flush_output()) return false;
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

// Where the input's identity is not known, a file input is read no further than what was
// left of it at the start, counted in 64 bits, and only where the output is a file too: into
// a pipe or a console, a file that grows as the filter runs is read to its end.
void same_file_bounds() {
    struct {
        DWORD output;
        LONGLONG at, size;
        DWORD first, second;  // what the two reads ask for
        const char* name;
    } const rows[] = {
        {FILE_TYPE_PIPE, 0, 10, TRANSFER, TRANSFER, "a file into a pipe: not bounded"},
        {FILE_TYPE_DISK, 0, 10, 10, 0, "a file into a file: bounded at its size"},
        {FILE_TYPE_DISK, 1000, 3000, 2000, 0, "a file handed over part-read: bounded at what is left"},
        {FILE_TYPE_DISK, 0, TRANSFER + 10, TRANSFER, 10, "a file past one transfer: the rest of it next"},
        {FILE_TYPE_DISK, 0, (LONGLONG{1} << 32) + 10, TRANSFER, TRANSFER, "a file past 4 GiB: whole transfers"},
    };
    input_kind = FILE_TYPE_DISK;
    for (const auto& row : rows) {
        output_kind = row.output;
        input_at = row.at;
        input_size = row.size;
        static const step transfer_then_end[] = {{TRANSFER, 0}, {0, 0}};
        start(transfer_then_end);
        const bool refused = sys::input_is_output();
        for (DWORD i = 0; i < 2 * TRANSFER / 4096 && sys::read_input(block, 4096).count == 4096; ++i) {
        }
        const call asked[] = {{false, nullptr, row.first}, {false, nullptr, row.second}};
        expect(!refused && same_calls(2, asked), row.name);
    }
    input_kind = output_kind = 0;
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

// A pipe that delivers all of a block but its last byte: that byte is read for the block.
void one_byte_short() {
    input_kind = FILE_TYPE_PIPE;
    static const step pieces[] = {{4095, 0}, {1, 0}};
    start(pieces);
    static const call two[] = {READ, READ};
    expect(stream_bytes(sys::read_input(block, 4096), 0, 4096) && same_calls(2, two),
           "a read one byte short of a block is filled");
    input_kind = 0;
}

}  // namespace

extern "C" int program_main() {
    real_write = reinterpret_cast<decltype(&WriteFile)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "WriteFile")));
    real_file_type = reinterpret_cast<decltype(&GetFileType)>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileType")));
    reads();
    one_byte_short();  // before any bound on the input
    writes();
    failure_lines();
    same_file_bounds();
    texts();
    console_stops();
    return failures == 0 ? 0 : 1;
}
