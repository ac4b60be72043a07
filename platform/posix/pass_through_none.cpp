// POSIX layer where the kernel has no calls that move a file's bytes without the program:
// every block is read and written.
#include "platform/system.hpp"

namespace sys {

void pass_whole_blocks(std::uint16_t) {}

}  // namespace sys
