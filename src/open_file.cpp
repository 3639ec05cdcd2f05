// A file open for reading, once for all the steps that read one.
#include "open_file.hpp"

namespace vorla {

void OpenFile::Close() {
  if (open_) files_.Close(extent_.file);
  open_ = false;
}

Fault OpenFile::Open(std::string_view name) {
  const Fault fault = files_.OpenRead(name, extent_.file);
  open_ = fault == Fault::kNone;
  if (!open_) return fault;
  const Fault inspected = files_.InspectOpen(extent_.file, info_);
  extent_.length = info_.size;
  return inspected;
}

}  // namespace vorla
