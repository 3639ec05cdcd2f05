// The machine's services as this program calls them: DOS through int 21h,
// the video BIOS through int 10h, and a few words of other segments.
//
// The program is one .COM segment: CS = DS = ES = SS, so every pointer the
// compiler makes is an offset that DOS takes as it is in DX, SI or DI.
#pragma once

#include <cstdint>

namespace vorla::dos {

// The general registers of one call, in and out, with the flags DOS
// answers in: carry set means an error whose code is in AX.
struct Regs {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
  std::uint16_t si = 0;
  std::uint16_t di = 0;
  bool carry = false;
  bool zero = false;
};

inline void Int21(Regs& r) {
  asm volatile("int $0x21"
               : "=@ccc"(r.carry), "=@ccz"(r.zero), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx),
                 "+S"(r.si), "+D"(r.di)
               :
               : "memory", "cc");
}

// A BIOS or multiplex service: int 10h for video, int 16h for the keyboard,
// int 2Fh for giving the rest of a time slice away. Some video BIOSes lose BP while scrolling; it
// is kept here.
template <std::uint8_t kVector>
inline void Interrupt(Regs& r) {
  asm volatile("pushl %%ebp\n\tint %6\n\tpopl %%ebp"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
               : "i"(kVector)
               : "memory", "cc");
}
inline void Int10(Regs& r) { Interrupt<0x10>(r); }
inline void Int16(Regs& r) { Interrupt<0x16>(r); }
inline void Int2F(Regs& r) { Interrupt<0x2F>(r); }

// Standard handles.
constexpr std::uint16_t kStdIn = 0;
constexpr std::uint16_t kStdOut = 1;
constexpr std::uint16_t kStdErr = 2;

// Device information bits (IOCTL AX=4400h, in DX).
constexpr std::uint16_t kIsDevice = 0x80;
constexpr std::uint16_t kIsNulDevice = 0x04;
constexpr std::uint16_t kIsConsoleOutput = 0x02;
constexpr std::uint16_t kIsConsoleInput = 0x01;

// DOS error codes this program tells apart.
constexpr std::uint16_t kErrorInvalidFunction = 0x01;
constexpr std::uint16_t kErrorFileNotFound = 0x02;
constexpr std::uint16_t kErrorPathNotFound = 0x03;
constexpr std::uint16_t kErrorAccessDenied = 0x05;
constexpr std::uint16_t kErrorNoMemory = 0x08;
constexpr std::uint16_t kErrorFileExists = 0x50;

// One int 21h call with these registers in.
inline Regs Dos(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
                std::uint16_t di = 0) {
  Regs r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  r.dx = dx;
  r.di = di;
  Int21(r);
  return r;
}

// DOS's drive parameter block of the current drive (AH=32h), which DOS
// answers with in DS:BX, of a segment of its own. False when DOS has none
// for the drive.
inline bool DriveParameterBlock(std::uint16_t& segment, std::uint16_t& offset) {
  std::uint16_t ax = 0x3200;
  std::uint16_t bx = 0;
  std::uint16_t dx = 0;  // DL = 0: the current drive
  asm volatile("pushw %%ds\n\tint $0x21\n\tmovw %%ds, %%cx\n\tpopw %%ds"
               : "+a"(ax), "+b"(bx), "=c"(segment), "+d"(dx)
               :
               : "memory", "cc");
  offset = bx;
  return (ax & 0xFF) == 0;
}

// The carry flag of a BIOS service, which Interrupt does not keep.
inline bool Int13Carry(Regs& r) {
  bool carry;
  asm volatile("pushl %%ebp\n\tint $0x13\n\tpopl %%ebp"
               : "=@ccc"(carry), "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di)
               :
               : "memory");
  return carry;
}

inline std::uint8_t High(std::uint16_t word) { return static_cast<std::uint8_t>(word >> 8); }
inline std::uint8_t Low(std::uint16_t word) { return static_cast<std::uint8_t>(word & 0xFF); }

// The offset DOS needs for an object of this program's segment.
inline std::uint16_t Offset(const void* object) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(object));
}

// This program's segment: its PSP, code, data and stack.
inline std::uint16_t OwnSegment() {
  std::uint16_t segment;
  asm("movw %%ds, %0" : "=r"(segment));
  return segment;
}

// A byte or word of another segment (the environment, the BIOS data area),
// reached through FS, which the compiled code never uses.
inline std::uint8_t PeekByte(std::uint16_t segment, std::uint16_t offset) {
  std::uint8_t value;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
               : "=q"(value)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
               : "memory");
  return value;
}

inline std::uint16_t PeekWord(std::uint16_t segment, std::uint16_t offset) {
  std::uint16_t value;
  asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0"
               : "=r"(value)
               : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
               : "memory");
  return value;
}

inline void PokeWord(std::uint16_t segment, std::uint16_t offset, std::uint16_t value) {
  asm volatile("movw %w0, %%fs\n\tmovw %w1, %%fs:(%k2)"
               :
               : "r"(segment), "r"(value), "r"(static_cast<std::uint32_t>(offset))
               : "memory");
}

// A byte from, or to, an I/O port (a UART's registers).
inline std::uint8_t PortIn(std::uint16_t port) {
  std::uint8_t value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void PortOut(std::uint16_t port, std::uint8_t value) {
  asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

// Runs `step` with the hardware interrupts held off, so that the keyboard's
// own interrupt cannot change the BIOS keyboard buffer meanwhile; the
// interrupt flag is put back as it was.
template <typename Step>
inline void WithoutInterrupts(Step step) {
  std::uint16_t flags;
  asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
  step();
  asm volatile("pushw %0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

}  // namespace vorla::dos

// From the start-up code (start.cpp).
extern "C" {
// Runs a program with DOS EXEC (AX=4B00h) and waits for it: DS:DX names
// the program, ES:BX is the parameter block. Returns 0, or DOS's error code.
// Its arguments come on the stack.
[[gnu::regparm(0)]] std::uint16_t vorla_dos_exec(const char* program, const void* parameter_block);
// Break handler (int 23h) that lets the interrupted call go on.
void vorla_ignore_break();
// Critical error handler (int 24h) that makes the failing call return an
// error instead of asking "Abort, Retry, Fail?".
void vorla_fail_critical_error();
}
