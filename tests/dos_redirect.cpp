// A DOS caller of the tests' own, for what DOSBox's shell cannot do: it sets up what a
// program is handed, then runs the program and ends with its errorlevel.
//   REDIRECT 2C ERR.TXT TAILTRIM.COM       handle 2 (standard error) into a new file
//   REDIRECT 0W IN.BIN TAILTRIM.COM        handle 0 on a file open for writing only
//   REDIRECT 0R1000 IN.BIN TAILTRIM.COM    handle 0 on a file open for reading, 1000 bytes in
//   REDIRECT Kabc TAILTRIM.COM             "abc" and Enter typed ahead, for the console
//   REDIRECT B 0R AUX TAILTRIM.COM         COM1 at 115200 baud, then AUX on handle 0
//   REDIRECT S2 TAILTRIM.COM < IN.BIN      the program's second LSEEK on handle 0 fails
//   REDIRECT R1 TAILTRIM.COM < IN.BIN      its first READ on handle 0 fails
//   REDIRECT H1 TAILTRIM.COM < IN.BIN      its first READ on handle 0 asks 1000 bytes fewer,
//                                          as where a file ends sooner than its size said
//   REDIRECT N TAILTRIM.COM /?             the command tail handed down with no CR after it
//   REDIRECT L200 TAILTRIM.COM /?          the text at the end of the tail's 127 bytes, blanks
//                                          before it, no CR, and 200 as the tail's length
//   REDIRECT E TAILTRIM.COM < IN.BIN       the program started with ESP's upper half not zero
// Any number of these come before the program, the first word with a dot; what follows the
// program's name is its command tail, so that one call can run another. A failure of its own
// ends it with errorlevel 100 or more.
#include <cstdint>

extern "C" char command_tail[128];

// Which call on handle 0 the INT 21h hook below meets (its function, its nth time), and
// whether it shortens it rather than fails it; set before the program runs.
extern "C" std::uint8_t hook_function, hook_nth, hook_seen, hook_shortens;
extern "C" std::uint16_t hook_chained[2];
extern "C" void dos_hook();

// In front of DOS while the program runs, a file system that the emulator has not: the nth
// LSEEK or READ on handle 0 fails with error 1 (invalid function), as a redirector that
// refuses it does, or the READ goes on with CX 1000 less. The rest goes to DOS.
asm(R"(
        .pushsection .data.hook, "aw"
        .globl  hook_function, hook_nth, hook_seen, hook_shortens, hook_chained
hook_function:     .byte 0
hook_nth:          .byte 0
hook_seen:         .byte 0
hook_shortens:     .byte 0
        .balign 2
hook_chained:      .word 0, 0
        .popsection
        .pushsection .text.hook, "ax"
        .code16
        .globl  dos_hook
dos_hook:
        cmpw    $0, %bx
        jne     2f
        cmpb    %cs:hook_function, %ah
        jne     2f
        incb    %cs:hook_seen
        pushw   %ax
        movb    %cs:hook_seen, %al
        cmpb    %cs:hook_nth, %al
        popw    %ax
        jne     2f
        cmpb    $0, %cs:hook_shortens
        je      1f
        subw    $1000, %cx
        jmp     2f
1:      movw    $1, %ax
        sti
        stc
        lretw   $2
2:      ljmpw   *%cs:hook_chained
        .code16gcc
        .popsection
)");

namespace {

std::uint16_t offset_of(const void* data) { return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data)); }

// 3Ch create (CX = 0, attributes) or 3Dh open (AL = mode), DS:DX = name: the handle in AX.
bool dos_open(std::uint16_t function, const char* name, std::uint16_t& handle) {
    bool failed;
    asm volatile("int $0x21" : "=@ccc"(failed), "=a"(handle) : "a"(function), "c"(0), "d"(offset_of(name)) : "memory");
    return !failed;
}

