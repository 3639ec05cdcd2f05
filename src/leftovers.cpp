// Each leftover judged by its bytes: could the backup have given it?
#include "leftovers.hpp"

#include "companion_scan.hpp"
#include "message.hpp"
#include "open_file.hpp"
#include "user_texts.hpp"

namespace vorla {
namespace {

// Whether the backup could have given the leftover `name`; false whenever
// that cannot be known (no backup, a read error).
bool MadeFromBackup(Files& files, std::string_view name, std::span<std::uint8_t> buffer) {
  const Reader reader{files, buffer};
  OpenFile backup_file(files);
  OpenFile leftover_file(files);
  PortName port_name;
  bool could = false;
  return backup_file.Open(kBackupName) == Fault::kNone &&
         leftover_file.Open(name) == Fault::kNone &&
         FindPortName(reader, backup_file.extent(), port_name) == Fault::kNone &&
         CouldHaveMade(reader, backup_file.extent(), port_name, leftover_file.extent(), could) ==
             Fault::kNone &&
         could;
}

// A leftover that is not this program's work: put back as VORLA.EXE where
// that name is free, else kept; a line names it either way.
void KeepForeign(Directory& directory, Console& console, std::string_view name) {
  FileInfo companion;
  const Fault seen = directory.InspectName(kCompanionName, companion);
  if (seen != Fault::kNotFound) {
    console.ReportError(name, kForeignKept);
    return;
  }
  const Fault put_back = directory.Rename(name, kCompanionName);
  const Message line = put_back == Fault::kNone
                           ? Message(kForeignPutBack)
                           : Message(kForeignNotPutBack, DescribeFault(put_back));
  console.ReportError(name, line.view());
}

}  // namespace

void ClearLeftovers(const Leftovers& where, std::span<std::uint8_t> buffer) {
  NameText entry;
  for (std::size_t at = 0; where.directory.NextTemporaryName(at, entry) == Fault::kNone; ++at) {
    const std::string_view name = entry.view();
    if (!MadeFromBackup(where.files, name, buffer)) {
      KeepForeign(where.directory, where.console, name);
      continue;
    }
    // One that cannot go stays for the next run; it harms nothing.
    (void)where.directory.Remove(name);
  }
}

}  // namespace vorla
