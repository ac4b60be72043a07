#pragma once
// What the Win32 layer's files share: the last failure's code, the write loops, and where
// the standard streams stand.
#include <cstdint>
#include <windows.h>

namespace sys::windows {

extern DWORD last_error;  // GetLastError() of the last failed call
// The last failed write met a pipe whose reader has gone: the output's end, told by no line,
// as SIGPIPE ends a POSIX filter quietly.
extern bool reader_gone;

// Standard input is read in transfers of this size, whose whole blocks go straight out: under
// Wine they copy a big file faster than cmd's 64 KiB (docs/performance.md).
inline constexpr DWORD TRANSFER_SIZE = 128 * 1024;

// Where the standard streams stand: all zero at the start (the layer's test sets them so
// again between its cases).
struct streams_state {
    DWORD input_start, input_end;  // the transfer's [start, end), which the pass left, is not yet delivered
    bool input_ended;              // no more is read
    bool input_failed;             // with last_error; every later read tells it
    // Where the input is a file that the output may be writing into, and the system cannot
    // say whether it is: how much of it is left to read, as it stood at the start.
    bool input_bounded;
    std::uint64_t input_left;
    bool output_failed;  // with last_error; nothing more is read or written
};
extern streams_state streams;

// Writes all of `count` bytes, over short writes; false, with last_error, if it cannot.
bool write_all(HANDLE handle, const std::uint8_t* data, DWORD count);

// Writes a text of `count` bytes in UTF-8 to a console as UTF-16, which it shows whatever its
// code page; returns how many of its bytes it showed: fewer where it cannot, none where
// `device` is no console (NUL, a serial port) or the text is empty or too long.
DWORD write_console(HANDLE device, const char* text, DWORD count);

}  // namespace sys::windows
