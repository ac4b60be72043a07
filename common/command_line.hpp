#pragma once
// What a program's command line asks of it. The programs take no arguments, so anything but
// the two questions every command answers is a slip, refused before any input is read: an
// input file named as an argument would otherwise be ignored in silence.
#include <cstdint>

#include "platform/system.hpp"

namespace command_line {

enum class request : std::uint8_t { work, help, version, misuse };

constexpr bool same_text(const char* a, const char* b) {
    for (; *a != '\0' && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

constexpr request what_is_asked(const sys::arguments& given) {
    if (given.count == 0) return request::work;
    if (given.count == 1) {
        if (given.custom != sys::switches::dashes && same_text(given.first, "/?")) return request::help;
        if (given.custom != sys::switches::slash_only) {
            if (same_text(given.first, "--help")) return request::help;
            if (same_text(given.first, "--version")) return request::version;
        }
    }
    return request::misuse;
}

inline constexpr int MISUSE = 2;
inline constexpr char COPYRIGHT[] = "Copyright (c) 2026 The tailtrim authors. MIT License." TOOLS_LINE_END;

// A program's own words for the answers.
struct texts {
    const char* name_line;    // "tailtrim 1.0.0": the first line of the version and of the help
    const char* help;         // what follows it in the help
    const char* misuse;       // the line for an argument it does not take
    const char* write_error;  // "tailtrim: write error"
};

// Answers the command line where it asks anything but the work: the exit status, or -1 to
// go on with the work.
inline int answer(const texts& own) {
    const request asked = what_is_asked(sys::command_line());
    if (asked == request::work) return -1;
    if (asked == request::misuse) {
        sys::write_text(sys::stream::error, own.misuse);
        return MISUSE;
    }
    if (!sys::write_text(sys::stream::output, own.name_line) ||
        !sys::write_text(sys::stream::output, asked == request::help ? own.help : COPYRIGHT)) {
        sys::report_failure(own.write_error);
        return 1;
    }
    return 0;
}

}  // namespace command_line
