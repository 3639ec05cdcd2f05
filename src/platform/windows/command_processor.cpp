#include "platform/windows/command_processor.hpp"

#include <algorithm>
#include <vector>

#include "platform/windows/files.hpp"
#include "platform/windows/interrupts.hpp"
#include "platform/windows/windows_platform.hpp"

namespace vorla::windows {
namespace {

constexpr std::string_view kCommandSpecials = "\"%!^&|<>()\r\n";

// A copy of the handle that a child process inherits, or null.
class InheritedHandle {
 public:
  explicit InheritedHandle(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy_, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      copy_ = nullptr;
    }
  }
  InheritedHandle(const InheritedHandle&) = delete;
  InheritedHandle& operator=(const InheritedHandle&) = delete;
  ~InheritedHandle() {
    if (copy_ != nullptr) CloseHandle(copy_);
  }
  HANDLE get() const { return copy_; }

 private:
  HANDLE copy_ = nullptr;
};

}  // namespace

std::wstring FindCommandProcessor() {
  const DWORD needed = GetEnvironmentVariableW(L"COMSPEC", nullptr, 0);
  if (needed > 1) {
    std::wstring processor(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"COMSPEC", processor.data(), needed);
    if (length > 0 && length < needed) {
      processor.resize(length);
      // Some installers set it in quotes, as a path with blanks is written
      // on a command line; the quotes are no part of the name.
      if (processor.size() >= 2 && processor.front() == L'"' && processor.back() == L'"') {
        processor = processor.substr(1, processor.size() - 2);
      }
      if (!processor.empty()) return processor;
    }
  }
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring processor = length > 0 && length < MAX_PATH ? std::wstring(system, length) : L"";
  return processor.append(L"\\cmd.exe");
}

std::wstring ProcessorCommandLine(const std::wstring& processor, std::string_view command_line) {
  if (processor.empty() || processor.find(L'"') != std::wstring::npos) return {};
  if (command_line.empty() ||
      command_line.find_first_of(kCommandSpecials) != std::string_view::npos) {
    return {};
  }
  const std::wstring command = WideName(command_line);
  if (command.empty()) return {};
  return L"\"" + processor + L"\" /C " + command;
}

CommandResult RunThroughProcessor(std::string_view command_line, const StandardHandles& handles) {
  const std::wstring processor = FindCommandProcessor();
  CommandResult result;
  result.processor.Assign(NarrowText(processor));

  std::wstring line = ProcessorCommandLine(processor, command_line);
  if (line.empty()) {
    // A quote left in the processor's name: no file is called that.
    const bool bad_name = processor.empty() || processor.find(L'"') != std::wstring::npos;
    result.outcome = bad_name ? CommandOutcome::kNotStarted : CommandOutcome::kFailed;
    result.cause = bad_name ? Fault::kNotFound : Fault::kFailed;
    return result;
  }
  // CreateProcessW may write into the command line it is given.
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');

  // Whatever the command says goes where the program's own output goes,
  // console or not.
  const InheritedHandle input(handles.input);
  const InheritedHandle output(handles.output);
  const InheritedHandle error(handles.error);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();

  PROCESS_INFORMATION process{};
  // The processor is named in full, so no program of that name in the
  // current directory or on the PATH is run instead.
  if (!CreateProcessW(processor.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    const DWORD refusal = GetLastError();
    // A folder cannot be run: Windows says "access denied" of it.
    const DWORD attributes = GetFileAttributesW(processor.c_str());
    const bool folder =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = folder ? Fault::kNotAProgram : FaultOf(refusal, Fault::kFailed);
    return result;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // Ctrl+C reaches every program on the console, each on a thread of its
  // own that the system starts when it likes. The command processor ended
  // by it proves the user pressed it during the work, even when this
  // program's own handler has not run yet, and would run only after the
  // commit.
  DWORD status = 0;
  if (GetExitCodeProcess(process.hProcess, &status) && status == kInterruptedStatus) {
    RecordInterrupt();
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  result.outcome = CommandOutcome::kUnknown;
  result.cause = RenameHint(command_line);
  return result;
}

Fault RenameHint(std::string_view command_line) {
  const std::wstring line = WideName(command_line);
  std::vector<std::wstring> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(L' ', at);
    if (start == std::wstring::npos) break;
    at = std::min(line.find(L' ', start), line.size());
    words.push_back(line.substr(start, at - start));
  }
  const auto is = [](const std::wstring& word, const wchar_t* upper) {
    return CompareStringOrdinal(word.c_str(), -1, upper, -1, TRUE) == CSTR_EQUAL;
  };
  if (words.size() != 3 || !(is(words[0], L"REN") || is(words[0], L"RENAME"))) return Fault::kNone;
  // A rename opens the file for deletion; so does this, sharing it with
  // everyone, and closes it again.
  const HANDLE file = CreateFileW(
      words[1].c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Fault::kNone;
  }
  const DWORD error = GetLastError();
  // Gone: renamed after all, or never there; the directory tells.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Fault::kNone;
  return FaultOf(error, Fault::kWriteFailed);
}

CommandResult WindowsPlatform::RunCommand(std::string_view command_line) {
  return RunThroughProcessor(command_line, handles_);
}

}  // namespace vorla::windows
