#pragma once
// A scripted stand-in for the platform layer: each read delivers the next scripted chunk,
// and every call is logged so that a test can check the exact sequence of reads and writes.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace scripted {

struct read_step {
    std::string bytes;
    bool fails = false;
};

struct script {
    std::vector<read_step> reads;  // once they are used up, every read delivers 0 bytes
    int failing_write = -1;        // index of the write that fails, counting from 0
    bool flush_fails = false;
    bool date_fails = false;
    sys::date today{2026, 12, 22};
    std::vector<std::string> arguments{};
    sys::switches custom = sys::switches::dashes;
    bool input_is_output = false;
};

void start(script s);

// "r4096 r0 w4096": r<count> for a read, w<count> for a write, "!" after a failed one.
std::string calls();
std::string output();
std::vector<std::string> reports();  // each failure told, e.g. "tailtrim: write error"
std::string texts(sys::stream to);     // what write_text wrote there

}  // namespace scripted
