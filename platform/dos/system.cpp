// DOS layer: one INT 21h wrapper per system service, and the system interface over them.
// DOS files and pipes deliver whole blocks, so one read call serves one block.
#include "platform/system.hpp"

namespace {

constexpr std::uint16_t STDOUT = 1;
constexpr std::uint16_t STDERR = 2;

std::uint16_t offset_of(const void* data) {
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data));
}

// The handle services share one convention: AX = function, BX = handle, CX = count,
// DS:DX = buffer; false with carry set, else `done` (AX) is the count moved.
bool dos_handle_call(std::uint16_t function, std::uint16_t handle, const void* buffer, std::uint16_t count,
                     std::uint16_t& done) {
    bool failed;
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "=a"(done)
                 : "a"(function), "b"(handle), "c"(count), "d"(offset_of(buffer))
                 : "memory");
    return !failed;
}

// 3Fh, read from a handle.
bool dos_read(std::uint16_t handle, void* buffer, std::uint16_t count, std::uint16_t& done) {
    return dos_handle_call(0x3F00, handle, buffer, count, done);
}

// 40h, write to a handle.
bool dos_write(std::uint16_t handle, const void* buffer, std::uint16_t count, std::uint16_t& done) {
    return dos_handle_call(0x4000, handle, buffer, count, done);
}

// 2Ah, get the system date: CX = year, DH = month, DL = day, AL = day of the week.
void dos_get_date(std::uint16_t& year, std::uint16_t& month_day) {
    std::uint16_t function = 0x2A00;
    asm volatile("int $0x21" : "+a"(function), "=c"(year), "=d"(month_day));
}

// Fewer bytes written than asked, with carry clear, means the disk is full.
bool write_whole(std::uint16_t handle, const void* buffer, std::uint16_t count) {
    std::uint16_t done;
    return dos_write(handle, buffer, count, done) && done == count;
}

}  // namespace

namespace sys {

read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    std::uint16_t done;
    if (!dos_read(0, buffer, count, done)) return {0, true};
    return {done, false};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    return write_whole(STDOUT, buffer, count);
}

bool flush_output() { return true; }

// Nothing passes by: every block is read and written.
void pass_whole_blocks(std::uint16_t) {}

bool local_date(date& today) {
    std::uint16_t month_day;
    dos_get_date(today.year, month_day);
    today.month = static_cast<std::uint8_t>(month_day >> 8);
    today.day = static_cast<std::uint8_t>(month_day);
    return true;
}

// DOS gives an error code but no text for it, so the line names what failed.
void report_failure(const char* failure) {
    std::uint16_t length = 0;
    while (failure[length] != '\0') ++length;
    write_whole(STDERR, failure, length);
    write_whole(STDERR, "\r\n", 2);
}

}  // namespace sys
