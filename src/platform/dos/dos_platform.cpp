// DOS calls behind the platform interface. Every call goes through int 21h
// by handle or by a NUL-terminated name in this program's segment.
#include "platform/dos/dos_platform.hpp"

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

// DOS error codes this program tells apart.
constexpr std::uint16_t kErrorInvalidFunction = 0x01;
constexpr std::uint16_t kErrorFileExists = 0x50;

constexpr std::uint8_t kCtrlZ = 0x1A;

// The one buffer for pieces of the companion; DOS reads straight into it.
std::uint8_t g_piece[DosPlatform::kPieceLimit];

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
    case 0x02:  // file not found
    case 0x03:  // path not found
    case 0x12:  // no more files
      return Fault::kNotFound;
    case 0x05:  // access denied
    case 0x20:  // sharing violation
    case 0x21:  // lock violation
      return Fault::kAccessDenied;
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
  std::uint16_t offset() const { return Offset(text_); }

 private:
  char text_[DosPlatform::kNameCapacity + 1] = {};
  bool ok_ = false;
};

// "VORLA.EXE" and 3 give "VORLA.$$3": a name beside the target that the
// user can tell is a leftover should the machine stop mid-way.
DosName TemporaryName(const char* target, int index) {
  char text[16];
  std::size_t length = 0;
  while (target[length] != '\0' && target[length] != '.' && length < 8) {
    text[length] = target[length];
    ++length;
  }
  text[length++] = '.';
  text[length++] = '$';
  text[length++] = '$';
  text[length++] = static_cast<char>('0' + index);
  return DosName(std::string_view(text, length));
}
constexpr int kTemporaryNames = 10;

bool NameExists(const DosName& name) { return name.ok() && !Dos(0x4300, 0, 0, name.offset()).carry; }

void Delete(const DosName& name) {
  Dos(0x4301, 0, 0, name.offset());  // attributes cleared: a read-only file goes too
  Dos(0x4100, 0, 0, name.offset());
}

Fault RenameNames(const DosName& from, const DosName& to) {
  const Regs r = Dos(0x5600, 0, 0, from.offset(), to.offset());
  return r.carry ? FaultOf(r.ax, Fault::kFailed) : Fault::kNone;
}

Fault WriteAll(std::uint16_t handle, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {  // never a write of 0 bytes: that truncates the file
    const auto chunk =
        static_cast<std::uint16_t>(size > DosPlatform::kPieceLimit ? DosPlatform::kPieceLimit : size);
    const Regs r = Dos(0x4000, handle, chunk, Offset(at));
    if (r.carry) return FaultOf(r.ax, Fault::kWriteFailed);
    if (r.ax < chunk) return Fault::kDiskFull;
    at += chunk;
    size -= chunk;
  }
  return Fault::kNone;
}

void WriteText(std::uint16_t handle, std::string_view text) {
  WriteAll(handle, text.data(), text.size());
}

Fault ReadAll(std::uint16_t handle, std::span<std::uint8_t> into) {
  std::uint8_t* at = into.data();
  std::size_t left = into.size();
  while (left > 0) {
    const auto chunk =
        static_cast<std::uint16_t>(left > DosPlatform::kPieceLimit ? DosPlatform::kPieceLimit : left);
    const Regs r = Dos(0x3F00, handle, chunk, Offset(at));
    if (r.carry) return FaultOf(r.ax, Fault::kReadFailed);
    if (r.ax == 0) return Fault::kReadFailed;  // the file ended early
    at += r.ax;
    left -= r.ax;
  }
  return Fault::kNone;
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
  if (dos_major_ == 0) {
    const std::uint8_t major = Low(Dos(0x3000).ax);
    dos_major_ = major == 0 ? 1 : major;  // DOS 1 answers 0
  }
  if (dos_major_ >= 3) {
    Regs idle;
    idle.ax = 0x1680;
    Int2F(idle);
  }
}

