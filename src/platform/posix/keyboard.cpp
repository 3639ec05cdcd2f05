// The keyboard: a terminal in key mode, or a pipe or file, read one byte
// at a time and decoded into keys (key_decoder.cpp). The key mode itself is
// set and given back in interrupts.cpp, whose signal handlers must restore
// it on every way out.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/interrupts.hpp"
#include "platform/posix/posix_platform.hpp"
#include "platform/posix/retry.hpp"

namespace vorla::posix {
namespace {

// Waits on `fd` for input, at most `timeout_ms` (-1: for ever), and on
// `also` (-1: nothing) too. Returns whether either became readable or hung
// up. A signal that cuts the wait short only restarts it: a continue after
// a stop is seen by `also`, which its handler makes readable.
bool WaitReadable(int fd, int timeout_ms, int also = -1) {
  pollfd watch[2] = {{fd, POLLIN, 0}, {also, POLLIN, 0}};
  const nfds_t count = also >= 0 ? 2 : 1;
  return RetryAfterSignal([&watch, count, timeout_ms] { return poll(watch, count, timeout_ms); }) >
         0;
}

}  // namespace

KeyPoll PosixPlatform::PollKey(KeyText& key) {
  if (options_.own_signals && TakeContinued()) return KeyPoll::kResumed;
  // One byte at a time, and only as many as the next key needs: what the
  // user types after the answer is left for whatever reads the input next.
  while (!keys_.Next(key, sequence_timed_out_ || input_ended_)) {
    if (input_ended_) return KeyPoll::kEnded;
    // Poll first, since a terminal read in key mode cannot tell "nothing
    // yet" from "ended".
    if (!WaitReadable(options_.input, 0)) return KeyPoll::kNone;
    const std::span<std::uint8_t> room = keys_.FreeSpace();
    const ssize_t got = RetryAfterSignal([&] { return read(options_.input, room.data(), 1); });
    if (got > 0) {
      keys_.Received(1);
      sequence_timed_out_ = false;
    } else if (got == 0 || errno != EAGAIN) {
      input_ended_ = true;
    }
  }
  sequence_timed_out_ = false;
  return KeyPoll::kKey;
}

void PosixPlatform::AwaitKey() {
  if (input_ended_) return;
  if (keys_.HasPartialKey()) {
    // The rest of a key sequence comes soon or not at all: a lone Escape is
    // told from the start of a cursor key by the quiet after it.
    if (!WaitReadable(options_.input, kSequenceWaitMs)) sequence_timed_out_ = true;
    return;
  }
  // The next poll sees what came, or that the program went on after a stop.
  (void)WaitReadable(options_.input, -1, options_.own_signals ? ContinuedFd() : -1);
}

}  // namespace vorla::posix
