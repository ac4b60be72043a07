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

// 4400h, get device information: DX bit 7 set for a device, clear for a file.
bool dos_is_device(std::uint16_t handle) {
    std::uint16_t function = 0x4400, info;
    bool failed;
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(function), "=d"(info) : "b"(handle));
    return failed || (info & 0x80) != 0;
}

// 42h, move a handle's file pointer by `offset` from `origin` (AL: 0 start, 1 here, 2 end);
// returns the new position, DX:AX.
[[gnu::noinline]] std::uint32_t dos_seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t offset) {
    std::uint16_t low = static_cast<std::uint16_t>(0x4200 | origin), high;
    asm volatile("int $0x21"
                 : "+a"(low), "=d"(high)
                 : "b"(handle), "c"(static_cast<std::uint16_t>(offset >> 16)), "d"(static_cast<std::uint16_t>(offset)));
    return std::uint32_t{high} << 16 | low;
}

// The bytes of the input left to read: of a file, what lies between its position and its
// end at the start; of a device, no bound.
std::uint32_t input_left = 0xFFFFFFFF;

// Fewer bytes written than asked, with carry clear, means the disk is full.
bool write_whole(std::uint16_t handle, const void* buffer, std::uint16_t count) {
    std::uint16_t done;
    return dos_write(handle, buffer, count, done) && done == count;
}

}  // namespace

namespace sys {

read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    if (count > input_left) count = static_cast<std::uint16_t>(input_left);
    std::uint16_t done;
    if (!dos_read(0, buffer, count, done)) return {0, true};
    input_left -= done;
    return {done, false};
}

// DOS has no call that tells whether two handles are one file, and runs one program at a
// time: only the program itself can lengthen its input (`TAILTRIM < F >> F`). So a file input
// is read no further than its end as it is now, and what is written is never read again.
bool input_is_output() {
    if (!dos_is_device(0)) {
        const std::uint32_t at = dos_seek(0, 1, 0);
        input_left = dos_seek(0, 2, 0) - at;
        dos_seek(0, 0, at);
    }
    return false;
}

// The command tail in the program segment prefix: its length, then what follows the
// program's name (redirections taken out), ended by a CR. It is given as one argument, blanks
// around it dropped: "--help" alone is asked for, and "--help x" is no argument taken.
extern "C" char command_tail[128];

arguments command_line() {
    char* first = nullptr;
    char* end = command_tail + 1;
    for (char* at = end; *at != '\r'; ++at) {
        if (*at == ' ' || *at == '\t') continue;
        if (first == nullptr) first = at;
        end = at + 1;
    }
    *end = '\0';
    return {static_cast<std::uint16_t>(first != nullptr), first, switches::slash_only};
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

bool write_text(stream to, const char* text) {
    std::uint16_t length = 0;
    while (text[length] != '\0') ++length;
    return write_whole(to == stream::output ? STDOUT : STDERR, text, length);
}

// DOS has an error code but no text for it, so the line names what failed.
void report_failure(const char* failure) {
    write_text(stream::error, failure);
    write_whole(STDERR, "\r\n", 2);
}

}  // namespace sys
