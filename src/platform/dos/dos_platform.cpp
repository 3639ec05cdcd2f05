// DOS calls behind the platform interface. Every call goes through int 21h
// by handle or by a NUL-terminated name in this program's segment. Files
// are read and written through the one buffer, at most its size at a time,
// at 32-bit positions (AH=42h): any file DOS can hold can be patched.
#include "platform/dos/dos_platform.hpp"

#include "message.hpp"
#include "platform/dos/dos_calls.hpp"

namespace vorla::dos {
namespace {

constexpr std::uint16_t kStdIn = 0;
constexpr std::uint16_t kStdOut = 1;
constexpr std::uint16_t kStdErr = 2;

// Device information bits (IOCTL AX=4400h, in DX).
constexpr std::uint16_t kIsDevice = 0x80;
constexpr std::uint16_t kIsNulDevice = 0x04;
constexpr std::uint16_t kIsConsoleOutput = 0x02;

// Directory entry attributes.
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolumeLabel = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;

// DOS error codes this program tells apart.
constexpr std::uint16_t kErrorInvalidFunction = 0x01;
constexpr std::uint16_t kErrorFileNotFound = 0x02;
constexpr std::uint16_t kErrorPathNotFound = 0x03;
constexpr std::uint16_t kErrorAccessDenied = 0x05;
constexpr std::uint16_t kErrorNoMemory = 0x08;
constexpr std::uint16_t kErrorFileExists = 0x50;

constexpr std::uint8_t kCtrlZ = 0x1A;

// The one buffer for the companion's bytes; DOS reads straight into it.
std::uint8_t g_buffer[DosPlatform::kBufferSize];

// What find-first fills in: the entry's attribute, time, date, size and
// name after 21 bytes DOS keeps for find-next. A buffer of our own, so the
// command tail in the PSP (the default transfer area) stays as it came.
struct [[gnu::packed]] FoundEntry {
  std::uint8_t reserved[21];
  std::uint8_t attribute;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];
};
static_assert(sizeof(FoundEntry) == 43);
FoundEntry g_found;

Regs Dos(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0,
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

Fault FaultOf(std::uint16_t error, Fault otherwise) {
  switch (error) {
    case kErrorFileNotFound:
    case kErrorPathNotFound:
    case 0x12:  // no more files
      return Fault::kNotFound;
    case kErrorAccessDenied:
    case 0x20:  // sharing violation
    case 0x21:  // lock violation
      return Fault::kAccessDenied;
    case kErrorNoMemory:
      return Fault::kNoMemory;
    case 0x13:  // the disk is write-protected
      return Fault::kWriteProtected;
    case 0x1D:  // write fault
      return Fault::kWriteFailed;
    case 0x1E:  // read fault
      return Fault::kReadFailed;
    case 0x27:  // not enough room on the disk (DOS 4 and later)
      return Fault::kDiskFull;
    case kErrorFileExists:
      return Fault::kExists;
    default:
      return otherwise;
  }
}

// A NUL-terminated copy of a name, as DOS takes it.
class DosName {
 public:
  DosName() = default;
  explicit DosName(std::string_view name) { Set(name); }

  bool Set(std::string_view name) {
    ok_ = false;
    if (name.empty() || name.size() > DosPlatform::kNameCapacity) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\0') return false;
      text_[i] = name[i];
    }
    text_[name.size()] = '\0';
    ok_ = true;
    return true;
  }
  bool ok() const { return ok_; }
  const char* c_str() const { return text_; }
  std::string_view view() const { return ok_ ? std::string_view(text_) : std::string_view(); }
  std::uint16_t offset() const { return Offset(text_); }

 private:
  char text_[DosPlatform::kNameCapacity + 1] = {};
  bool ok_ = false;
};

void CopyName(const DosName& name, char (&to)[DosPlatform::kNameCapacity + 1]) {
  for (std::size_t i = 0; i <= DosPlatform::kNameCapacity; ++i) to[i] = name.c_str()[i];
}

// The program's temporary names, VORLA.$$0 to VORLA.$$9: the new companion
// is written under one, and the old one waits under another while the new
// one takes its name. A user can tell them for leftovers, and the next run
// removes them.
constexpr int kTemporaryNames = 10;
DosName TemporaryName(int index) {
  char text[] = "VORLA.$$0";
  text[sizeof text - 2] = static_cast<char>('0' + index);
  return DosName(text);
}

// The directory entry of a plain name (no wildcards), files and
// directories alike; false when there is none.
bool FindEntry(const DosName& name) {
  if (!name.ok()) return false;
  for (const char c : name.view()) {
    if (c == '?' || c == '*') return false;
  }
  Dos(0x1A00, 0, 0, Offset(&g_found));  // EXEC sets the transfer area anew: set it every time
  return !Dos(0x4E00, 0, kReadOnly | kHidden | kSystem | kDirectory, name.offset()).carry;
}

bool IsDirectory(const DosName& name) {
  return FindEntry(name) && (g_found.attribute & kDirectory) != 0;
}

bool IsFile(const DosName& name) {
  return FindEntry(name) && (g_found.attribute & kDirectory) == 0;
}

void Delete(const DosName& name) {
  Dos(0x4301, 0, 0, name.offset());  // attributes cleared: a read-only file goes too
  Dos(0x4100, 0, 0, name.offset());
}

DosName FreeTemporaryName() {
  for (int index = 0; index < kTemporaryNames; ++index) {
    const DosName name = TemporaryName(index);
    if (!FindEntry(name)) return name;
  }
  return DosName();
}

Fault RenameNames(const DosName& from, const DosName& to) {
  const Regs r = Dos(0x5600, 0, 0, from.offset(), to.offset());
  return r.carry ? FaultOf(r.ax, Fault::kFailed) : Fault::kNone;
}

// Moves the file's position to `offset` from its start; DOS takes it in
// CX:DX, so up to 4 GiB - 1, beyond the 2 GiB - 1 a FAT file can hold.
Fault Seek(std::uint16_t handle, FileSize offset, Fault otherwise) {
  if (offset > 0xFFFFFFFFu) return otherwise;
  const Regs r = Dos(0x4200, handle, static_cast<std::uint16_t>(offset >> 16),
                     static_cast<std::uint16_t>(offset & 0xFFFF));
  return r.carry ? FaultOf(r.ax, otherwise) : Fault::kNone;
}

// How much of what is left one read or write carries.
std::uint16_t Chunk(FileSize left) {
  return static_cast<std::uint16_t>(left < DosPlatform::kBufferSize ? left
                                                                     : DosPlatform::kBufferSize);
}

Fault WriteAll(std::uint16_t handle, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {  // never a write of 0 bytes: that truncates the file
    const std::uint16_t chunk = Chunk(size);
    const Regs r = Dos(0x4000, handle, chunk, Offset(at));
    if (r.carry) return FaultOf(r.ax, Fault::kWriteFailed);
    if (r.ax < chunk) return Fault::kDiskFull;
    at += chunk;
    size -= chunk;
  }
  return Fault::kNone;
}

void WriteText(std::uint16_t handle, std::string_view text) {
  // Nothing to be done when the screen or the error output refuses text.
  (void)WriteAll(handle, text.data(), text.size());
}

// Reads exactly into.size() bytes from the file's position.
Fault ReadAll(std::uint16_t handle, std::span<std::uint8_t> into) {
  std::uint8_t* at = into.data();
  std::size_t left = into.size();
  while (left > 0) {
    const Regs r = Dos(0x3F00, handle, Chunk(left), Offset(at));
    if (r.carry) return FaultOf(r.ax, Fault::kReadFailed);
    if (r.ax == 0) return Fault::kReadFailed;  // the file ended early
    at += r.ax;
    left -= r.ax;
  }
  return Fault::kNone;
}

// What the system can tell, without writing, about why a rename here would
// fail: a CD-ROM drive (MSCDEX, DOS 3 and later) can never be written.
Fault WriteHint(std::uint8_t dos_major) {
  if (dos_major < 3) return Fault::kNone;  // no int 2Fh to ask
  const std::uint8_t drive = Low(Dos(0x1900).ax);  // the current drive, 0 for A:
  Regs cd;
  cd.ax = 0x150B;
  cd.cx = drive;
  Int2F(cd);
  return cd.bx == 0xADAD && cd.ax != 0 ? Fault::kWriteProtected : Fault::kNone;
}

bool IsSectorSize(std::uint16_t bytes) {
  return bytes >= 128 && bytes <= 4096 && (bytes & (bytes - 1)) == 0;
}

// How many entries the root directory of the current drive holds, from
// what describes the disk: DOS's drive parameter block, or where DOS gives
// none that makes sense (some emulators) and the drive is a floppy, the
// BIOS parameter block in its boot sector, read into `sector`. 0 when
// neither tells.
std::uint16_t RootEntries(std::span<std::uint8_t> sector) {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  if (DriveParameterBlock(segment, offset)) {
    const std::uint16_t bytes = PeekWord(segment, static_cast<std::uint16_t>(offset + 0x02));
    const std::uint16_t entries = PeekWord(segment, static_cast<std::uint16_t>(offset + 0x09));
    if (IsSectorSize(bytes) && entries != 0) return entries;
  }
  const std::uint8_t drive = Low(Dos(0x1900).ax);
  if (drive > 1 || sector.size() < 512) return 0;  // A: and B: are the BIOS's floppies 0 and 1
  for (int attempt = 0; attempt < 3; ++attempt) {  // a floppy's motor may need a moment
    Regs read;
    read.ax = 0x0201;  // read one sector
    read.bx = Offset(sector.data());
    read.cx = 0x0001;  // cylinder 0, sector 1
    read.dx = drive;   // head 0
    if (!Int13Carry(read)) {
      const std::uint16_t bytes = static_cast<std::uint16_t>(sector[0x0B] | sector[0x0C] << 8);
      const std::uint16_t entries = static_cast<std::uint16_t>(sector[0x11] | sector[0x12] << 8);
      return IsSectorSize(bytes) ? entries : 0;
    }
    Regs reset;
    reset.dx = drive;
    (void)Int13Carry(reset);  // reset the drive; the next read says how it went
  }
  return 0;
}

// Whether the current directory can take no new entry: a FAT root
// directory (the one kind whose size is fixed) with every entry in use.
// Counted, not guessed; where the count is not to be had, false. Entries
// DOS does not show (long names of later systems) are not counted, so a
// directory may be full and not be seen to be; never the other way round.
bool RootDirectoryFull(std::uint8_t dos_major, std::span<std::uint8_t> sector) {
  char path[64];
  Regs where;
  where.ax = 0x4700;  // the current directory of the current drive
  where.si = Offset(path);
  Int21(where);
  if (where.carry || path[0] != '\0') return false;  // not the root
  const std::uint16_t capacity = RootEntries(sector);
  if (capacity == 0) return false;
  // Every entry in use: files, directories, hidden and system ones, and the
  // volume label, which DOS 3 and later show only to a search for it alone
  // (DOS 2 shows files too to that search: there it goes uncounted).
  static constexpr char kEverything[] = "*.*";
  Dos(0x1A00, 0, 0, Offset(&g_found));
  std::uint16_t used = 0;
  for (Regs r = Dos(0x4E00, 0, kReadOnly | kHidden | kSystem | kDirectory | kArchive,
                    Offset(kEverything));
       !r.carry && used < capacity; r = Dos(0x4F00)) {
    if ((g_found.attribute & kVolumeLabel) == 0) ++used;
  }
  if (dos_major >= 3 && !Dos(0x4E00, 0, kVolumeLabel, Offset(kEverything)).carry &&
      (g_found.attribute & kVolumeLabel) != 0) {
    ++used;
  }
  return used >= capacity;
}

// Copies COMSPEC= from the environment, or names COMMAND.COM.
void FindCommandProcessor(DosName& program) {
  const std::uint16_t environment = PeekWord(OwnSegment(), 0x2C);  // PSP:2Ch
  constexpr std::string_view kKey = "COMSPEC=";
  std::uint16_t at = 0;
  while (environment != 0 && at < 0x7F00 && PeekByte(environment, at) != 0) {
    std::size_t same = 0;
    while (same < kKey.size() && PeekByte(environment, static_cast<std::uint16_t>(at + same)) ==
                                     static_cast<std::uint8_t>(kKey[same])) {
      ++same;
    }
    at = static_cast<std::uint16_t>(at + same);
    if (same == kKey.size()) {
      char value[DosPlatform::kNameCapacity];
      std::size_t length = 0;
      while (length < sizeof value && PeekByte(environment, at) != 0) {
        value[length++] = static_cast<char>(PeekByte(environment, at++));
      }
      if (program.Set(std::string_view(value, length))) return;
      break;
    }
    while (PeekByte(environment, at) != 0) ++at;
    ++at;
  }
  program.Set("COMMAND.COM");
}

}  // namespace


