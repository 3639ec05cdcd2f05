// The screen and the error lines: where the program's words go.
#pragma once

#include <string_view>
#include "platform/fault.hpp"

namespace vorla {

// Standard output and standard error.
class Console {
 public:
  // Blanks the screen and puts the cursor top left; does nothing when the
  // output is not a screen that can be cleared.
  virtual void ClearScreen() = 0;
  // Writes the text and a line end to standard output. kPipeClosed when
  // what read it has gone; any other fault when the output took not all
  // of it (a full disk, a closed descriptor).
  virtual Fault PrintLine(std::string_view text) = 0;
  // Writes one line "VORLASET: <subject>: <cause>" to standard error.
  virtual void ReportError(std::string_view subject, std::string_view cause) = 0;

 protected:
  Console() = default;
  Console(const Console&) = default;
  Console& operator=(const Console&) = default;
  ~Console() = default;
};

}  // namespace vorla
