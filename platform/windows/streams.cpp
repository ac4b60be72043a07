// Win32 layer, moving bytes: the raw standard handles, ReadFile and WriteFile only, so that
// every byte passes as it is (C stdio in text mode would turn LF into CR LF and stop at
// 0x1A). It calls KERNEL32 alone: the programs link no C runtime. Whole blocks go from
// 128 KiB reads straight to the writes, never copied inside the program, since the cost of
// a copy lies in the number of calls and the bytes it moves; the filter reads the final
// block alone.
#include <cstring>

#include "platform/system.hpp"
#include "platform/windows/layer.hpp"

namespace sys {
namespace windows {

DWORD last_error = 0;
bool reader_gone = false;
streams_state streams;

bool write_all(HANDLE handle, const std::uint8_t* data, DWORD count) {
    while (count > 0) {
        DWORD done = 0;
        if (!WriteFile(handle, data, count, &done, nullptr)) {
            last_error = GetLastError();
            // Windows says ERROR_NO_DATA, Wine ERROR_PIPE_NOT_CONNECTED, and a closed pipe
            // may say ERROR_BROKEN_PIPE; a file or device never goes quiet.
            reader_gone = (last_error == ERROR_NO_DATA || last_error == ERROR_BROKEN_PIPE ||
                           last_error == ERROR_PIPE_NOT_CONNECTED) &&
                          GetFileType(handle) == FILE_TYPE_PIPE;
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

}  // namespace windows

namespace {

// Fixed, whatever the input; uninitialized data, which takes no room in the program's file.
std::uint8_t input[windows::TRANSFER_SIZE];

// A 0-byte read from a pipe is a writer's empty write or message, not its end; the end is a
// pipe whose writer has gone. A pipe that cannot be asked (Wine's own, from a Unix pipe)
// ends with a 0-byte read, as a file does.
bool pipe_goes_on(HANDLE handle) {
    return GetFileType(handle) == FILE_TYPE_PIPE && PeekNamedPipe(handle, nullptr, 0, nullptr, nullptr, nullptr);
}

// One read of standard input into `into`, of at most `ask` bytes; how many it delivered.
// The input ends at a 0-byte read (of a file, or of the console at Ctrl-Z), or where a pipe's
// writer has gone: closed (ERROR_BROKEN_PIPE), or a server that disconnected, as servers do
// once flushed (ERROR_PIPE_NOT_CONNECTED). A message longer than `ask` (ERROR_MORE_DATA)
// delivers what fitted, and leaves its rest for the next read.
DWORD read_some(HANDLE handle, std::uint8_t* into, DWORD ask) {
    auto& in = windows::streams;
    if (in.input_bounded && in.input_left < ask) ask = static_cast<DWORD>(in.input_left);
    DWORD done = 0;
    if (ReadFile(handle, into, ask, &done, nullptr)) {
        in.input_ended = done == 0 && !pipe_goes_on(handle);
    } else if (const DWORD error = GetLastError(); error != ERROR_MORE_DATA) {
        in.input_ended = true;
        if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED) {
            windows::last_error = error;
            in.input_failed = true;
        }
        return 0;
    }
    in.input_left -= done;  // looked at only where the input is bounded
    return done;
}

}  // namespace

// Each read's whole blocks are written at once, from where they were read: output never waits
// on input, and only a block's rest is held, until the next read completes it or the input
// ends. The transfer is a whole number of blocks, so a full one is all written, and the next
// read starts it afresh. A failed write ends the pass; nothing more is read, and the filter's
// next write tells the failure. A device (a console, a serial port) may wait until all that is
// asked has come: the pass leaves it to the filter, whose reads ask for the block's room alone.
void pass_whole_blocks(std::uint16_t block_size) {
    auto& s = windows::streams;
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (GetFileType(handle) == FILE_TYPE_CHAR || windows::TRANSFER_SIZE % block_size != 0) return;
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD start = 0, end = 0;  // input[start, end) is read, not yet written
    while (!s.input_ended && !s.output_failed) {
        if (end == windows::TRANSFER_SIZE) start = end = 0;
        end += read_some(handle, input + end, windows::TRANSFER_SIZE - end);
        const DWORD whole = end - end % block_size;
        if (whole > start) s.output_failed = !windows::write_all(output, input + start, whole - start);
        start = whole;
    }
    s.input_start = start;
    s.input_end = end;
}

// What the pass left comes first: the final block, or its start. Then the input is read
// straight into the block, until the block is full or the input ends: pipes and consoles
// deliver short reads. Once output has failed no more is read.
read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    auto& in = windows::streams;
    DWORD got = in.input_end - in.input_start < count ? in.input_end - in.input_start : count;
    std::memcpy(buffer, input + in.input_start, got);
    in.input_start += got;
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    while (got < count && !in.input_ended && !in.output_failed) got += read_some(handle, buffer + got, count - got);
    return {static_cast<std::uint16_t>(got), in.input_failed};
}

// Nothing is held: a block goes out as the filter writes it, before it reads again.
bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    auto& out = windows::streams;
    if (!out.output_failed) out.output_failed = !windows::write_all(GetStdHandle(STD_OUTPUT_HANDLE), buffer, count);
    return !out.output_failed;
}

bool flush_output() { return !windows::streams.output_failed; }

// The same file (volume and file index), read from before its end: what is written would be
// read again. cmd refuses `tailtrim < f >> f` itself, but other callers need not. Where a
// file's identity cannot be had (Wine's handles made from inherited Unix descriptors), the
// input is read no further than its end at the start. Read from its end, a file ends at the
// first read, before anything is written.
bool input_is_output() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    LARGE_INTEGER at{}, size{};
    if (GetFileType(input) != FILE_TYPE_DISK || GetFileType(output) != FILE_TYPE_DISK ||
        !SetFilePointerEx(input, LARGE_INTEGER{}, &at, FILE_CURRENT) || !GetFileSizeEx(input, &size) ||
        at.QuadPart >= size.QuadPart)
        return false;
    BY_HANDLE_FILE_INFORMATION in, out;
    if (GetFileInformationByHandle(input, &in) && GetFileInformationByHandle(output, &out))
        return in.dwVolumeSerialNumber == out.dwVolumeSerialNumber && in.nFileIndexHigh == out.nFileIndexHigh &&
               in.nFileIndexLow == out.nFileIndexLow;
    windows::streams.input_bounded = true;
    windows::streams.input_left = static_cast<std::uint64_t>(size.QuadPart - at.QuadPart);
    return false;
}

bool write_text(stream to, const char* text) {
    DWORD length = 0;
    while (text[length] != '\0') ++length;
    const HANDLE handle = GetStdHandle(to == stream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // What a console did not show goes as bytes, as all of a text to a file or a pipe does.
    const DWORD shown = GetFileType(handle) == FILE_TYPE_CHAR ? windows::write_console(handle, text, length) : 0;
    return windows::write_all(handle, reinterpret_cast<const std::uint8_t*>(text + shown), length - shown);
}

}  // namespace sys
