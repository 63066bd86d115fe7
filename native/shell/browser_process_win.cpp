/*
 * Starts the browser as a child process on Windows and returns an object that controls the process
 * together with a debug pipe to talk to it. launch_browser creates two anonymous pipes, writes the
 * handle values of the child's ends into the command line, and lets the child inherit just those
 * two handles. After the start it closes its copies of the child's ends and gives its own ends to
 * the DebugPipe. The process handle and a job object go to WindowsBrowserProcess, which closes
 * them when it is destroyed.
 */
#include "browser_process.h"

#include <windows.h>

#include <string>
#include <vector>

namespace mirrant {
namespace {

constexpr char kPipePlaceholder[] = "--remote-debugging-io-pipes";

class WindowsBrowserProcess final : public BrowserProcess {
 public:
  WindowsBrowserProcess(HANDLE process, HANDLE job) : process_(process), job_(job) {}
  // TerminateProcess may return before the process is gone, so the wait follows it, and the handle
  // is closed only after its last use.
  ~WindowsBrowserProcess() override {
    terminate();
    wait();
    CloseHandle(process_);
    // Closing the job ends whatever the browser started, too.
    if (job_ != nullptr) CloseHandle(job_);
  }

  void terminate() override { TerminateProcess(process_, 0); }
  void wait() override { WaitForSingleObject(process_, INFINITE); }
  bool wait_for(std::chrono::milliseconds timeout) override {
    // A timeout of zero does not block; it just tests whether the process has already exited.
    return WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  }
  long id() const override { return static_cast<long>(GetProcessId(process_)); }

 private:
  HANDLE process_;
  HANDLE job_;
};

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. The length is passed explicitly, so the size counts no
  // terminator and the string comes out exactly as long as the text. A length of zero would make
  // the call fail, hence the early return for empty text.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// Quotes one argument so CommandLineToArgvW gives it back unchanged.
std::wstring quote(const std::wstring& arg) {
  // An empty argument still needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them, so a run is held back until the next
    // character is known. Before a quote it is doubled and one more is added to escape the quote:
    // one backslash and a quote become three backslashes and a quote.
    if (c == L'"')
      quoted.append(backslashes * 2 + 1, L'\\');
    else
      quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

std::string system_error(const char* what) {
  return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

HANDLE create_kill_on_close_job() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  return job;
}

}  // namespace

std::string pipe_flag_placeholder() {
  return kPipePlaceholder;
}

LaunchedBrowser launch_browser(const std::filesystem::path& executable, const std::vector<std::string>& args,
                               const std::filesystem::path& /*log*/) {
  // CreatePipe applies these attributes to both ends of a pipe, which is why our own ends have the
  // inherit flag cleared again below.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_read = nullptr, to_browser = nullptr;
  HANDLE from_browser = nullptr, child_write = nullptr;
  if (!CreatePipe(&child_read, &to_browser, &inheritable, 0)) {
    return {nullptr, nullptr, system_error("CreatePipe")};
  }
  if (!CreatePipe(&from_browser, &child_write, &inheritable, 0)) {
    CloseHandle(child_read);
    CloseHandle(to_browser);
    return {nullptr, nullptr, system_error("CreatePipe")};
  }
  // Our ends stay with us; only the browser's two ends are handed over.
  SetHandleInformation(to_browser, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(from_browser, HANDLE_FLAG_INHERIT, 0);

  std::wstring command_line = quote(executable.wstring());
  const std::string pipe_flag = std::string(kPipePlaceholder) + "=" +
                                std::to_string(reinterpret_cast<std::uintptr_t>(child_read)) + "," +
                                std::to_string(reinterpret_cast<std::uintptr_t>(child_write));
  for (const std::string& arg : args) {
    command_line += L' ';
    // The placeholder must match the whole argument. With handle values 400 and 404 it turns into
    // --remote-debugging-io-pipes=400,404.
    command_line += quote(widen(arg == kPipePlaceholder ? pipe_flag : arg));
  }

  SIZE_T list_size = 0;
  // This call is expected to fail; it only reports how many bytes a list with one attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &list_size);
  // The attribute list refers to this array rather than copying it, so the array must live until
  // the list is deleted.
  HANDLE inherited[] = {child_read, child_write};
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                            nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the mutable buffer. Inheritance has
  // to be TRUE for the handle list to work, and the list then narrows it to the two pipe ends.
  const BOOL started =
      CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT,
                     nullptr, nullptr, &startup.StartupInfo, &info);
  // The error text is built before the cleanup calls, which could overwrite the last error code.
  const std::string error = started ? std::string() : system_error("CreateProcess");
  DeleteProcThreadAttributeList(attributes);
  // If our copy of the child's write end stayed open, reading would not fail after the browser
  // exits, and its end would go unnoticed.
  CloseHandle(child_read);
  CloseHandle(child_write);
  if (!started) {
    CloseHandle(to_browser);
    CloseHandle(from_browser);
    return {nullptr, nullptr, error};
  }
  CloseHandle(info.hThread);
  HANDLE job = create_kill_on_close_job();
  if (job != nullptr) AssignProcessToJobObject(job, info.hProcess);

  LaunchedBrowser launched;
  launched.process = std::make_unique<WindowsBrowserProcess>(info.hProcess, job);
  launched.pipe = DebugPipe::from_handles(from_browser, to_browser);
  return launched;
}

}  // namespace mirrant
