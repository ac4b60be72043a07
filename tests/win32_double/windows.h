#pragma once
// The Win32 names that the layer's command line uses, for its test on this host: the command
// line is the test's, and WideCharToMultiByte takes UTF-16 to UTF-8 as Windows does with no
// flags (a surrogate with no partner as U+FFFD; 0 where the bytes do not fit).
using WCHAR = char16_t;
constexpr unsigned CP_UTF8 = 65001;

const WCHAR* GetCommandLineW();
int WideCharToMultiByte(unsigned code_page, unsigned long flags, const WCHAR* wide, int units, char* bytes, int room,
                        const char* fallback, int* fell_back);