void DosPlatform::RunCommand(std::string_view command_line) {
  DosName program;
  FindCommandProcessor(program);

  // The command tail: its length, the text, a carriage return.
  constexpr std::string_view kRunOnce = " /C ";
  const std::size_t length = kRunOnce.size() + command_line.size();
  if (length > 126) return;
  std::uint8_t tail[128];
  tail[0] = static_cast<std::uint8_t>(length);
  for (std::size_t i = 0; i < kRunOnce.size(); ++i) tail[1 + i] = static_cast<std::uint8_t>(kRunOnce[i]);
  for (std::size_t i = 0; i < command_line.size(); ++i) {
    tail[1 + kRunOnce.size() + i] = static_cast<std::uint8_t>(command_line[i]);
  }
  tail[1 + length] = '\r';

  // EXEC's parameter block: environment (0: a copy of ours), the tail, and
  // the two FCBs of our own PSP.
  const std::uint16_t segment = OwnSegment();
  const std::uint16_t block[7] = {0, Offset(tail), segment, 0x5C, segment, 0x6C, segment};
  // The memory past this program was given back at start-up. What the
  // command says goes to our own standard output; its outcome is read off
  // the directory by the caller.
  vorla_dos_exec(program.c_str(), block);
}

void DosPlatform::HoldInterrupts() {
  // Ctrl-C and Ctrl-Break are ignored from here on, and a disk error fails
  // the call rather than offer "Abort", which would stop the program between
  // the rename and the rebuild. DOS puts both handlers back at exit.
  Dos(0x2523, 0, 0, static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&vorla_ignore_break)));
  Dos(0x2524, 0, 0,
      static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(&vorla_fail_critical_error)));
}

bool DosPlatform::Exists(std::string_view name) { return NameExists(DosName(name)); }

Fault DosPlatform::OpenRead(std::string_view name, FileHandle& file) {
  const DosName dos_name(name);
  if (!dos_name.ok()) return Fault::kNotFound;
  const Regs r = Dos(0x3D00, 0, 0, dos_name.offset());  // open, read only
  if (r.carry) return FaultOf(r.ax, Fault::kFailed);
  file = r.ax;
  return Fault::kNone;
}

Fault DosPlatform::Length(FileHandle file, FileSize& bytes) {
  const auto handle = static_cast<std::uint16_t>(file);
  const Regs here = Dos(0x4201, handle);  // where we are: DX:AX
  if (here.carry) return FaultOf(here.ax, Fault::kReadFailed);
  const Regs end = Dos(0x4202, handle);  // the end: DX:AX is the length
  if (end.carry) return FaultOf(end.ax, Fault::kReadFailed);
  const Regs back = Dos(0x4200, handle, here.dx, here.ax);
  if (back.carry) return FaultOf(back.ax, Fault::kReadFailed);
  bytes = static_cast<FileSize>(end.dx) << 16 | end.ax;
  return Fault::kNone;
}

Fault DosPlatform::ReadPiece(FileHandle file, std::span<std::uint8_t> buffer,
                             std::span<const std::uint8_t>& piece) {
  const Fault fault = ReadAll(static_cast<std::uint16_t>(file), buffer);
  if (fault == Fault::kNone) piece = buffer;
  return fault;
}

void DosPlatform::Close(FileHandle file) { Dos(0x3E00, static_cast<std::uint16_t>(file)); }

Fault DosPlatform::Rename(std::string_view from, std::string_view to) {
  const DosName old_name(from);
  const DosName new_name(to);
  if (!old_name.ok()) return Fault::kNotFound;
  if (!new_name.ok()) return Fault::kFailed;
  // DOS never renames over a file, but says "access denied" when it refuses.
  if (NameExists(new_name)) return Fault::kExists;
  return RenameNames(old_name, new_name);
}

