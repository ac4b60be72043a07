# Start-up of a .COM program: DOS enters at offset 0x100 with CS = DS = ES = SS.
        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld                             # the compiler's string code counts upwards
        movzwl  %sp, %esp               # the upper half of ESP is not promised to be zero
        movw    $__bss_start, %di       # DOS does not clear memory past the file's image
        movw    $__bss_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb
        calll   program_main            # code from -m16 calls and returns with 32-bit addresses
        movb    $0x4C, %ah              # terminate, AL = program_main's status
        int     $0x21

        .section .note.GNU-stack, "", @progbits
