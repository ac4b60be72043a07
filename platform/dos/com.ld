/* A .COM image: one flat segment, loaded at offset 0x100 behind the PSP. The link yields
   an ELF file (so that unused sections can be dropped); objcopy makes the flat image. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
/* The program segment prefix before the image: the command tail, its length first. */
command_tail = 0x80;
SECTIONS
{
    . = 0x100;
    .text : { KEEP(*(.text.start)) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __bss_start = .;
    .bss : { *(.bss .bss.*) *(COMMON) }
    __bss_end = .;
    image_end = .;  /* free memory from here to the stack, for the layer's transfers */
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
