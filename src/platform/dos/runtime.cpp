// What compiled C++ may call on its own in a freestanding build: the
// memory routines and 64-bit unsigned division. libgcc's versions cannot
// be linked, as they are 32-bit protected-mode code and decode differently
// in this 16-bit segment.
#include <cstddef>
#include <cstdint>

extern "C" {

void* memcpy(void* to, const void* from, std::size_t count) {
  void* d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, std::size_t count) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  if (d <= s || d >= s + count) return memcpy(to, from, count);
  // Overlapping with the destination above: copy from the top down.
  d += count - 1;
  s += count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory", "cc");
  return to;
}

void* memset(void* to, int value, std::size_t count) {
  void* d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

// The search and the rerun check spend their time here: a string
// instruction takes one step a byte where a loop takes several. Counts go
// in CX, as everything in this one-segment program is under 64 KiB.
int memcmp(const void* a, const void* b, std::size_t count) {
  if (count == 0) return 0;
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  bool equal;
  asm volatile("repe cmpsb" : "+S"(x), "+D"(y), "+c"(count), "=@ccz"(equal) : : "memory", "cc");
  if (equal) return 0;
  return x[-1] < y[-1] ? -1 : 1;  // both stop one past the first difference
}

void* memchr(const void* in, int value, std::size_t count) {
  if (count == 0) return nullptr;
  const auto* p = static_cast<const unsigned char*>(in);
  bool found;
  asm volatile("repne scasb" : "+D"(p), "+c"(count), "=@ccz"(found) : "a"(value) : "memory", "cc");
  return found ? const_cast<unsigned char*>(p - 1) : nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0')
    ++n;
  return n;
}

}  // extern "C"

namespace {

// Shift-and-subtract: 64 steps, plenty fast for the one division per run.
std::uint64_t DivideWithRemainder(std::uint64_t n, std::uint64_t d, std::uint64_t& remainder) {
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((n >> bit) & 1U);
    if (rest >= d) {
      rest -= d;
      quotient |= std::uint64_t{1} << bit;
    }
  }
  remainder = rest;
  return quotient;
}

}  // namespace

extern "C" {

std::uint64_t __udivdi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t remainder;
  return DivideWithRemainder(n, d, remainder);
}

std::uint64_t __umoddi3(std::uint64_t n, std::uint64_t d) {
  std::uint64_t remainder;
  DivideWithRemainder(n, d, remainder);
  return remainder;
}

}  // extern "C"
