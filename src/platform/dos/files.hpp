// The files of the current directory on DOS: names as DOS takes them,
// errors as faults, find-first, and reads and writes by handle at 32-bit
// positions (AH=42h), so that any file DOS can hold can be patched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/dos/dos_calls.hpp"
#include "platform/platform.hpp"

namespace vorla::dos {

// Longest file name kept (a full DOS path is at most 64 characters).
inline constexpr std::size_t kNameCapacity = 80;
// Every name the platform hands back (the command processor, a temporary
// name) fits the caller's room for it whole.
static_assert(NameText::kCapacity >= kNameCapacity);

// Directory entry attributes.
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;

// The fault a DOS error code stands for; `otherwise` for any other code.
Fault FaultOf(std::uint16_t error, Fault otherwise);

// A NUL-terminated copy of a name, as DOS takes it.
class DosName {
 public:
  DosName() = default;
  explicit DosName(std::string_view name) { Set(name); }

  // False, and the name not ok, when it is empty, too long or holds a NUL.
  bool Set(std::string_view name);
  bool ok() const { return ok_; }
  const char* c_str() const { return text_; }
  std::string_view view() const { return ok_ ? std::string_view(text_) : std::string_view(); }
  std::uint16_t offset() const { return Offset(text_); }

 private:
  char text_[kNameCapacity + 1] = {};
  bool ok_ = false;
};

// What find-first fills in: the entry's attribute, time, date, size and
// name after 21 bytes DOS keeps for find-next.
struct [[gnu::packed]] FoundEntry {
  std::uint8_t reserved[21];
  std::uint8_t attribute;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];
};
static_assert(sizeof(FoundEntry) == 43);

// The directory entry of a plain name (no wildcards), files and
// directories alike; nullptr when there is none. The entry is find-first's
// one transfer area: it holds until the next call.
const FoundEntry* FindEntry(const DosName& name);
// Copies a name into a buffer of the platform's own, which outlives it.
void CopyName(const DosName& name, char (&to)[kNameCapacity + 1]);
bool IsDirectory(const DosName& name);
bool IsFile(const DosName& name);
// Removes a file, read-only or not; why not, when it cannot go.
Fault Delete(const DosName& name);

// The program's temporary names, VORLA.$$0 to VORLA.$$9: the new companion
// is written under one, and the old one waits under another while the new
// one takes its name. A user can tell them for leftovers, and the next run
// removes them.
inline constexpr int kTemporaryNames = 10;
DosName TemporaryName(int index);
// The first of them that names nothing, not a file nor a directory; not
// ok() when every one is taken.
DosName FreeTemporaryName();
// How many of them name nothing.
int FreeTemporaryNames();

// Renames a file. Where a free name is refused, the cause is found out
// from the drive and the directory: write-protected, directory full, or
// access denied; never "file not found" for a file that is there.
Fault RenameNames(const DosName& from, const DosName& to);

// Whether the current drive is a CD-ROM drive (MSCDEX, DOS 3 and later),
// which can never be written.
bool OnCdRom(std::uint8_t dos_major);
// The major version of DOS: 1 for DOS 1, which answers 0.
std::uint8_t MajorVersion();
// Moves the file's position to `offset` from its start; DOS takes it in
// CX:DX, so up to 4 GiB - 1, beyond the 2 GiB - 1 a FAT file can hold.
Fault Seek(std::uint16_t handle, FileSize offset, Fault otherwise);
// Writes all the bytes, at most 32,256 a call (whole sectors, under the
// signed 16-bit count); a short write is a full disk.
Fault WriteAll(std::uint16_t handle, const void* bytes, std::size_t size);
// Reads exactly into.size() bytes from the file's position.
Fault ReadAll(std::uint16_t handle, std::span<std::uint8_t> into);

}  // namespace vorla::dos
