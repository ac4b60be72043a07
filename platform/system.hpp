#pragma once
// The one interface between a program's portable logic and the system under it. Each
// platform layer (platform/<system>/) implements it; the core tests put a scripted double
// in its place.
#include <cstddef>
#include <cstdint>

namespace sys {

struct read_result {
    std::uint16_t count;  // bytes delivered into the buffer
    bool failed;          // the input failed after delivering `count` bytes
};

// Reads up to `count` bytes of standard input. Fewer than asked means the input has ended
// (or failed); a failed read always delivers fewer than asked.
read_result read_input(std::uint8_t* buffer, std::uint16_t count);

// Writes `count` bytes to standard output; false if they could not all be written.
bool write_output(const std::uint8_t* buffer, std::uint16_t count);

// Writes out whatever output the layer still holds; false if it could not.
bool flush_output();

// Lets the system move whole blocks of standard input straight to standard output, before
// the first read, where it can do so faster than reads and writes. Blocks count from where
// the input starts. It returns once fewer than a whole block may remain, or once it can do
// no more; reads and writes go on from exactly there. Where it fails, it leaves the fault
// for the next read or write to meet.
void pass_whole_blocks(std::uint16_t block_size);

// Whether standard input is the very file that standard output writes into, at a place that
// reading on would reach: the program would read its own output, for ever. Called once,
// before the first read. Where the system cannot tell, the layer makes sure instead that
// reading never reaches what is written, and answers false.
bool input_is_output();

struct date {
    std::uint16_t year;  // in full, e.g. 1987
    std::uint8_t month;  // 1 to 12
    std::uint8_t day;    // 1 to 31
};

// Today's local date; false if the system cannot give one.
bool local_date(date& today);

// What the command line holds, as the system gives it.
enum class switches : std::uint8_t {
    dashes,     // --help and --version (POSIX)
    both,       // those, and "/?" for help (Windows)
    slash_only  // "/?" alone, whose help gives the version too (DOS)
};
// The first two arguments are all that is looked at, however many follow: a second one is
// always a slip, and a refusal names it where the first is a switch taken.
struct arguments {
    const char* first;   // zero-ended; nullptr where there is none
    const char* second;  // zero-ended; nullptr where there is no more than one
    switches custom;     // which switches the system's programs take
};
arguments command_line();

enum class stream : std::uint8_t { output, error };

// Writes a zero-ended text, whose lines end as the system's do (TOOLS_LINE_END); false if it
// could not all be written.
bool write_text(stream to, const char* text);

// One line on standard error: the failure ("tailtrim: write error"), then why the last call
// failed where the system can say.
void report_failure(const char* failure);

}  // namespace sys

// Each program's main routine, called by the platform's start-up; returns the exit status.
extern "C" int program_main();
