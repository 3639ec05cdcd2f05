#include "platform/windows/serial.hpp"

#include <algorithm>

#include "platform/windows/files.hpp"
#include "platform/windows/interrupts.hpp"
#include "platform/windows/windows_platform.hpp"

namespace vorla::windows {
namespace {

// A wait for input is cut into slices this long, so that an interrupt is
// seen soon.
constexpr DWORD kSliceMs = 50;
// How long the probe's own bytes are given to leave at the close: "AT\r"
// takes 13 ms at 2400 bit/s; what has not left by then waits behind flow
// control, which may never let it go (so no FlushFileBuffers, which waits
// for it).
constexpr ULONGLONG kDrainMs = 300;

PortOpening OpeningOf(DWORD error) {
  switch (error) {
    // Windows opens a COM port for one program only: a port another holds
    // is refused with one of these, and they cannot be told apart.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return PortOpening::kInUse;
    default:
      return PortOpening::kNoSuchPort;  // ERROR_FILE_NOT_FOUND and the like
  }
}

}  // namespace

PortOpening SerialPort::Open(ComPort port, bool (*stop)()) {
  Close();
  const wchar_t* const name = port == ComPort::kCom1 ? L"\\\\.\\COM1" : L"\\\\.\\COM2";
  const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return OpeningOf(GetLastError());
  saved_ = DCB{};
  saved_.DCBlength = sizeof saved_;
  if (!GetCommState(handle, &saved_) || !GetCommTimeouts(handle, &saved_timeouts_)) {
    CloseHandle(handle);  // a device that is no serial port
    return PortOpening::kNoSuchPort;
  }
  DCB probe = saved_;
  probe.BaudRate = CBR_2400;
  probe.ByteSize = 8;
  probe.Parity = NOPARITY;
  probe.StopBits = ONESTOPBIT;
  probe.fBinary = TRUE;
  probe.fParity = FALSE;
  probe.fOutxCtsFlow = FALSE;
  probe.fOutxDsrFlow = FALSE;
  probe.fDtrControl = DTR_CONTROL_ENABLE;  // DTR raised for the probe
  probe.fDsrSensitivity = FALSE;
  probe.fOutX = FALSE;
  probe.fInX = FALSE;
  probe.fNull = FALSE;
  probe.fRtsControl =
      saved_.fRtsControl == RTS_CONTROL_HANDSHAKE ? RTS_CONTROL_ENABLE : saved_.fRtsControl;
  probe.fAbortOnError = FALSE;
  // Reads return at once with what is there; writes give up after a second.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.WriteTotalTimeoutConstant = 1000;
  if (!SetCommState(handle, &probe) || !SetCommTimeouts(handle, &timeouts)) {
    (void)SetCommState(handle, &saved_);
    (void)SetCommTimeouts(handle, &saved_timeouts_);
    CloseHandle(handle);
    return PortOpening::kNoSuchPort;
  }
  // The line settles after DTR, in slices, so that an interrupt ends the
  // wait soon.
  const ULONGLONG raised = GetTickCount64();
  for (ULONGLONG past = 0; past < kLineSettleMs && !stop(); past = GetTickCount64() - raised) {
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(kSliceMs, kLineSettleMs - past)));
  }
  // What waited from before, or came meanwhile, is no answer.
  (void)PurgeComm(handle, PURGE_RXCLEAR);
  handle_ = handle;
  sent_ = GetTickCount64();
  return PortOpening::kOpened;
}

Fault SerialPort::Send(std::span<const std::uint8_t> bytes) {
  DWORD put = 0;
  if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
      put != bytes.size()) {
    return Fault::kWriteFailed;
  }
  sent_ = GetTickCount64();
  return Fault::kNone;
}

Fault SerialPort::Receive(std::span<std::uint8_t> into, std::uint16_t within_ms, bool (*stop)(),
                          std::size_t& got) {
  for (;;) {
    if (stop()) return Fault::kInterrupted;
    // The clock first: a port that never stops sending ends the wait too.
    if (GetTickCount64() - sent_ >= within_ms) {
      got = 0;
      return Fault::kNone;
    }
    DWORD taken = 0;
    if (!ReadFile(handle_, into.data(), static_cast<DWORD>(into.size()), &taken, nullptr)) {
      return Fault::kReadFailed;
    }
    if (taken > 0) {
      got = taken;
      return Fault::kNone;
    }
    Sleep(kSliceMs);
  }
}

void SerialPort::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  // The probe's own bytes may leave, for a while; output is never purged,
  // only input the probe did not read.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(handle_, &errors, &status) || status.cbOutQue == 0 ||
        GetTickCount64() - start >= kDrainMs) {
      break;
    }
    Sleep(10);
  }
  (void)PurgeComm(handle_, PURGE_RXCLEAR | PURGE_RXABORT);
  (void)SetCommState(handle_, &saved_);
  (void)SetCommTimeouts(handle_, &saved_timeouts_);
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

// --- The platform's serial calls -------------------------------------------------

SerialOpening WindowsPlatform::OpenSerial(ComPort port, SerialHandle& handle) {
  const PortOpening outcome = serial_.Open(port, InterruptRecorded);
  if (outcome == PortOpening::kOpened) handle = SerialHandle{0};
  SerialOpening opening;
  opening.outcome = outcome;
  return opening;
}

Fault WindowsPlatform::SendSerial(SerialHandle handle, std::span<const std::uint8_t> bytes) {
  if (handle.value != 0 || !serial_.is_open()) return Fault::kFailed;
  // An interrupt that cut the line's settling short: nothing is sent.
  if (InterruptRecorded()) return Fault::kInterrupted;
  return serial_.Send(bytes);
}

Fault WindowsPlatform::ReceiveSerial(SerialHandle handle, std::span<std::uint8_t> into,
                                     std::uint16_t within_ms, std::size_t& got) {
  if (handle.value != 0 || !serial_.is_open()) return Fault::kFailed;
  return serial_.Receive(into, within_ms, InterruptRecorded, got);
}

void WindowsPlatform::CloseSerial(SerialHandle handle) {
  if (handle.value == 0) serial_.Close();
}

}  // namespace vorla::windows
