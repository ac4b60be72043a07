// The filter: copies standard input to standard output in blocks, holding one full block
// back so that only the final, short block is ever trimmed.
#include "tailtrim/tailtrim.hpp"

#include "common/command_line.hpp"
#include "platform/system.hpp"

namespace tailtrim {
namespace {

constexpr char WRITE_ERROR[] = "tailtrim: write error";
constexpr char READ_ERROR[] = "tailtrim: read error";
constexpr char SAME_FILE[] = "tailtrim: input file is output file" TOOLS_LINE_END;
constexpr command_line::texts OWN_WORDS{
    "tailtrim", "TAILTRIM",
    "tailtrim " TOOLS_VERSION TOOLS_LINE_END,
    "Usage: tailtrim < IN > OUT" TOOLS_LINE_END
    "Copy standard input to standard output, trimming the end of the stream." TOOLS_LINE_END
    "Only the final block is trimmed: what follows the last whole 4096-byte block." TOOLS_LINE_END
    "That block loses the 0x1A marks that end it, then one CR LF before them." TOOLS_LINE_END,
    "  1  a read or a write failed, or the input is the output" TOOLS_LINE_END,
    WRITE_ERROR};
constexpr int FAILURE = 1;

std::uint8_t buffer_a[BLOCK_SIZE];
std::uint8_t buffer_b[BLOCK_SIZE];
std::uint8_t* current_buffer;  // buffer A, then whichever the next read fills
std::uint8_t* held_buffer;     // the other one
std::uint8_t held_flag = 0x00;  // 0xFF while held_buffer holds a full block not yet written
bool input_failed = false;

std::uint16_t read_block() {
    const sys::read_result got = sys::read_input(current_buffer, BLOCK_SIZE);
    if (got.failed) input_failed = true;
    return got.count;
}

bool write_out(const std::uint8_t* buffer, std::uint16_t count) {
    return sys::write_output(buffer, count);
}

void swap_buffers() {
    std::uint8_t* const was_current = current_buffer;
    current_buffer = held_buffer;
    held_buffer = was_current;
}

int fail(const char* failure) {
    sys::report_failure(failure);
    return FAILURE;
}

}  // namespace

std::uint16_t trim_tail(const std::uint8_t* block, std::uint16_t count) {
    while (count > 0 && block[count - 1] == EOF_MARK) --count;
    if (count >= 2 && block[count - 2] == CR && block[count - 1] == LF) count -= 2;
    return count;
}

}  // namespace tailtrim

using namespace tailtrim;

extern "C" int program_main() {
    if (const int status = command_line::answer(OWN_WORDS); status >= 0) return status;
    // Reading on would reach what is written, and the input would never end.
    if (sys::input_is_output()) {
        sys::write_text(sys::stream::error, SAME_FILE);
        return FAILURE;
    }
    current_buffer = buffer_a;  // set here, not as initial values: no data section to carry
    held_buffer = buffer_b;
    held_flag = 0x00;
    input_failed = false;
    sys::pass_whole_blocks(BLOCK_SIZE);  // full blocks are never trimmed: they need not be seen
    std::uint16_t n;
    for (;;) {
        n = read_block();
        if (held_flag == 0xFF) {
            if (!write_out(held_buffer, BLOCK_SIZE)) return fail(WRITE_ERROR);
            held_flag = 0x00;
        }
        if (n != BLOCK_SIZE) break;
        swap_buffers();
        held_flag = 0xFF;
    }
    const std::uint16_t m = trim_tail(current_buffer, n);
    if (m != 0 && !write_out(current_buffer, m)) return fail(WRITE_ERROR);
    if (!sys::flush_output()) return fail(WRITE_ERROR);
    // A failed input ends like the end of the input; the failure is told once the output is out.
    if (input_failed) return fail(READ_ERROR);
    return 0;
}
