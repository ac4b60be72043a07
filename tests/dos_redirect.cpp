// A DOS caller of the tests' own, for what DOSBox's shell cannot do: it puts a file on a
// chosen handle, then runs a program with it there, and ends with the program's errorlevel.
//   REDIRECT 2C ERR.TXT TAILTRIM.COM    handle 2 (standard error) into a new file
//   REDIRECT 0W IN.BIN TAILTRIM.COM     handle 0 on a file open for writing only
// What follows the program's name is its command tail, so that one call can run another.
// A failure of its own ends it with errorlevel 100 or more.
#include <cstdint>

extern "C" char command_tail[128];

namespace {

std::uint16_t offset_of(const void* data) { return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data)); }

// 3Ch create (CX = 0, attributes) or 3Dh open (AL = mode), DS:DX = name: the handle in AX.
bool dos_open(std::uint16_t function, const char* name, std::uint16_t& handle) {
    bool failed;
    asm volatile("int $0x21" : "=@ccc"(failed), "=a"(handle) : "a"(function), "c"(0), "d"(offset_of(name)) : "memory");
    return !failed;
}

// 46h, make handle CX a copy of handle BX.
bool dos_force_duplicate(std::uint16_t handle, std::uint16_t onto) {
    bool failed;
    std::uint16_t function = 0x4600;
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(function) : "b"(handle), "c"(onto));
    return !failed;
}

// 4Ah, keep BX paragraphs of the program's own block (ES = its segment), to make room for
// the program it runs.
bool dos_keep_memory(std::uint16_t paragraphs) {
    bool failed;
    std::uint16_t function = 0x4A00;
    asm volatile("int $0x21" : "=@ccc"(failed), "+a"(function), "+b"(paragraphs));
    return !failed;
}

// 4B00h, load and run DS:DX with the parameter block ES:BX; DOS keeps the caller's stack,
// but not its other segment registers, which a .COM has all alike.
bool dos_execute(const char* program, const void* parameters) {
    bool failed;
    std::uint16_t function = 0x4B00;
    asm volatile("int $0x21\n\tpushw %%cs\n\tpopw %%ds\n\tpushw %%cs\n\tpopw %%es"
                 : "=@ccc"(failed), "+a"(function)
                 : "b"(offset_of(parameters)), "d"(offset_of(program))
                 : "cx", "si", "di", "memory");
    return !failed;
}

// 4Dh, the errorlevel of the program that ran.
std::uint8_t dos_child_status() {
    std::uint16_t function = 0x4D00;
    asm volatile("int $0x21" : "+a"(function));
    return static_cast<std::uint8_t>(function);
}

std::uint16_t segment() {
    std::uint16_t value;
    asm("mov %%cs, %0" : "=r"(value));
    return value;
}

struct [[gnu::packed]] parameter_block {
    std::uint16_t environment;  // 0: a copy of the caller's
    std::uint16_t tail_offset, tail_segment;
    std::uint16_t fcb1_offset, fcb1_segment;
    std::uint16_t fcb2_offset, fcb2_segment;
};

char tail[128];  // the program's: its length, the text, a CR
parameter_block parameters;

// The next word of the command tail, zero-ended in place.
char* next_word(char*& at) {
    while (*at == ' ') ++at;
    char* const word = at;
    while (*at != ' ' && *at != '\r') ++at;
    if (*at == ' ') *at++ = '\0';
    else *at = '\0';
    return word;
}

}  // namespace

extern "C" int program_main() {
    char* at = command_tail + 1;
    const char* how = next_word(at);
    const char* file = next_word(at);
    const char* program = next_word(at);
    std::uint8_t length = 0;
    for (; at[length] != '\r' && at[length] != '\0'; ++length) tail[1 + length] = at[length];
    tail[0] = static_cast<char>(length);
    tail[1 + length] = '\r';
    const std::uint16_t onto = static_cast<std::uint16_t>(how[0] - '0');
    std::uint16_t handle;
    const bool opened = how[1] == 'C' ? dos_open(0x3C00, file, handle) : dos_open(0x3D01, file, handle);
    if (!opened || !dos_force_duplicate(handle, onto)) return 100;
    if (!dos_keep_memory(0x1000)) return 101;
    const std::uint16_t here = segment();
    parameters = {0, offset_of(tail), here, 0x5C, here, 0x6C, here};
    if (!dos_execute(program, &parameters)) return 102;
    return dos_child_status();
}
