/*
 * Plays the platform layer for the tests, so that program_main runs without real input, output or
 * clock. A test hands a script to start, which also clears all records; the functions in sys then
 * take their results from that script and note what was done, and the test reads the records back
 * through calls, output, reports and texts. The state is shared by the whole program, so start has
 * to come before each run of program_main.
 */
#include "tests/scripted_system.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace scripted {
namespace {

script current;
std::size_t next_read = 0;
int writes = 0;
std::string log;
std::string written;
std::vector<std::string> told;
std::string text_out;
std::string text_err;

// A failed read of 4 bytes after a full block makes the log "r4096 r4!".
void note(char kind, std::size_t count, bool failed) {
    if (!log.empty()) log += ' ';
    log += kind + std::to_string(count) + (failed ? "!" : "");
}

}  // namespace

void start(script s) {
    current = std::move(s);
    next_read = 0;
    writes = 0;
    log.clear();
    written.clear();
    told.clear();
    text_out.clear();
    text_err.clear();
}

std::string calls() { return log; }
std::string output() { return written; }
std::vector<std::string> reports() { return told; }
std::string texts(sys::stream to) { return to == sys::stream::output ? text_out : text_err; }

}  // namespace scripted

namespace sys {

using namespace scripted;

read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    read_step step;
    if (next_read < current.reads.size()) step = current.reads[next_read++];
    // A failed read has to be short: the filter takes a full count for a full block and would read
    // on.
    if (step.bytes.size() > count || (step.fails && step.bytes.size() == count)) {
        ADD_FAILURE() << "a scripted read delivers more than a read may";
        step = {};
    }
    std::memcpy(buffer, step.bytes.data(), step.bytes.size());
    note('r', step.bytes.size(), step.fails);
    return {static_cast<std::uint16_t>(step.bytes.size()), step.fails};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    // The count is shared with write_text, so failing_write is an index over both kinds of write,
    // in the order they come.
    const bool fails = writes++ == current.failing_write;
    note('w', count, fails);
    if (!fails) written.append(reinterpret_cast<const char*>(buffer), count);
    return !fails;
}

bool flush_output() { return !current.flush_fails; }

// Passes nothing, so that full blocks too come through read_input and show in the log.
void pass_whole_blocks(std::uint16_t) {}

bool local_date(date& today) {
    today = current.today;
    return !current.date_fails;
}

bool input_is_output() { return current.input_is_output; }

arguments command_line() {
    const std::vector<std::string>& given = current.arguments;
    // Null stands for an absent argument, while an empty one is a pointer to "". The pointers lead
    // into the script's own strings and hold until the next start.
    return {given.empty() ? nullptr : given[0].c_str(), given.size() < 2 ? nullptr : given[1].c_str(), current.custom};
}

// A text written to standard output counts as a write, and fails where that write is set to.
bool write_text(stream to, const char* text) {
    // Text for standard error is kept but neither counted nor logged, so it cannot shift
    // failing_write.
    if (to == stream::error) {
        text_err += text;
        return true;
    }
    const bool fails = writes++ == current.failing_write;
    note('t', std::strlen(text), fails);
    if (!fails) text_out += text;
    return !fails;
}

void report_failure(const char* failure) {
    told.push_back(failure);
}

}  // namespace sys
