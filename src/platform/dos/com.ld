/* VORLASET.COM: one flat image loaded by DOS at offset 100h of a segment
   whose first 256 bytes are the PSP. Code, constants and data follow each
   other; the BSS and the stack take the memory after the image, and all of
   it must lie in the one 64 KiB segment. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 4096;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.text.vorla_start))
    *(.text .text.*)
  }
  .rodata : {
    *(.rodata .rodata.*)
    *(.data.rel.ro .data.rel.ro.*)
  }
  .data : {
    *(.data .data.*)
  }
  /* Nothing may need running before main: the platform object is built
     at compile time. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "a static object needs a constructor run at start-up")
  /* A static image needs no tables for relocating or for calls through
     other modules; the linker makes them anyway, and they must stay empty. */
  .got : { *(.got .got.plt .igot.plt .iplt) }
  .rel.dyn : { *(.rel.*) }
  ASSERT(SIZEOF(.got) == 0 && SIZEOF(.rel.dyn) == 0, "the image needs relocation")
  __image_end = .;

  .bss (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  .stack (NOLOAD) : {
    . = ALIGN(16);
    . += STACK_SIZE;
    __stack_top = .;
  }
  __image_paragraphs = (__stack_top + 15) / 16;

  /* A .COM file may be at most 64 KiB less the PSP and a word of stack. */
  ASSERT(__image_end - 0x100 <= 0xFE00, "VORLASET.COM is too big for a .COM file")
  ASSERT(__stack_top <= 0xFFF0, "image, BSS and stack do not fit in one 64 KiB segment")

  /DISCARD/ : {
    *(.comment)
    *(.note .note.*)
    *(.eh_frame .eh_frame_hdr)
    *(.debug*)
    *(.gnu.*)
  }
}
