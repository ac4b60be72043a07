// Win32 layer, the date: datestamp's alone, so that tailtrim imports nothing for it.
#include "platform/system.hpp"

#include <windows.h>

namespace sys {

bool local_date(date& today) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    today.year = now.wYear;
    today.month = static_cast<std::uint8_t>(now.wMonth);
    today.day = static_cast<std::uint8_t>(now.wDay);
    return true;
}

}  // namespace sys
