#include "modem_probe.hpp"

#include <array>
#include <span>

#include "message.hpp"
#include "user_texts.hpp"

namespace vorla {
namespace {

constexpr ComPort kPorts[] = {ComPort::kCom1, ComPort::kCom2};
constexpr std::string_view kNothing;

Finding FindingOf(PortOpening outcome) {
  switch (outcome) {
    case PortOpening::kOpened:
      break;
    case PortOpening::kNoSuchPort:
      return Finding::kNoSuchPort;
    case PortOpening::kInUse:
      return Finding::kInUse;
    case PortOpening::kAccessDenied:
      return Finding::kAccessDenied;
  }
  return Finding::kNoAnswer;
}

// Reads from an open port until a modem has answered, the time is up, or
// more bytes came than an answer in time could hold. The deadline counts
// from the end of the command, whatever came before.
Fault AwaitAnswer(SerialPorts& ports, SerialHandle handle, bool& answered) {
  AnswerReader reader;
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t taken = 0; taken < kMostAnswerBytes;) {
    std::size_t got = 0;
    if (const Fault fault = ports.ReceiveSerial(handle, bytes, kAnswerWithinMs, got);
        fault != Fault::kNone) {
      return fault;
    }
    if (got == 0) break;
    taken += got;
    for (std::size_t i = 0; i < got; ++i) {
      if (reader.Take(bytes[i])) break;
    }
    if (reader.answered()) break;
  }
  answered = reader.answered();
  return Fault::kNone;
}

}  // namespace

std::string_view WordsOf(Finding finding) {
  return kFindingWords[static_cast<std::size_t>(finding)];
}

bool AnswerReader::Take(std::uint8_t byte) {
  if (answered_) return true;
  if (byte == '\r' || byte == '\n') {
    answered_ =
        (size_ == 2 && line_[0] == 'O' && line_[1] == 'K') || (size_ == 1 && line_[0] == '0');
    size_ = 0;
    return answered_;
  }
  // A line longer than "OK" is none of the answers: it stays too long.
  if (size_ < kLongest) line_[size_] = static_cast<char>(byte);
  if (size_ <= kLongest) ++size_;
  return false;
}

Finding ProbePort(SerialPorts& ports, ComPort port, NameText& device) {
  SerialHandle handle;
  const SerialOpening opening = ports.OpenSerial(port, handle);
  device = opening.device;
  if (opening.outcome != PortOpening::kOpened) return FindingOf(opening.outcome);
  const auto* const command = reinterpret_cast<const std::uint8_t*>(kProbeCommand.data());
  bool answered = false;
  // A port that takes no command, or fails while it is read, has no modem
  // that answered.
  if (ports.SendSerial(handle, std::span(command, kProbeCommand.size())) == Fault::kNone) {
    (void)AwaitAnswer(ports, handle, answered);
  }
  ports.CloseSerial(handle);
  return answered ? Finding::kModem : Finding::kNoAnswer;
}

Fault DetectModems(Process& process, SerialPorts& ports, Console& console) {
  // From here on an interrupt must not end the program while a port is
  // set for the probe: it is recorded, and the port given back first.
  process.BeginWork();
  for (const ComPort port : kPorts) {
    if (process.InterruptStatus() != 0) return Fault::kInterrupted;
    NameText device;
    const Finding finding = ProbePort(ports, port, device);
    if (process.InterruptStatus() != 0) return Fault::kInterrupted;
    const bool named = !device.empty();
    const Message line({kProbedPorts[static_cast<std::size_t>(port)],
                        named ? kOpenParenthesis : kNothing, device.view(),
                        named ? kCloseParenthesis : kNothing, kColon, WordsOf(finding)});
    if (const Fault fault = console.PrintLine(line.view()); fault != Fault::kNone) return fault;
  }
  return Fault::kNone;
}

}  // namespace vorla
