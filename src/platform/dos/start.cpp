// Start-up and the few routines that must be written in assembly.
//
// DOS loads a .COM file at offset 100h of a segment it gives the whole of
// one memory block to, with CS = DS = ES = SS pointing at the PSP. The
// start-up checks for a 386, checks that the image, its zeroed data and its stack fit in that
// block, moves the stack to the top of the image, gives the memory beyond
// back to DOS (so that the command processor can be run later), zeroes the
// BSS and calls main(0, nullptr): DOS gives no argument vector, and the
// command tail stays in the PSP for the platform to read. main's return
// value becomes the exit code, once vorla_before_exit has run.
//
// The compiler emits 32-bit instructions with size prefixes (.code16gcc), so
// the stack is kept in 32-bit slots: calls push 4-byte return addresses and
// ESP must have its upper half clear.
//
// The symbols __bss_start, __bss_end, __stack_top and __image_paragraphs
// come from the linker script com.ld.

asm(R"(
        .pushsection .text.vorla_start, "ax", @progbits
        .globl  _start
_start:
        cld
        # The compiled code needs a 386. Up to the test, only 8086
        # instructions: an 8086 keeps FLAGS bits 12-15 set, a 286 in real
        # mode keeps bits 12-14 clear.
        pushfw                          # kept to be put back after the test
        pushfw
        popw    %ax
        movw    %ax, %cx
        andw    $0x0fff, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xf000, %ax
        cmpw    $0xf000, %ax
        je      .Lno_386
        orw     $0x7000, %cx
        pushw   %cx
        popfw
        pushfw
        popw    %ax
        testw   $0x7000, %ax
        jz      .Lno_386
        popfw

        movw    %ds:2, %ax              # PSP:02h, the first paragraph past our block
        movw    %cs, %bx
        subw    %bx, %ax
        cmpw    $__image_paragraphs, %ax
        jb      .Lno_memory
        movl    $__stack_top, %esp
        movw    $__image_paragraphs, %bx
        movb    $0x4a, %ah              # resize memory block, ES = PSP
        int     $0x21
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorl    %eax, %eax
        rep stosb
        pushl   $0                      # argv = nullptr, then argc = 0, each in
        pushl   $0                      # a 32-bit slot as the compiled code reads them
        calll   main
        pushl   %eax
        calll   vorla_before_exit
        popl    %eax
        movb    $0x4c, %ah              # terminate with AL = main's result
        int     $0x21

# A refusal before main: one error line on standard error, as every error
# of the program, and errorlevel 1. Only 8086 instructions from here.
.Lno_386:
        movw    $.Lno_386_text, %dx
        movw    $.Lno_386_end - .Lno_386_text, %cx
        jmp     .Lrefuse
.Lno_memory:
        movw    $.Lno_memory_text, %dx
        movw    $.Lno_memory_end - .Lno_memory_text, %cx
.Lrefuse:
        movw    $2, %bx                 # standard error
        movb    $0x40, %ah
        int     $0x21
        movw    $0x4c01, %ax
        int     $0x21
.Lno_386_text:
        .ascii  "VORLASET: VORLASET.COM: needs a 386 or later\r\n"
.Lno_386_end:
.Lno_memory_text:
        .ascii  "VORLASET: VORLASET.COM: not enough memory\r\n"
.Lno_memory_end:

        .text
# std::uint16_t vorla_dos_exec(const char* program, const void* parameter_block)
# DOS 2 keeps nothing but CS:IP across EXEC, so the stack and the segment
# registers are saved in the code segment and set again from there.
        .globl  vorla_dos_exec
vorla_dos_exec:
        pushal
        movl    36(%esp), %edx
        movl    40(%esp), %ebx
        movl    %esp, %cs:.Lexec_esp
        movw    $0x4b00, %ax
        int     $0x21
        movw    %cs, %cx                # MOV and POP leave the carry as EXEC set it
        movw    %cx, %ss
        movl    %cs:.Lexec_esp, %esp
        movw    %cx, %ds
        movw    %cx, %es
        cld
        jc      1f
        xorw    %ax, %ax
1:      movzwl  %ax, %eax
        movl    %eax, 28(%esp)          # the saved EAX, popped as the result
        popal
        retl
.Lexec_esp:
        .long   0

        .globl  vorla_ignore_break
vorla_ignore_break:
        .byte   0xcf                    # IRET (16-bit): the break is ignored

        .globl  vorla_fail_critical_error
vorla_fail_critical_error:
        movb    $3, %al                 # "fail the call" (DOS 3.1 and later)
        .byte   0xcf                    # IRET (16-bit)
        .popsection
)");

#include <cstdint>

extern "C" {

// What a program does last, after main; a program that needs to defines
// its own.
[[gnu::weak]] void vorla_before_exit() {}

// A call through an abstract class's own table; cannot happen in this
// program, but the link needs it.
[[noreturn]] void __cxa_pure_virtual() {
  asm volatile("movw $0x4cff, %%ax\n\tint $0x21" ::: "memory");
  __builtin_unreachable();
}

}  // extern "C"
