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
}

std::string calls() { return log; }
std::string output() { return written; }
std::vector<std::string> reports() { return told; }

}  // namespace scripted

namespace sys {

using namespace scripted;

read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    read_step step;
    if (next_read < current.reads.size()) step = current.reads[next_read++];
    if (step.bytes.size() > count || (step.fails && step.bytes.size() == count)) {
        ADD_FAILURE() << "a scripted read delivers more than a read may";
        step = {};
    }
    std::memcpy(buffer, step.bytes.data(), step.bytes.size());
    note('r', step.bytes.size(), step.fails);
    return {static_cast<std::uint16_t>(step.bytes.size()), step.fails};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    const bool fails = writes++ == current.failing_write;
    note('w', count, fails);
    if (!fails) written.append(reinterpret_cast<const char*>(buffer), count);
    return !fails;
}

bool flush_output() { return !current.flush_fails; }

void pass_whole_blocks(std::uint16_t) {}

bool local_date(date& today) {
    today = current.today;
    return !current.date_fails;
}

void report_failure(const char* failure) {
    told.push_back(failure);
}

}  // namespace sys
