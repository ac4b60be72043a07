// The date stamp: today's local date as six digits, YYMMDD, with no line end.
#include "datestamp/datestamp.hpp"

#include "common/command_line.hpp"
#include "platform/system.hpp"

namespace datestamp {
namespace {

constexpr char DATE_ERROR[] = "datestamp: date error";
constexpr char WRITE_ERROR[] = "datestamp: write error";
constexpr int FAILURE = 1;
constexpr std::uint16_t STAMP_LENGTH = 6;
// The second name has eight letters, the most a DOS file name holds before its extension.
constexpr command_line::texts OWN_WORDS{
    "datestamp", "DATESTAM",
    "datestamp " TOOLS_VERSION TOOLS_LINE_END,
    "Usage: datestamp > OUT" TOOLS_LINE_END
    "Write today's local date to standard output as six digits, YYMMDD." TOOLS_LINE_END
    "Two digits each: the year's last two, the month and the day." TOOLS_LINE_END
    "No line end follows, and no input is read." TOOLS_LINE_END,
    "  1  the write failed, or the system gave no date" TOOLS_LINE_END,
    WRITE_ERROR};

bool get_date(sys::date& today) { return sys::local_date(today); }

}  // namespace

char stamp_text[7];

// 7 gives "07" and 26 gives "26". From 100 up, the tens would run past '9' into other characters.
char* put_two_digits(std::uint8_t value, char* position) {
    const std::uint8_t tens = static_cast<std::uint8_t>(value / 10);
    const std::uint8_t units = static_cast<std::uint8_t>(value - 10 * tens);
    position[0] = static_cast<char>('0' + tens);
    position[1] = static_cast<char>('0' + units);
    return position + 2;
}

void format_stamp(std::uint16_t year, std::uint8_t month, std::uint8_t day) {
    // The array's order is the stamp's order. The remainder is taken before the cast, since a full
    // year does not fit in eight bits: 2026 becomes 26.
    const std::uint8_t fields[] = {static_cast<std::uint8_t>(year % 100), month, day};
    char* position = stamp_text;
    // Each call returns where the next field starts, so three fields leave `position` at index 6,
    // the array's last byte.
    for (const std::uint8_t field : fields) position = put_two_digits(field, position);
    *position = '\0';
}

}  // namespace datestamp

using namespace datestamp;

extern "C" int program_main() {
    // Help and version return 0, so only a negative status lets the work go on.
    if (const int status = command_line::answer(OWN_WORDS); status >= 0) return status;
    sys::date today{};
    if (!get_date(today)) {
        sys::report_failure(DATE_ERROR);
        return FAILURE;
    }
    format_stamp(today.year, today.month, today.day);
    // On POSIX the write only fills a buffer, so a full disk or closed pipe may show first at the
    // flush.
    if (!sys::write_output(reinterpret_cast<const std::uint8_t*>(stamp_text), STAMP_LENGTH) ||
        !sys::flush_output()) {
        sys::report_failure(WRITE_ERROR);
        return FAILURE;
    }
    return 0;
}
