// POSIX layer: raw descriptors 0, 1 and 2; no stdio anywhere.
#include "platform/system.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <unistd.h>

namespace sys {
namespace {

int last_error = 0;  // errno of the last failed call, 0 when the failure has no errno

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

}  // namespace

// Pipes, FIFOs and terminals return short reads long before the end, so a block is filled
// until it is full or read() says the input has ended.
read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    std::uint16_t got = 0;
    while (got < count) {
        const ssize_t done = ::read(0, buffer + got, count - got);
        if (done > 0) {
            got = static_cast<std::uint16_t>(got + done);
        } else if (done == 0) {
            break;
        } else if (errno != EINTR) {
            last_error = errno;
            return {got, true};
        }
    }
    return {got, false};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    return write_all(1, buffer, count);
}

bool flush_output() { return true; }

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
