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
    if (given.count == 0) return request::work;
    if (given.count == 1) return what_one_asks(given.first, given.custom);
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

// How much of a refused argument is shown: enough to know it again, on one line.
inline constexpr std::size_t SHOWN = 40;

// Appends `text` at `at`, stopping short of `end`; returns where it stopped.
constexpr char* append(char* at, const char* end, const char* text) {
    while (*text != '\0' && at < end) *at++ = *text++;
    return at;
}

// The refusal's two lines: what was refused, quoted, then where help is. A control
// character in the argument shows as '?', so that the line cannot move the terminal, and a
// long argument is cut with "...".
constexpr char* refusal(char* line, const char* end, const texts& own, const sys::arguments& given) {
    char* at = append(line, end, own.name);
    // "--help x": the switch is taken; what follows it is the slip.
    const bool after_switch = given.count > 1 && what_one_asks(given.first, given.custom) != request::misuse;
    at = append(at, end, after_switch ? ": unexpected argument after '" : ": unexpected argument '");
    std::size_t shown = 0;
    for (const char* c = given.first; *c != '\0' && at < end; ++c, ++shown) {
        if (shown == SHOWN) {
            at = append(at, end, "...");
            break;
        }
        const auto byte = static_cast<unsigned char>(*c);
        *at++ = byte < 0x20 || byte == 0x7F ? '?' : *c;
    }
    at = append(at, end, "'" TOOLS_LINE_END "Try '");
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
        char line[160];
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