// 4200h, move a handle's file pointer to CX:DX from the start.
bool dos_seek_to(std::uint16_t handle, std::uint32_t position) {
    bool failed;
    std::uint16_t function = 0x4200, low = static_cast<std::uint16_t>(position);
    asm volatile("int $0x21"
                 : "=@ccc"(failed), "+a"(function), "+d"(low)
                 : "b"(handle), "c"(static_cast<std::uint16_t>(position >> 16)));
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

// 3521h, INT 21h's vector: ES:BX. ES is the program's own segment again after it.
void dos_get_vector(std::uint16_t& offset, std::uint16_t& segment) {
    std::uint16_t function = 0x3521;
    asm volatile("int $0x21\n\tmovw %%es, %1\n\tpushw %%cs\n\tpopw %%es" : "+a"(function), "=r"(segment), "=b"(offset));
}

// 2521h, set INT 21h's vector to DS:DX.
void dos_set_vector(std::uint16_t offset, std::uint16_t segment) {
    std::uint16_t function = 0x2521;
    asm volatile("pushw %%ds\n\tmovw %2, %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(function)
                 : "d"(offset), "r"(segment)
                 : "memory");
}

// ORed into ESP for the program's start (E): DOS sets SP alone and leaves the upper half as
// its caller had it.
std::uint32_t stack_high;

// 4B00h, load and run DS:DX with the parameter block ES:BX; DOS keeps the caller's stack,
// but not its other segment registers, which a .COM has all alike. ESP's upper half is set in
// the one instruction before the call, and cleared in the one after, as this code addresses
// its stack through ESP.
bool dos_execute(const char* program, const void* parameters) {
    bool failed;
    std::uint16_t function = 0x4B00;
    asm volatile("orl %[high], %%esp\n\tint $0x21\n\tmovzwl %%sp, %%esp\n\t"
                 "pushw %%cs\n\tpopw %%ds\n\tpushw %%cs\n\tpopw %%es"
                 : "=@ccc"(failed), "+a"(function)
                 : "b"(offset_of(parameters)), "d"(offset_of(program)), [high] "m"(stack_high)
                 : "cx", "si", "di", "memory");
    return !failed;
}

// 4Dh, the errorlevel of the program that ran.
std::uint8_t dos_child_status() {
    std::uint16_t function = 0x4D00;
    asm volatile("int $0x21" : "+a"(function));
    return static_cast<std::uint8_t>(function);
}

// INT 16h 05h, a key put into the keyboard's buffer as if typed: CL = character.
void type_key(char key) {
    std::uint16_t function = 0x0500;
    asm volatile("int $0x16" : "+a"(function) : "c"(static_cast<std::uint8_t>(key)));
}

// COM1's UART at 115200 baud, 8 data bits, no parity, one stop bit: divisor 1.
void fast_serial() {
    asm volatile("movw $0x3FB, %%dx\n\tmovb $0x83, %%al\n\toutb %%al, %%dx\n\t"
                 "movw $0x3F8, %%dx\n\tmovb $1, %%al\n\toutb %%al, %%dx\n\t"
                 "incw %%dx\n\tmovb $0, %%al\n\toutb %%al, %%dx\n\t"
                 "movw $0x3FB, %%dx\n\tmovb $0x03, %%al\n\toutb %%al, %%dx" ::: "ax", "dx");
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

char tail[128];  // the program's: its length, the text, a CR (or, asked for, none)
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

bool has_dot(const char* word) {
    while (*word != '\0' && *word != '.') ++word;
    return *word == '.';
}

std::uint32_t number(const char* digits) {
    std::uint32_t value = 0;
    while (*digits >= '0' && *digits <= '9') value = value * 10 + static_cast<std::uint32_t>(*digits++ - '0');
    return value;
}

// One setting: a handle put on a file, keys typed ahead, the serial line, the tail's shape,
// the seek or read that fails (or comes short), or the program's ESP.
bool set_up(const char* how, char*& at, bool& hooked, bool& no_cr, std::uint16_t& full) {
    switch (how[0]) {
    case 'K':
        for (const char* key = how + 1; *key != '\0'; ++key) type_key(*key);
        type_key('\r');
        return true;
    case 'S':
    case 'R':
    case 'H':
        hook_function = how[0] == 'S' ? 0x42 : 0x3F;
        hook_shortens = how[0] == 'H';
        hook_nth = static_cast<std::uint8_t>(number(how + 1));
        return hooked = true;
    case 'N': return no_cr = true;
    case 'B': fast_serial(); return true;
    case 'L': full = static_cast<std::uint16_t>(number(how + 1)); return true;
    case 'E': stack_high = 0x10000; return true;
    }
    const char* file = next_word(at);
    const std::uint16_t onto = static_cast<std::uint16_t>(how[0] - '0');
    std::uint16_t handle;
    const bool opened = how[1] == 'C'   ? dos_open(0x3C00, file, handle)
                        : how[1] == 'W' ? dos_open(0x3D01, file, handle)
                                        : dos_open(0x3D00, file, handle) && dos_seek_to(handle, number(how + 2));
    return opened && dos_force_duplicate(handle, onto);
}

}  // namespace

extern "C" int program_main() {
    char* at = command_tail + 1;
    bool hooked = false, no_cr = false;
    std::uint16_t full = 0;
    const char* program;
    while (!has_dot(program = next_word(at)))
        if (*program == '\0' || !set_up(program, at, hooked, no_cr, full)) return 100;
    std::uint8_t length = 0;
    while (at[length] != '\r' && at[length] != '\0') ++length;
    const std::uint8_t start = full != 0 ? static_cast<std::uint8_t>(127 - length) : 0;
    for (std::uint8_t i = 0; i < 127; ++i)
        tail[1 + i] = i < start ? ' ' : i < start + length ? at[i - start] : no_cr ? 'X' : '\r';
    tail[0] = static_cast<char>(full != 0 ? full : length);
    if (!dos_keep_memory(0x1000)) return 101;
    const std::uint16_t here = segment();
    parameters = {0, offset_of(tail), here, 0x5C, here, 0x6C, here};
    if (hooked) {
        dos_get_vector(hook_chained[0], hook_chained[1]);
        dos_set_vector(offset_of(reinterpret_cast<const void*>(&dos_hook)), here);
    }
    const bool ran = dos_execute(program, &parameters);
    if (hooked) dos_set_vector(hook_chained[0], hook_chained[1]);
    if (!ran) return 102;
    return dos_child_status();
}
