// POSIX layer, the date, the command line, the texts and the failure lines; and the start-up.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/posix/layer.hpp"
#include "platform/system.hpp"

// A 32-bit time_t runs out in January 2038, and the date with it.
static_assert(sizeof(std::time_t) >= 8, "build with a 64-bit time_t (-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)");

namespace sys {

using posix::last_error;

namespace {

int argument_count = 0;
char** argument_values = nullptr;

}  // namespace

bool local_date(date& today) {
    // A time of -1 is an instant like any other, the last second of 1969: a failure is told by
    // the calls' own status, never by the value.
    std::timespec now{};
    std::tm local{};
    errno = 0;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || localtime_r(&now.tv_sec, &local) == nullptr) {
        last_error = errno;
        return false;
    }
    // Only the last two digits are written, and a year may be past what 16 bits hold: 2000
    // and those digits, which the C library's %y gives too (of year -5 as of year 5).
    auto digits = static_cast<int>((local.tm_year + 1900LL) % 100);
    if (digits < 0) digits = -digits;
    today.year = static_cast<std::uint16_t>(2000 + digits);
    today.month = static_cast<std::uint8_t>(local.tm_mon + 1);
    today.day = static_cast<std::uint8_t>(local.tm_mday);
    return true;
}

arguments command_line() {
    return {argument_count > 1 ? argument_values[1] : nullptr, argument_count > 2 ? argument_values[2] : nullptr,
            switches::dashes};
}

bool write_text(stream to, const char* text) {
    return posix::write_all(to == stream::output ? 1 : 2, reinterpret_cast<const std::uint8_t*>(text),
                            std::strlen(text));
}

void report_failure(const char* failure) {
    const char* const why = last_error != 0 ? std::strerror(last_error) : "no local date from the C library";
    char line[256];
    std::size_t length = 0;
    for (const char* part : {failure, ": ", why}) {
        for (; *part != '\0' && length < sizeof line - 1; ++part) line[length++] = *part;
    }
    line[length++] = '\n';
    posix::write_all(2, reinterpret_cast<const std::uint8_t*>(line), length);
}

}  // namespace sys

int main(int argc, char** argv) {
    sys::argument_count = argc;
    sys::argument_values = argv;
    return program_main();
}
