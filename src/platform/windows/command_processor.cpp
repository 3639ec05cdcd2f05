#include "platform/windows/command_processor.hpp"

#include <vector>

#include "platform/windows/files.hpp"
#include "platform/windows/interrupts.hpp"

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
      return processor;
    }
  }
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  std::wstring processor = length > 0 && length < MAX_PATH ? std::wstring(system, length) : L"";
  return processor.append(L"\\cmd.exe");
}

std::wstring ProcessorCommandLine(const std::wstring& processor, std::string_view command_line) {
  if (processor.empty() || processor.find(L'"') != std::wstring::npos) return {};
  if (command_line.empty() || command_line.find_first_of(kCommandSpecials) != std::string_view::npos) {
    return {};
  }
  const std::wstring command = WideName(command_line);
  if (command.empty()) return {};
  return L"\"" + processor + L"\" /C " + command;
}

CommandResult RunThroughProcessor(std::string_view command_line, const StandardHandles& handles,
                                  std::string& processor_name) {
  const std::wstring processor = FindCommandProcessor();
  processor_name = NarrowText(processor);
  CommandResult result;
  result.processor = processor_name;

  std::wstring line = ProcessorCommandLine(processor, command_line);
  if (line.empty()) {
    result.outcome = CommandOutcome::kFailed;
    result.cause = Fault::kFailed;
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
  if (!CreateProcessW(processor.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    result.outcome = CommandOutcome::kNotStarted;
    result.cause = FaultOf(GetLastError(), Fault::kFailed);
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
  return result;
}

}  // namespace vorla::windows