Fault DosPlatform::BeginSave(std::string_view name, FileHandle /*model*/, FileHandle& out) {
  // The new file is a plain one: the only access right DOS has is the
  // read-only attribute, and a file being written cannot carry it.
  if (save_handle_ >= 0) return Fault::kFailed;  // one save at a time
  DosName target(name);
  if (!target.ok()) return Fault::kFailed;
  for (int index = 0; index < kTemporaryNames; ++index) {
    const DosName temporary = TemporaryName(target.c_str(), index);
    Regs r = Dos(0x5B00, 0, 0, temporary.offset());  // create new file: fails if it exists
    if (r.carry && r.ax == kErrorInvalidFunction && !NameExists(temporary)) {
      r = Dos(0x3C00, 0, 0, temporary.offset());  // DOS 2 has only "create"
    }
    if (r.carry && r.ax == kErrorFileExists) continue;
    if (r.carry) return FaultOf(r.ax, Fault::kFailed);
    for (std::size_t i = 0; i <= kNameCapacity; ++i) {
      save_temporary_[i] = temporary.c_str()[i];
      save_target_[i] = target.c_str()[i];
    }
    save_handle_ = r.ax;
    out = save_handle_;
    return Fault::kNone;
  }
  return Fault::kExists;
}

Fault DosPlatform::Write(FileHandle out, std::span<const std::uint8_t> bytes) {
  return WriteAll(static_cast<std::uint16_t>(out), bytes.data(), bytes.size());
}

Fault DosPlatform::Copy(FileHandle from, FileHandle out, FileSize bytes,
                        std::span<std::uint8_t> buffer) {
  if (buffer.empty() && bytes > 0) return Fault::kNoMemory;
  while (bytes > 0) {
    const std::size_t chunk =
        bytes < buffer.size() ? static_cast<std::size_t>(bytes) : buffer.size();
    if (ReadAll(static_cast<std::uint16_t>(from), buffer.first(chunk)) != Fault::kNone) {
      return Fault::kReadFailed;
    }
    if (const Fault fault = WriteAll(static_cast<std::uint16_t>(out), buffer.data(), chunk);
        fault != Fault::kNone) {
      return fault;
    }
    bytes -= chunk;
  }
  return Fault::kNone;
}

Fault DosPlatform::CommitSave(FileHandle out) {
  if (out != save_handle_ || save_handle_ < 0) return Fault::kFailed;
  save_handle_ = -1;
  DosName temporary(save_temporary_);
  DosName target(save_target_);

  // Closing writes the directory entry; a full disk may show here.
  const Regs closed = Dos(0x3E00, static_cast<std::uint16_t>(out));
  if (closed.carry) {
    Delete(temporary);
    return FaultOf(closed.ax, Fault::kWriteFailed);
  }

  // DOS cannot rename over a file: the old one is first moved aside, so
  // that it can come back if the new one cannot take its name.
  DosName aside;
  if (NameExists(target)) {
    for (int index = 0; index < kTemporaryNames && !aside.ok(); ++index) {
      aside = TemporaryName(target.c_str(), index);
      if (NameExists(aside)) aside = DosName();
    }
    const Fault fault = aside.ok() ? RenameNames(target, aside) : Fault::kExists;
    if (fault != Fault::kNone) {
      Delete(temporary);
      return fault;
    }
  }
  if (const Fault fault = RenameNames(temporary, target); fault != Fault::kNone) {
    if (aside.ok()) RenameNames(aside, target);
    Delete(temporary);
    return fault;
  }
  if (aside.ok()) Delete(aside);
  return Fault::kNone;
}

void DosPlatform::AbandonSave(FileHandle out) {
  if (out != save_handle_ || save_handle_ < 0) return;
  save_handle_ = -1;
  Dos(0x3E00, static_cast<std::uint16_t>(out));
  Delete(DosName(save_temporary_));
}

Fault DosPlatform::Buffer(std::size_t bytes, std::span<std::uint8_t>& out) {
  if (bytes > kPieceLimit) return Fault::kTooLarge;
  out = std::span<std::uint8_t>(g_piece, bytes);
  return Fault::kNone;
}

FileSize DosPlatform::CountLimit() const { return kPieceLimit; }

}  // namespace vorla::dos
