// Why the work on the companion stopped: a value of its own, returned
// beside the state it interrupted, never stored in it.
#pragma once

#include <cstdint>
#include <string_view>

#include "message.hpp"
#include "platform/platform.hpp"

namespace vorla {

// Made only by the named constructors: nothing stopped it; a file and a
// cause; the original and a cause (named once the run's rename is undone
// or not: VORLA.EXE, else the backup that holds it); or an interrupt,
// which is said by the exit status alone.
class Failure {
 public:
  static Failure None();
  static Failure About(std::string_view file, const Message& cause);
  static Failure About(std::string_view file, Fault fault);
  static Failure AboutOriginal(const Message& cause);
  static Failure AboutOriginal(Fault fault);
  static Failure AboutOriginal(std::string_view cause);
  static Failure Interrupted();

  bool stopped() const { return kind_ != Kind::kNone; }
  bool interrupted() const { return kind_ == Kind::kInterrupted; }
  // The file the error line names, given where the original is now.
  std::string_view Subject(std::string_view original) const {
    return kind_ == Kind::kOriginal ? original : file_;
  }
  std::string_view cause() const { return cause_.view(); }

 private:
  enum class Kind : std::uint8_t { kNone, kFile, kOriginal, kInterrupted };
  Failure(Kind kind, std::string_view file, const Message& cause)
      : kind_(kind), file_(file), cause_(cause) {}

  Kind kind_;
  std::string_view file_;
  Message cause_;
};

}  // namespace vorla