void DosPlatform::ClearScreen() {
  // Only the console is cleared; output going to a file or another device
  // gets nothing.
  const Regs info = Dos(0x4400, kStdOut);
  if (info.carry || (info.dx & kIsDevice) == 0 || (info.dx & kIsConsoleOutput) == 0) return;

  Regs mode;
  mode.ax = 0x0F00;  // current video mode: AH = columns, BH = page
  Int10(mode);
  std::uint8_t columns = High(mode.ax);
  if (columns == 0) columns = 80;
  const std::uint8_t page = High(mode.bx);
  // The last row as the EGA and later BIOSes keep it; older ones have 25 rows.
  std::uint8_t last_row = PeekByte(0x40, 0x84);
  if (last_row == 0) last_row = 24;

  Regs scroll;
  scroll.ax = 0x0600;  // scroll the whole window up: blank it
  scroll.bx = 0x0700;  // grey on black
  scroll.cx = 0;
  scroll.dx = static_cast<std::uint16_t>(last_row << 8 | (columns - 1));
  Int10(scroll);

  Regs cursor;
  cursor.ax = 0x0200;
  cursor.bx = static_cast<std::uint16_t>(page << 8);
  cursor.dx = 0;
  Int10(cursor);
}

void DosPlatform::PrintLine(std::string_view text) {
  WriteText(kStdOut, text);
  WriteText(kStdOut, "\r\n");
}

void DosPlatform::ReportError(std::string_view subject, std::string_view cause) {
  WriteText(kStdErr, "VORLASET: ");
  WriteText(kStdErr, subject);
  WriteText(kStdErr, ": ");
  WriteText(kStdErr, cause);
  WriteText(kStdErr, "\r\n");
}

std::uint8_t DosPlatform::DosMajor() {
  if (dos_major_ == 0) {
    const std::uint8_t major = Low(Dos(0x3000).ax);
    dos_major_ = major == 0 ? 1 : major;  // DOS 1 answers 0
  }
  return dos_major_;
}

bool DosPlatform::InputEnded() {
  if (input_ended_) return true;
  if (input_ == Input::kUnknown) {
    const Regs info = Dos(0x4400, kStdIn);
    if (info.carry) {
      input_ended_ = true;  // no standard input at all
      return true;
    }
    if ((info.dx & kIsDevice) == 0) {
      input_ = Input::kFile;
    } else {
      input_ = (info.dx & kIsNulDevice) != 0 ? Input::kNulDevice : Input::kDevice;
    }
  }
  if (input_ == Input::kNulDevice) input_ended_ = true;
  if (input_ == Input::kFile) {
    // Input status of a file: AL = 0 once its end is reached.
    const Regs status = Dos(0x4406, kStdIn);
    if (!status.carry && Low(status.ax) == 0) input_ended_ = true;
  }
  return input_ended_;
}

KeyPoll DosPlatform::PollKey(KeyText& key) {
  if (InputEnded()) return KeyPoll::kEnded;
  // Asking for the input status lets DOS act on Ctrl-C or Ctrl-Break while
  // the question waits, as it always does: the program ends, with nothing
  // touched yet. The direct input below would take Ctrl-C as a plain key.
  if (input_ == Input::kDevice && Low(Dos(0x0B00).ax) == 0) return KeyPoll::kNone;
  // Direct console input: no wait, no echo, no Ctrl-C check.
  Regs r = Dos(0x0600, 0, 0, 0x00FF);
  if (r.zero) return KeyPoll::kNone;
  const std::uint8_t first = Low(r.ax);
  // In a file, Ctrl-Z ends the text, as for TYPE and COPY.
  if (first == kCtrlZ && input_ == Input::kFile) {
    input_ended_ = true;
    return KeyPoll::kEnded;
  }
  key.bytes[0] = static_cast<char>(first);
  key.size = 1;
  // A 0 byte starts an extended key (a function or cursor key): its scan
  // code follows, and both bytes are the one key.
  if (first == 0 && !InputEnded()) {
    r = Dos(0x0600, 0, 0, 0x00FF);
    if (!r.zero) {
      key.bytes[1] = static_cast<char>(Low(r.ax));
      key.size = 2;
    }
  }
  return KeyPoll::kKey;
}

