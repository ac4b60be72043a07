# A floor for the DOS measure: standard input to standard output in INT 21h reads and
# writes of TRANSFER bytes, until a read brings nothing; errorlevel 1 on any failure.
        .code16
        .globl  _start
_start:
1:      movb    $0x3F, %ah
        xorw    %bx, %bx
        movw    $TRANSFER, %cx
        movw    $buffer, %dx
        int     $0x21
        jc      3f
        movw    %ax, %cx
        jcxz    2f
        movb    $0x40, %ah
        movw    $1, %bx
        int     $0x21
        jc      3f
        cmpw    %ax, %cx
        je      1b
3:      movw    $0x4C01, %ax
        int     $0x21
2:      movw    $0x4C00, %ax
        int     $0x21
        .balign 16
buffer:
