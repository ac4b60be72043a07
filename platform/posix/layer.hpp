#pragma once
// What the POSIX layer's files share: the last failure's errno, and the calls that wait
// rather than fail where a descriptor is non-blocking.
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace sys::posix {

extern int last_error;  // errno of the last failed call, 0 when the failure has no errno

// The 4096-byte blocks are served from transfers of this size with the kernel.
inline constexpr std::size_t TRANSFER_SIZE = std::size_t{128} * 1024;

// Whether standard output is a regular file, or a pipe or FIFO; asked of the system once.
bool output_is_a_file();
bool output_is_a_pipe();

// Whether a call failed only because a non-blocking descriptor was not ready.
bool not_ready(int error);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT); false, with last_error, if poll fails.
bool wait_until_ready(int fd, short events);

// read(2) that goes on over EINTR and waits out EAGAIN; -1, with last_error, if it fails.
ssize_t read_some(int fd, void* into, std::size_t count);

// Writes all of `count` bytes, over short writes, EINTR and EAGAIN; false, with last_error.
bool write_all(int fd, const std::uint8_t* data, std::size_t count);

// Fills the layer's empty input transfer with exactly `count` bytes (at most TRANSFER_SIZE)
// read from `fd`, for the next reads to deliver first; a failure is kept for the next read.
void preload_input(int fd, std::size_t count);

// Puts `count` bytes back before what is left of the input, for the next reads to deliver
// again: a read that came back short took the final block. Only once the input is drained.
void give_back_input(const std::uint8_t* data, std::size_t count);

}  // namespace sys::posix
