// POSIX layer: raw descriptors 0, 1 and 2; no stdio anywhere. The program's 4096-byte reads
// and writes are served from larger transfers with the kernel, since the cost of a copy lies
// in the number of system calls.
#include "platform/system.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys {
namespace {

int last_error = 0;  // errno of the last failed call, 0 when the failure has no errno

constexpr std::size_t TRANSFER_SIZE = 128 * 1024;

alignas(4096) std::uint8_t input[TRANSFER_SIZE];  // page-aligned: the kernel copies to and from it faster
std::size_t input_start = 0;  // input[input_start, input_end) is read and not yet delivered
std::size_t input_end = 0;
bool input_ended = false;

alignas(4096) std::uint8_t output[TRANSFER_SIZE];
std::size_t output_used = 0;
bool output_failed = false;
enum { output_unknown, output_file, output_other } output_kind = output_unknown;

bool write_all(int fd, const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t done = ::write(fd, data, count);
        if (done > 0) {
            data += done;
            count -= static_cast<std::size_t>(done);
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            last_error = done < 0 ? errno : EIO;
            return false;
        }
    }
    return true;
}

// Output to a regular file gathers into whole transfers while input is ready: writes of a
// whole, aligned transfer cost the page cache much less. Anything else gets what there is
// at every read, as a pipe's reader is best served.
bool output_gathers() {
    if (output_kind == output_unknown) {
        struct stat output_stat {};
        const bool to_a_file = ::fstat(1, &output_stat) == 0 && S_ISREG(output_stat.st_mode);
        output_kind = to_a_file ? output_file : output_other;
    }
    return output_kind == output_file;
}

// Whether a read would return at once.
bool input_ready() {
    pollfd input_fd{0, POLLIN, 0};
    return ::poll(&input_fd, 1, 0) == 1;
}

}  // namespace

// Pipes, FIFOs and terminals return short reads long before the end, so a block is filled
// until it is full or read() says the input has ended.
read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    std::uint16_t got = 0;
    while (got < count) {
        if (input_start == input_end) {
            // Once output has failed no more is read: the next write or flush tells the failure.
            if (input_ended || output_failed) break;
            // Never sit on output while waiting for input, or a pipeline stalls.
            if (output_used > 0 && !(output_gathers() && input_ready()) && !flush_output()) break;
            ssize_t done;
            do done = ::read(0, input, TRANSFER_SIZE);
            while (done < 0 && errno == EINTR);
            if (done <= 0) {
                input_ended = true;
                if (done == 0) break;
                last_error = errno;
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

bool local_date(date& today) {
    errno = 0;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
        last_error = errno;
        return false;
    }
    today.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    today.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    today.day = static_cast<std::uint8_t>(local.tm_mday);
    return true;
}

void report_failure(const char* failure) {
    const char* const why = last_error != 0 ? std::strerror(last_error) : "no local date from the C library";
    char line[256];
    std::size_t length = 0;
    for (const char* part : {failure, ": ", why}) {
        for (; *part != '\0' && length < sizeof line - 1; ++part) line[length++] = *part;
    }
    line[length++] = '\n';
    write_all(2, reinterpret_cast<const std::uint8_t*>(line), length);
}

}  // namespace sys

int main() { return program_main(); }
