// Win32 layer, the command line: one string, the program's name, then the arguments.
#include "platform/system.hpp"

#include <windows.h>

namespace sys {
namespace {

bool blank(WCHAR c) { return c == L' ' || c == L'\t'; }

// Room for the longest argument taken, and for a refusal to show; longer ones are cut.
constexpr int ROOM = 48;
char taken[2][ROOM];

// Takes the next argument after `at` into `into`, as CommandLineToArgvW and msvcrt's start-up
// split a command line: blanks inside quotes are the argument's own, the backslashes before a
// quote are halved, and one left over makes the quote a letter; inside quotes, two quotes are
// one, a letter, and end the quoted part (UCRT's start-up stays quoted, which changes only how
// a refusal reads: the argument holds a quote either way). nullptr where there is none. It is
// kept in UTF-8, so that a character outside ASCII never matches a switch and a refusal
// shows it as it was typed (a surrogate with no partner as U+FFFD). Where it is longer than
// the room, it is cut at a whole character.
const char* take(const WCHAR*& at, char* into) {
    while (blank(*at)) ++at;
    if (*at == L'\0') return nullptr;
    WCHAR wide[ROOM];
    unsigned length = 0;   // as taken, past the room too, so that halving counts right
    unsigned slashes = 0;  // the backslashes just taken
    for (bool quoted = false; *at != L'\0' && (quoted || !blank(*at)); ++at) {
        if (*at == L'"') {
            length -= (slashes + 1) / 2;
            if ((slashes & 1) == 0) {
                const bool doubled = quoted && at[1] == L'"';
                quoted = !quoted;
                slashes = 0;
                if (!doubled) continue;
                ++at;
            }
        }
        slashes = *at == L'\\' ? slashes + 1 : 0;
        if (length < ROOM) wide[length] = *at;
        ++length;
    }
    if (length > ROOM) length = ROOM;
    int bytes = 0;
    while (length > 0 && (bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), into, ROOM - 1,
                                                      nullptr, nullptr)) == 0)
        --length;
    into[bytes] = '\0';
    return into;
}

}  // namespace

// The program's name is taken as Windows takes it: to the next quote where it starts with
// one, with no backslash read as more than itself; else to the first blank. Only the first
// two arguments are taken; past them, nothing is looked at.
arguments command_line() {
    const WCHAR* at = GetCommandLineW();
    if (*at == L'"') {
        for (++at; *at != L'\0' && *at != L'"'; ++at) {
        }
        if (*at == L'"') ++at;
    } else {
        while (*at != L'\0' && !blank(*at)) ++at;
    }
    const char* const first = take(at, taken[0]);
    return {first, take(at, taken[1]), switches::both};
}

}  // namespace sys
