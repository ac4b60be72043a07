// POSIX layer, moving bytes: raw descriptors 0 and 1, no stdio. The program's 4096-byte
// reads and writes are served from larger transfers with the kernel, since the cost of a
// copy lies in the number of system calls.
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/layer.hpp"
#include "platform/system.hpp"

namespace sys::posix {

int last_error = 0;

namespace {

alignas(4096) std::uint8_t input[TRANSFER_SIZE];  // page-aligned: the kernel copies to and from it faster
std::size_t input_start = 0;  // input[input_start, input_end) is read and not yet delivered
std::size_t input_end = 0;
bool input_ended = false;
bool input_failed = false;  // kept, so that every later read tells it

alignas(4096) std::uint8_t output[TRANSFER_SIZE];
std::size_t output_used = 0;
bool output_failed = false;
enum { output_unknown, output_file, output_pipe, output_other } output_kind = output_unknown;

// Whether a read would return at once. Not knowing is as good as no: output is then written.
bool input_ready() {
    pollfd input_fd{0, POLLIN, 0};
    return ::poll(&input_fd, 1, 0) == 1;
}

}  // namespace

// Standard output's status, where it is a regular file; its kind is asked of the system once.
const struct stat* output_file_status() {
    static struct stat output_stat;
    if (output_kind == output_unknown) {
        const bool known = ::fstat(1, &output_stat) == 0;
        output_kind = known && S_ISREG(output_stat.st_mode)    ? output_file
                      : known && S_ISFIFO(output_stat.st_mode) ? output_pipe
                                                               : output_other;
    }
    return output_kind == output_file ? &output_stat : nullptr;
}

bool output_is_a_file() { return output_file_status() != nullptr; }

bool output_is_a_pipe() {
    output_file_status();
    return output_kind == output_pipe;
}

bool not_ready(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool wait_until_ready(int fd, short events) {
    pollfd ready{fd, events, 0};
    // Any outcome, an error or a hang-up included, is for the retried call to tell.
    while (::poll(&ready, 1, -1) < 0) {
        if (errno != EINTR && errno != EAGAIN) {
            last_error = errno;
            return false;
        }
    }
    return true;
}

ssize_t read_some(int fd, void* into, std::size_t count) {
    for (;;) {
        const ssize_t done = ::read(fd, into, count);
        if (done >= 0) return done;
        if (errno == EINTR) continue;
        if (!not_ready(errno)) {
            last_error = errno;
            return -1;
        }
        if (!wait_until_ready(fd, POLLIN)) return -1;
    }
}

bool write_all(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd, data, count);
        if (done > 0) {
            data += done;
            count -= static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else if (done < 0 && not_ready(errno)) {
            if (!wait_until_ready(fd, POLLOUT)) return false;
        } else {
            last_error = done < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

void preload_input(int fd, std::size_t count) {
    while (input_end < count) {
        const ssize_t done = read_some(fd, input + input_end, count - input_end);
        if (done <= 0) {
            if (done == 0) last_error = EIO;  // the bytes were there: losing them is a failure
            input_failed = true;
            return;
        }
        input_end += static_cast<std::size_t>(done);
    }
}

void give_back_input(const std::uint8_t* data, std::size_t count) {
    std::memcpy(input, data, count);
    input_start = 0;
    input_end = count;
}

}  // namespace sys::posix

namespace sys {

using namespace posix;

// As cat judges it: the same file (a hard link's too), read from before its end. Appending
// to it would lengthen the input with every write; reading ahead of an output that
// overwrites it would read what was written.
bool input_is_output() {
    const struct stat* const output = output_file_status();
    struct stat input {};
    if (output == nullptr || ::fstat(0, &input) != 0) return false;
    return input.st_dev == output->st_dev && input.st_ino == output->st_ino && ::lseek(0, 0, SEEK_CUR) < input.st_size;
}

// Pipes, FIFOs and terminals return short reads long before the end, so a block is filled
// until it is full or read() says the input has ended.
read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    std::uint16_t got = 0;
    while (got < count) {
        if (input_start == input_end) {
            if (input_failed) return {got, true};
            // Once output has failed no more is read: the next write or flush tells the failure.
            if (input_ended || output_failed) break;
            // Never sit on output while waiting for input, or a pipeline stalls. Output to a
            // regular file gathers into whole transfers while input is ready: writes of a whole,
            // aligned transfer cost the page cache much less. Anything else gets what there is
            // at every read, as a pipe's reader is best served.
            if (output_used > 0 && !(output_is_a_file() && input_ready()) && !flush_output()) break;
            const ssize_t done = read_some(0, input, TRANSFER_SIZE);
            if (done <= 0) {
                input_ended = true;
                if (done == 0) break;
                input_failed = true;
                return {got, true};
            }
            input_start = 0;
            input_end = static_cast<std::size_t>(done);
        }
        const std::size_t wanted = count - got;
        const std::size_t take = input_end - input_start < wanted ? input_end - input_start : wanted;
        std::memcpy(buffer + got, input + input_start, take);
        input_start += take;
        got = static_cast<std::uint16_t>(got + take);
    }
    return {got, false};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    if (output_used + count > TRANSFER_SIZE && !flush_output()) return false;
    if (output_failed) return false;
    std::memcpy(output + output_used, buffer, count);
    output_used += count;
    return true;
}

bool flush_output() {
    if (output_failed) return false;
    if (output_used > 0 && !write_all(1, output, output_used)) {
        output_failed = true;
        return false;
    }
    output_used = 0;
    return true;
}

}  // namespace sys
