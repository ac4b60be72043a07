#pragma once
// What the Win32 layer's files share: the last failure's code, and the write loops.
#include <cstdint>
#include <windows.h>

namespace sys::windows {

extern DWORD last_error;  // GetLastError() of the last failed call
// The last failed write met a pipe whose reader has gone: the output's end, told by no line,
// as SIGPIPE ends a POSIX filter quietly.
extern bool reader_gone;

// Writes all of `count` bytes, over short writes; false, with last_error, if it cannot.
bool write_all(HANDLE handle, const std::uint8_t* data, DWORD count);

// Writes a text of `count` bytes in UTF-8 to a console as UTF-16, which it shows whatever its
// code page; returns how many of its bytes it showed: fewer where it cannot, none where
// `device` is no console (NUL, a serial port) or the text is empty or too long.
DWORD write_console(HANDLE device, const char* text, DWORD count);

}  // namespace sys::windows