void DosPlatform::AwaitKey() {
  // DOS has no waiting for a key that can be given up on; the program polls.
  // Under multitasking hosts (Windows, OS/2, DOSBox-style emulators) the
  // rest of the time slice is handed back meanwhile.
  if (DosMajor() >= 3) {
    Regs idle;
    idle.ax = 0x1680;
    Int2F(idle);
  }
}

Request DosPlatform::CommandLineRequest() {
  // The command tail at PSP:80h: its length, then the text as typed after
  // the program's name. Only "/?" means anything; other words stay ignored,
  // as "2" from "VORLASET 2> ERR.TXT" in a command processor that cannot
  // redirect the error output.
  const std::uint16_t psp = OwnSegment();
  const std::uint8_t length = PeekByte(psp, 0x80);
  for (std::uint16_t at = 0x81; at + 1 < 0x81 + length && at + 1 < 0x100; ++at) {
    if (PeekByte(psp, at) == '/' && PeekByte(psp, static_cast<std::uint16_t>(at + 1)) == '?') {
      return Request::kHelp;
    }
  }
  return Request::kRun;
}

std::string_view DosPlatform::CommandName() { return "VORLASET"; }

void DosPlatform::BeginWork() {
  // Ctrl-C and Ctrl-Break are ignored from here on, and a disk error fails
  // the call rather than offer "Abort": either would end the program between
  // the rename and the rebuild, with no chance to undo the rename. However
  // long a large companion takes, the run ends by itself and leaves the
  // directory whole. DOS puts both handlers back at exit.
  Dos(0x2523, 0, 0, Offset(reinterpret_cast<const void*>(&vorla_ignore_break)));
  Dos(0x2524, 0, 0, Offset(reinterpret_cast<const void*>(&vorla_fail_critical_error)));
}

// An interrupt never stops the work (see BeginWork).
int DosPlatform::InterruptStatus() { return 0; }

CommandResult DosPlatform::RunCommand(std::string_view command_line) {
  DosName program;
  FindCommandProcessor(program);
  CopyName(program, processor_);
  CommandResult result;
  result.processor = std::string_view(processor_);

  // The command tail: its length, the text, a carriage return.
  constexpr std::string_view kRunOnce = " /C ";
  const std::size_t length = kRunOnce.size() + command_line.size();
  if (length > 126) {
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = Fault::kFailed;
    return result;
  }
  std::uint8_t tail[128];
  tail[0] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < kRunOnce.size(); ++i) {
    tail[1 + i] = static_cast<std::uint8_t>(kRunOnce[i]);
  }
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    tail[1 + kRunOnce.size() + i] = static_cast<std::uint8_t>(command_line[i]);
  }
  tail[1 + length] = '\r';

  // EXEC's parameter block: environment (0: a copy of ours), the tail, and
  // the two FCBs of our own PSP. The memory past this program was given
  // back at start-up. What the command says goes to our own standard output.
  const std::uint16_t segment = OwnSegment();
  const std::uint16_t block[7] = {0, Offset(tail), segment, 0x5C, segment, 0x6C, segment};
  const std::uint16_t error = vorla_dos_exec(program.c_str(), block);
  if (error != 0) {
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = error == kErrorNoMemory ? Fault::kNoMemory
                   : error == kErrorFileNotFound || error == kErrorPathNotFound
                       ? Fault::kNotFound
                       : Fault::kFailed;
    return result;
  }
  // The command processor gives no outcome for a command; the directory
  // tells the caller. What can be found out without writing is the hint.
  result.outcome = CommandOutcome::kUnknown;
  result.cause = WriteHint(DosMajor());
  return result;
}

// DOS runs one program at a time: the directory is this run's alone.
DirectoryLock DosPlatform::LockDirectory() { return DirectoryLock::kLocked; }

void DosPlatform::RemoveLeftovers() {
  for (int index = 0; index < kTemporaryNames; ++index) {
    const DosName name = TemporaryName(index);
    if (IsFile(name)) Delete(name);
  }
}

