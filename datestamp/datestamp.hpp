#pragma once
#include <cstdint>

namespace datestamp {

// "YYMMDD" and a zero byte; only the six digits are ever written.
extern char stamp_text[7];

// Writes `value` (0 to 99) as two digits at `position`; returns the position two further on.
char* put_two_digits(std::uint8_t value, char* position);

// Fills stamp_text with the year's last two digits, the month and the day.
void format_stamp(std::uint16_t year, std::uint8_t month, std::uint8_t day);

}  // namespace datestamp
