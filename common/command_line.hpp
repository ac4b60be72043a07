#pragma once
// What a program's command line asks of it. The programs take no arguments, so anything but
// the switches that ask for help or the version is a slip, refused before any input is
// read: an input file named as an argument would otherwise be ignored in silence.
#include <cstddef>
#include <cstdint>

#include "platform/system.hpp"

namespace command_line {

enum class request : std::uint8_t { work, help, version, misuse };

constexpr bool same_text(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The switches of the system the program is built for (TOOLS_SWITCHES names one): what its
// help lists and its refusal points to. A DOS build leaves out the dashed ones altogether,
// texts and all, to stay small.
inline constexpr sys::switches SYSTEM = sys::switches::TOOLS_SWITCHES;

// What one argument asks, where it is the only one.
constexpr request what_one_asks(const char* argument, sys::switches custom) {
    if (custom != sys::switches::dashes && same_text(argument, "/?")) return request::help;
    if (custom != sys::switches::slash_only && SYSTEM != sys::switches::slash_only) {
        if (same_text(argument, "--help")) return request::help;
        if (same_text(argument, "--version")) return request::version;
    }
    return request::misuse;
}

constexpr request what_is_asked(const sys::arguments& given) {
    if (given.first == nullptr) return request::work;
    if (given.second == nullptr) return what_one_asks(given.first, given.custom);
    return request::misuse;
}

inline constexpr int MISUSE = 2;

// One of three texts, the one for this system; the others are not built in.
constexpr const char* for_system(const char* dashes, const char* both, const char* slash_only) {
    return SYSTEM == sys::switches::dashes ? dashes : SYSTEM == sys::switches::both ? both : slash_only;
}

inline constexpr char COPYRIGHT[] = "Copyright (c) 2026 The tailtrim authors. MIT License." TOOLS_LINE_END;

inline constexpr const char* SWITCHES = for_system(
    TOOLS_LINE_END
    "  --help     show this help and exit" TOOLS_LINE_END
    "  --version  show the version and exit" TOOLS_LINE_END,
    TOOLS_LINE_END
    "  /?, --help  show this help and exit" TOOLS_LINE_END
    "  --version   show the version and exit" TOOLS_LINE_END,
    TOOLS_LINE_END
    "  /?  show this help" TOOLS_LINE_END);

inline constexpr char EXIT_STATUS[] = TOOLS_LINE_END "Exit status:" TOOLS_LINE_END "  0  done" TOOLS_LINE_END;
inline constexpr char MISUSE_STATUS[] = "  2  an argument it does not take" TOOLS_LINE_END;

// Where the help is, as the refusal's second line says it.
inline constexpr const char* HELP_SWITCH = for_system(" --help", " /?", " /?");

// A program's own words for the answers.
struct texts {
    const char* name;         // "tailtrim"
    const char* dos_name;     // "TAILTRIM", as DOS users type it
    const char* name_line;    // "tailtrim 1.0.0": the version's first line; DOS's help ends with it
    const char* about;        // the help's usage line and what the program does
    const char* failure;      // the help's line for status 1
    const char* write_error;  // "tailtrim: write error"
};

// How much of a refused argument is shown, in bytes: enough to know it again, on one line.
inline constexpr std::size_t SHOWN = 40;

// Appends `text` at `at`, stopping short of `end`; returns where it stopped.
constexpr char* append(char* at, const char* end, const char* text) {
    while (*text != '\0' && at < end) *at++ = *text++;
    return at;
}

// The bytes of the character that starts at `c`, and whether it may be shown as it is: a
// control character may not, so that the line cannot move the terminal. On DOS every byte
// from 0x80 up is a letter of the code page. Elsewhere the text is UTF-8, whose controls from
// U+0080 to U+009F a terminal may take as the C1 controls, raw or encoded; a byte that starts
// no valid sequence (overlong, a surrogate, past U+10FFFF, cut short) is one character that
// may not be shown.
struct character {
    std::size_t length;
    bool shown;
};
constexpr character character_at(const char* c) {
    const auto byte = [c](std::size_t i) { return static_cast<unsigned char>(c[i]); };
    const std::uint32_t lead = byte(0);
    if (lead < 0x80 || SYSTEM == sys::switches::slash_only) return {1, lead >= 0x20 && lead != 0x7F};
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    std::uint32_t code = lead & (0x7Fu >> length);
    // A zero ends the text and is no continuation, so nothing is read past the end.
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {1, false};
        code = code << 6 | (byte(i) & 0x3Fu);
    }
    // Each length holds what no shorter one can (a byte that starts none, 0x80 to 0xBF or
    // 0xF8 up, falls short of all); nothing is past U+10FFFF, nor a surrogate.
    const std::uint32_t fewest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < fewest || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return {1, false};
    return {length, code >= 0xA0};
}

// An argument, quoted, each character that may not be shown as '?', and cut with "..." where
// it is longer than SHOWN bytes, never inside a character.
constexpr char* quoted(char* at, const char* end, const char* argument) {
    at = append(at, end, "'");
    std::size_t shown = 0;
    for (const char* c = argument; *c != '\0' && at < end;) {
        const character next = character_at(c);
        if (shown + next.length > SHOWN) {
            at = append(at, end, "...");
            break;
        }
        shown += next.length;
        if (!next.shown) *at++ = '?';
        for (std::size_t i = 0; i < next.length && at < end; ++i, ++c) {
            if (next.shown) *at++ = *c;
        }
    }
    return append(at, end, "'");
}

// The refusal's two lines: what was refused, then where help is. "--help x": the switch is
// taken, and what follows it is the slip.
constexpr char* refusal(char* line, const char* end, const texts& own, const sys::arguments& given) {
    char* at = append(append(line, end, own.name), end, ": unexpected argument ");
    const bool after_switch = given.second != nullptr && what_one_asks(given.first, given.custom) != request::misuse;
    at = quoted(at, end, after_switch ? given.second : given.first);
    if (after_switch) at = quoted(append(at, end, " after "), end, given.first);
    at = append(at, end, TOOLS_LINE_END "Try '");
    at = append(at, end, SYSTEM == sys::switches::slash_only ? own.dos_name : own.name);
    at = append(at, end, HELP_SWITCH);
    return append(at, end, "' for more information." TOOLS_LINE_END);
}

// Answers the command line where it asks anything but the work: the exit status, or -1 to
// go on with the work.
inline int answer(const texts& own) {
    const sys::arguments given = sys::command_line();
    const request asked = what_is_asked(given);
    if (asked == request::work) return -1;
    if (asked == request::misuse) {
        char line[200];
        *refusal(line, line + sizeof line - 1, own, given) = '\0';
        sys::write_text(sys::stream::error, line);
        return MISUSE;
    }
    // The help ends with where the manual is on POSIX, and with the version on DOS, which
    // has no --version.
    const char* const help[] = {own.about, SWITCHES, EXIT_STATUS, own.failure, MISUSE_STATUS,
                                for_system(TOOLS_LINE_END "Manual page: man ", nullptr, TOOLS_LINE_END),
                                for_system(own.name, nullptr, own.name_line),
                                for_system(TOOLS_LINE_END, nullptr, nullptr)};
    const char* const version[] = {own.name_line, COPYRIGHT};
    const bool is_help = asked == request::help;
    const char* const* part = is_help ? help : version;
    const std::size_t parts = is_help ? sizeof help / sizeof *help : sizeof version / sizeof *version;
    for (std::size_t i = 0; i < parts; ++i) {
        if (part[i] != nullptr && !sys::write_text(sys::stream::output, part[i])) {
            sys::report_failure(own.write_error);
            return 1;
        }
    }
    return 0;
}

}  // namespace command_line
