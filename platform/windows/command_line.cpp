// Win32 layer, the command line: one string, the program's name, then the arguments.
#include "platform/system.hpp"

#include <windows.h>

namespace sys {
namespace {

bool blank(WCHAR c) { return c == L' ' || c == L'\t'; }

// Room for the longest argument taken, and for a refusal to show; longer ones are cut.
constexpr int ROOM = 48;
char taken[2][ROOM];

// Takes the argument at `at` into `into`, quotes dropped, as Windows programs do; returns
// where it ends. It is kept in UTF-8, so that a character outside ASCII never matches a
// switch and a refusal shows it as it was typed (a surrogate with no partner as U+FFFD).
// Where it is longer than the room, it is cut at a whole character.
const WCHAR* take(const WCHAR* at, char* into) {
    WCHAR wide[ROOM];
    int length = 0;
    for (; *at != L'\0' && !blank(*at); ++at) {
        if (*at != L'"' && length < ROOM) wide[length++] = *at;
    }
    int bytes = 0;
    while (length > 0 && (bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, into, ROOM - 1, nullptr, nullptr)) == 0)
        --length;
    into[bytes] = '\0';
    while (blank(*at)) ++at;
    return at;
}

}  // namespace

// The program's name may be quoted where it has spaces. Only the first two arguments are
// taken; past them, nothing is looked at.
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
    if (*at == L'\0') return {nullptr, nullptr, switches::both};
    at = take(at, taken[0]);
    if (*at == L'\0') return {taken[0], nullptr, switches::both};
    take(at, taken[1]);
    return {taken[0], taken[1], switches::both};
}

}  // namespace sys