Fault DosPlatform::InspectName(std::string_view name, FileInfo& info) {
  const DosName dos_name(name);
  if (!FindEntry(dos_name)) return Fault::kNotFound;
  // DOS has no file identities: volume and index stay 0.
  info = FileInfo{};
  info.kind = (g_found.attribute & kDirectory) != 0 ? EntryKind::kDirectory : EntryKind::kFile;
  info.size = g_found.size;
  return Fault::kNone;
}

// DOS names have one case: InspectName finds every spelling.
Fault DosPlatform::FindInOtherCase(std::string_view /*name*/, std::string_view& /*found*/) {
  return Fault::kNotFound;
}

Fault DosPlatform::Rename(std::string_view from, std::string_view to) {
  const DosName old_name(from);
  const DosName new_name(to);
  if (!old_name.ok()) return Fault::kNotFound;
  if (!new_name.ok()) return Fault::kFailed;
  // DOS never renames over a file, but says "access denied" when it refuses.
  if (FindEntry(new_name)) return Fault::kExists;
  return RenameNames(old_name, new_name);
}

Fault DosPlatform::OpenRead(std::string_view name, FileHandle& file) {
  const DosName dos_name(name);
  if (!dos_name.ok()) return Fault::kNotFound;
  const Regs r = Dos(0x3D00, 0, 0, dos_name.offset());  // open, read only
  if (r.carry) {
    // DOS refuses to open a directory as "access denied".
    if (r.ax == kErrorAccessDenied && IsDirectory(dos_name)) return Fault::kNotAFile;
    return FaultOf(r.ax, Fault::kFailed);
  }
  const Regs info = Dos(0x4400, r.ax);
  if (!info.carry && (info.dx & kIsDevice) != 0) {  // a device name (CON, AUX...)
    Dos(0x3E00, r.ax);
    return Fault::kNotAFile;
  }
  file = r.ax;
  return Fault::kNone;
}

Fault DosPlatform::InspectOpen(FileHandle file, FileInfo& info) {
  const Regs end = Dos(0x4202, static_cast<std::uint16_t>(file));  // DX:AX = the length
  if (end.carry) return FaultOf(end.ax, Fault::kReadFailed);
  info = FileInfo{};
  info.kind = EntryKind::kFile;
  info.size = static_cast<FileSize>(end.dx) << 16 | end.ax;
  return Fault::kNone;
}

Fault DosPlatform::ReadAt(FileHandle file, FileSize offset, std::span<std::uint8_t> into) {
  const auto handle = static_cast<std::uint16_t>(file);
  if (const Fault fault = Seek(handle, offset, Fault::kReadFailed); fault != Fault::kNone) {
    return fault;
  }
  return ReadAll(handle, into);
}

void DosPlatform::Close(FileHandle file) { Dos(0x3E00, static_cast<std::uint16_t>(file)); }

bool DosPlatform::IsOurSave(SaveHandle out) const {
  return save_handle_ >= 0 && out.value == save_handle_;
}

Fault DosPlatform::BeginSave(std::string_view name, FileHandle /*model*/, SaveHandle& out) {
  // The new file is a plain one: the only access right DOS has is the
  // read-only attribute, and a file being written cannot carry it.
  if (save_handle_ >= 0) return Fault::kFailed;  // one save at a time
  const DosName target(name);
  if (!target.ok()) return Fault::kFailed;
  for (int index = 0; index < kTemporaryNames; ++index) {
    const DosName temporary = TemporaryName(index);
    Regs r = Dos(0x5B00, 0, 0, temporary.offset());  // create new file: fails if it exists
    if (r.carry && r.ax == kErrorInvalidFunction && !FindEntry(temporary)) {
      r = Dos(0x3C00, 0, 0, temporary.offset());  // DOS 2 has only "create"
    }
    if (r.carry && (r.ax == kErrorFileExists || r.ax == kErrorAccessDenied) &&
        FindEntry(temporary)) {
      continue;
    }
    // A full directory refuses a new name as "access denied", or in some
    // emulators "file not found"; the directory itself tells which. Nothing
    // the caller holds is in the buffer while a save begins.
    if (r.carry &&
        (r.ax == kErrorAccessDenied || r.ax == kErrorFileNotFound || r.ax == kErrorPathNotFound) &&
        RootDirectoryFull(DosMajor(), std::span<std::uint8_t>(g_buffer, 512))) {
      return Fault::kDirectoryFull;
    }
    if (r.carry) return FaultOf(r.ax, Fault::kFailed);
    CopyName(temporary, save_temporary_);
    CopyName(target, save_target_);
    save_handle_ = r.ax;
    out = SaveHandle{save_handle_};
    return Fault::kNone;
  }
  return Fault::kExists;
}

