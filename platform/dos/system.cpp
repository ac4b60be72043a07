// DOS layer: one INT 21h wrapper per system service, and the system interface over them.
// DOS files and pipes deliver whole blocks, so one read call serves one block; from a file,
// all but the last blocks pass in transfers as large as the segment holds.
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

// 42h, move a handle's file pointer by `position` from `origin` (AL: 0 start, 1 here, 2 end);
// `position` becomes the new one. It goes in as CX:DX and comes back as DX:AX, moved through
// the stack, which leaves the carry as DOS set it. False with carry set: AX is an error code.
bool dos_seek(std::uint16_t handle, std::uint8_t origin, std::uint32_t& position) {
    std::uint16_t function = static_cast<std::uint16_t>(0x4200 | origin);
    bool failed;
    asm volatile("pushl %%edx\n\tpopw %%dx\n\tpopw %%cx\n\tint $0x21\n\tpushw %%dx\n\tpushw %%ax\n\tpopl %%edx"
                 : "=@ccc"(failed), "+a"(function), "+d"(position)
                 : "b"(handle)
                 : "cx");
    return !failed;
}

// A file input is read no further than its end at the start: `input_left` is what lies
// between its position and that end. A device has no bound.
bool input_bounded = false;
std::uint32_t input_left;
// A file whose position or end DOS would not give: where reading would stop is unknown.
bool input_unplaced = false;
// A write of the pass failed: no later write may go on as if those bytes were out.
bool output_failed = false;

// What lies between the image's end and the stack, which a .COM is free to use: DOS gives
// it the whole segment, or all the memory there is, with SP at its top.
extern "C" std::uint8_t image_end[];
// Below the pass's own frame, for what INT 21h and DOS push on the program's stack.
constexpr std::uint16_t STACK_ROOM = 512;

// Fewer bytes written than asked, with carry clear, means the disk is full.
[[gnu::noinline]] bool write_whole(std::uint16_t handle, const void* buffer, std::uint16_t count) {
    std::uint16_t done;
    return dos_write(handle, buffer, count, done) && done == count;
}

}  // namespace

namespace sys {

read_result read_input(std::uint8_t* buffer, std::uint16_t count) {
    if (input_bounded && count > input_left) count = static_cast<std::uint16_t>(input_left);
    std::uint16_t done;
    if (input_unplaced || !dos_read(0, buffer, count, done)) return {0, true};
    input_left -= done;
    return {done, false};
}

// DOS has no call that tells whether two handles are one file, and runs one program at a
// time: only the program itself can lengthen its input (`TAILTRIM < F >> F`). So a file input
// is read no further than its end as it is now, and what is written is never read again.
// Where a seek fails, that end is unknown: reading on unbounded could meet the program's own
// output, and the pointer may be left at the end, so the input fails as a read would.
bool input_is_output() {
    if (!dos_is_device(0)) {
        std::uint32_t at = 0, end = 0;
        input_bounded = true;
        if (dos_seek(0, 1, at) && dos_seek(0, 2, end) && dos_seek(0, 0, at)) input_left = end - at;
        else input_unplaced = true;
    }
    return false;
}

// The command tail in the program segment prefix: its length (at most 127), then what
// follows the program's name (redirections taken out). The shell puts a CR after it; other
// callers need not, so it is read by its length. Its words are the arguments, the blanks
// between them turned into zeros: "/?" alone is asked for, and in "/? X" the slip is "X".
// Each byte moves one place down, over the length, so that the zero after the last word
// stays inside the tail's 128 bytes; no byte before the tail is read.
extern "C" char command_tail[128];

arguments command_line() {
    std::uint8_t length = static_cast<std::uint8_t>(command_tail[0]);
    if (length > 127) length = 127;
    char* word[2] = {nullptr, nullptr};
    char* at = command_tail;
    for (bool between = true; length-- != 0; ++at) {
        *at = at[1];
        const bool blank = *at == ' ' || *at == '\t';
        if (blank) {
            *at = '\0';
        } else if (between) {
            if (word[0] == nullptr) word[0] = at;
            else if (word[1] == nullptr) word[1] = at;
        }
        between = blank;
    }
    *at = '\0';
    return {word[0], word[1], switches::slash_only};
}

bool write_output(const std::uint8_t* buffer, std::uint16_t count) {
    return !output_failed && write_whole(STDOUT, buffer, count);
}

bool flush_output() { return !output_failed; }

// Under DOS (DOSBox alike) each call costs the same, whatever it moves: a file's blocks go
// through the free memory above the image, as many a call as it holds. A device is read a
// block at a time, as the filter asks: a typed line comes out when it is typed. The input's
// bound holds here too, and its last whole block and the part after it are the filter's.
void pass_whole_blocks(std::uint16_t block_size) {
    std::uint8_t here;  // the stack's depth
    std::uint16_t room = static_cast<std::uint16_t>(offset_of(&here) - STACK_ROOM - offset_of(image_end));
    room &= static_cast<std::uint16_t>(-block_size);
    if (room == 0) return;  // DOS gave the program too little memory: the filter reads it all
    std::uint16_t done, part;
    do {
        // A device's input_left stays 0, as an unplaced file's: they are read as the filter asks.
        if (input_left < 2u * block_size) return;
        const std::uint32_t passable = (input_left - block_size) & -std::uint32_t{block_size};
        if (passable < room) room = static_cast<std::uint16_t>(passable);
        // A failed read is met again by the filter's.
        if (!dos_read(0, image_end, room, done)) return;
        part = done & static_cast<std::uint16_t>(block_size - 1);
        input_left -= done - part;
        if (!write_whole(STDOUT, image_end, static_cast<std::uint16_t>(done - part))) {
            output_failed = true;
            return;
        }
    } while (done == room);
    // The file ended early: the part block after its last whole one goes back, for the
    // filter to read and trim.
    std::uint32_t back = -static_cast<std::uint32_t>(part);
    input_unplaced = !dos_seek(0, 1, back);
}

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
