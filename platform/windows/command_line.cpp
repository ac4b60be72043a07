// Win32 layer, the command line: one string, the program's name, then the arguments.
#include "platform/system.hpp"

#include <windows.h>

namespace sys {
namespace {

bool blank(WCHAR c) { return c == L' ' || c == L'\t'; }

char first_argument[48];  // room for the longest one taken, and for a refusal to show; longer ones are cut

}  // namespace

// The program's name may be quoted where it has spaces. Only the first argument is looked
// at in full; quotes around it are dropped, as Windows programs do, and a character outside
// ASCII never matches.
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

}  // namespace sys