Fault DosPlatform::Write(SaveHandle out, std::span<const std::uint8_t> bytes) {
  if (!IsOurSave(out)) return Fault::kFailed;
  return WriteAll(static_cast<std::uint16_t>(out.value), bytes.data(), bytes.size());
}

Fault DosPlatform::CopyRange(FileHandle from, FileSize offset, FileSize bytes, SaveHandle out) {
  if (!IsOurSave(out)) return Fault::kFailed;
  const auto source = static_cast<std::uint16_t>(from);
  // Whatever stops the reading, the user's remedy is the same: the backup
  // cannot be read. Interrupts are not taken during the work (BeginWork).
  if (Seek(source, offset, Fault::kReadFailed) != Fault::kNone) return Fault::kReadFailed;
  while (bytes > 0) {
    const std::uint16_t chunk = Chunk(bytes);
    if (ReadAll(source, std::span<std::uint8_t>(g_buffer, chunk)) != Fault::kNone) {
      return Fault::kReadFailed;
    }
    if (const Fault fault = WriteAll(static_cast<std::uint16_t>(out.value), g_buffer, chunk);
        fault != Fault::kNone) {
      return fault;
    }
    bytes -= chunk;
  }
  return Fault::kNone;
}

Fault DosPlatform::CommitSave(SaveHandle out, const FileInfo* replaces) {
  if (!IsOurSave(out)) return Fault::kFailed;
  save_handle_ = -1;
  const DosName temporary(save_temporary_);
  const DosName target(save_target_);

  // Closing writes the directory entry; a full disk may show here.
  const Regs closed = Dos(0x3E00, static_cast<std::uint16_t>(out.value));
  if (closed.carry) {
    Delete(temporary);
    return FaultOf(closed.ax, Fault::kWriteFailed);
  }

  // DOS cannot rename over a file: the old one is first moved aside, so
  // that it can come back if the new one cannot take its name.
  DosName aside;
  if (FindEntry(target)) {
    // DOS has no file identities: a name that should be free and is not is
    // all it can tell.
    if (replaces == nullptr) {
      Delete(temporary);
      return Fault::kExists;
    }
    aside = FreeTemporaryName();
    const Fault fault = aside.ok() ? RenameNames(target, aside) : Fault::kExists;
    if (fault != Fault::kNone) {
      Delete(temporary);
      return fault;
    }
  }
  if (const Fault fault = RenameNames(temporary, target); fault != Fault::kNone) {
    Delete(temporary);
    if (aside.ok()) {
      // The caller reports the commit's fault about the target; that the old
      // file now sits under a temporary name only this backend knows, so it
      // says so itself, before that line.
      if (const Fault restore = RenameNames(aside, target); restore != Fault::kNone) {
        const Message old_file("holds the old ", target.view(), "; could not rename it back: ");
        ReportError(aside.view(), Message(old_file.view(), DescribeFault(restore)).view());
      }
    }
    return fault;
  }
  // The old file is the one the caller chose to replace; should it stay,
  // the next run removes it as a leftover.
  if (aside.ok()) Delete(aside);
  return Fault::kNone;
}

void DosPlatform::AbandonSave(SaveHandle out) {
  if (!IsOurSave(out)) return;
  save_handle_ = -1;
  Dos(0x3E00, static_cast<std::uint16_t>(out.value));
  Delete(DosName(save_temporary_));
}

std::span<std::uint8_t> DosPlatform::Buffer() { return {g_buffer, kBufferSize}; }

}  // namespace vorla::dos

namespace vorla {

// Every DOS error this program meets has a kind of its own (FaultOf); no
// number reaches the words.
std::string_view SystemWords(std::uint16_t /*number*/) { return "operation failed"; }

}  // namespace vorla
