// Win32 layer, moving bytes: the raw standard handles, ReadFile and WriteFile only, so that
// every byte passes as it is (C stdio in text mode would turn LF into CR LF and stop at
// 0x1A). It calls KERNEL32 alone: the programs link no C runtime.
#include "platform/system.hpp"
#include "platform/windows/layer.hpp"

namespace sys {
namespace windows {

DWORD last_error = 0;
bool reader_gone = false;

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

// Where the input is a file that the output may be writing into, and the system cannot say
// whether it is: how much of it is left to read, as it stood at the start.
bool input_bounded = false;
std::uint64_t input_left = 0;

// A 0-byte read from a pipe is a writer's empty write or message, not its end; the end is a
// pipe whose writer has gone. A pipe that cannot be asked (Wine's own, from a Unix pipe)
// ends with a 0-byte read, as a file does.
bool pipe_goes_on(HANDLE input) {
    return GetFileType(input) == FILE_TYPE_PIPE && PeekNamedPipe(input, nullptr, 0, nullptr, nullptr, nullptr);
}

}  // namespace

// Pipes and consoles deliver short reads, so a block is filled until it is full or the
// input ends: a 0-byte read (of a file, or of the console at Ctrl-Z), or a pipe whose writer
// has gone: closed (ERROR_BROKEN_PIPE), or a server that disconnected, as servers do once
// flushed (ERROR_PIPE_NOT_CONNECTED). A message longer than the room (ERROR_MORE_DATA)
// leaves what fitted, and its rest for the next read.
read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::uint16_t got = 0;
    while (got < count) {
        DWORD ask = static_cast<DWORD>(count - got);
        if (input_bounded && input_left < ask) ask = static_cast<DWORD>(input_left);
        DWORD done = 0;
        if (ReadFile(input, buffer + got, ask, &done, nullptr)) {
            if (done == 0 && !pipe_goes_on(input)) break;
        } else {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) break;
            if (error != ERROR_MORE_DATA) {
                windows::last_error = error;
                return {got, true};
            }
        }
        got = static_cast<std::uint16_t>(got + done);
        input_left -= done;  // looked at only where the input is bounded
    }
    return {got, false};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    return windows::write_all(GetStdHandle(STD_OUTPUT_HANDLE), buffer, count);
}

bool flush_output() { return true; }

// Nothing passes by: every block is read and written.
void pass_whole_blocks(std::uint16_t) {}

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
    input_bounded = true;
    input_left = static_cast<std::uint64_t>(size.QuadPart - at.QuadPart);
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
