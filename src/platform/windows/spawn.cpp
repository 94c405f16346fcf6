/*
 * Turns a program and its arguments into a Windows command line and starts the process with chosen
 * standard handles, tied to a job object where possible. Spawn gathers inheritable handles, names
 * them in a HandleList, creates the process suspended, assigns it to the job and only then resumes
 * it. Its local handles close on return, leaving the caller the process handle, the pid and
 * perhaps a job.
 */
#include "platform/windows/spawn.h"

#include <memory>

#include "platform/windows/windows_text.h"
#include "util/windows/wide.h"

namespace tollgard::platform {
namespace {

// An inheritable copy of `h` for the child; empty when `h` is not a handle.
OwnedHandle InheritableCopy(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  // TRUE makes just the copy inheritable; the original keeps its own setting.
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return {};
  }
  return OwnedHandle(copy);
}

OwnedHandle OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return OwnedHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The attribute list naming the only handles the child inherits: without it
// every inheritable handle of this process (a socket the server accepted,
// another child's pipe) would leak into the child and outlive us there.
class HandleList {
 public:
  // The first call only asks for the size of the list, the second sets it up in storage_. The list
  // keeps a pointer to the handle array instead of copying it, so handles_ has to live as long as
  // the list does.
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list);
      return;
    }
    // Set only once both steps have succeeded, so a null get() means failure and the destructor
    // deletes nothing that was not set up.
    list_ = list;
  }
  ~HandleList() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

std::wstring QuoteArgument(std::wstring_view arg) {
  // An empty argument still needs its quotes, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Before the closing quote every backslash is doubled, or the last one
      // would escape it.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubled backslashes read as literal ones and the extra one escapes the quote: one
      // backslash before a quote becomes three.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out += arg[i];
  }
  out += L'"';
  return out;
}

// The program comes first as the caller wrote it, since the child sees it as its argv[0]; the file
// to run is named apart, in SpawnRequest::application.
std::wstring JoinCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = QuoteArgument(util::Widen(program));
  for (const std::string& arg : args) line += L" " + QuoteArgument(util::Widen(arg));
  return line;
}

bool HasConsole() {
  return ::GetConsoleCP() != 0;
}

std::string DescribeExitCode(DWORD code) {
  return "exit status " + std::to_string(code);
}

util::Result<SpawnedProcess> Spawn(const SpawnRequest& request) {
  OwnedHandle input = OpenNullDevice(GENERIC_READ);
  if (!input) return util::fail(WindowsError("open", "NUL", ::GetLastError()));
  OwnedHandle output, error;
  if (request.output != nullptr) {
    output = InheritableCopy(request.output);
  } else {
    output = InheritableCopy(::GetStdHandle(STD_OUTPUT_HANDLE));
    // `error` stays empty when output is collected; hStdError then falls back to `output`, so both
    // streams share one pipe.
    error = InheritableCopy(::GetStdHandle(STD_ERROR_HANDLE));
  }
  // Reached when this process has no usable standard output, or copying failed: the child then
  // writes to NUL.
  if (!output) output = OpenNullDevice(GENERIC_WRITE);
  if (!output) return util::fail(WindowsError("open", "NUL", ::GetLastError()));

  std::vector<HANDLE> inherited = {input.get(), output.get()};
  if (error) inherited.push_back(error.get());
  HandleList handles(inherited);
  if (handles.get() == nullptr)
    return util::fail(WindowsError("fork/exec", request.path_for_errors, ::GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input.get();
  startup.StartupInfo.hStdOutput = output.get();
  startup.StartupInfo.hStdError = error ? error.get() : output.get();
  startup.lpAttributeList = handles.get();

  // Suspended, so that the child cannot start others before it is in the job, where they would
  // escape it. The new group lets ChildProcess::Stop send a break event to the child alone.
  DWORD flags =
      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  // A program whose output we collect, or started where there is no console
  // to share (under the service manager), gets a console without a window.
  if (request.output != nullptr || !HasConsole()) flags |= CREATE_NO_WINDOW;

  std::wstring command_line = request.command_line;  // CreateProcessW may write into it
  PROCESS_INFORMATION started{};
  // Inheritance has to be on (TRUE) for the handle list to work; the list then narrows it to the
  // standard handles.
  if (!::CreateProcessW(request.application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                        nullptr, nullptr, &startup.StartupInfo, &started)) {
    return util::fail(WindowsError("fork/exec", request.path_for_errors, ::GetLastError()));
  }
  SpawnedProcess spawned;
  spawned.process.reset(started.hProcess);
  spawned.pid = started.dwProcessId;
  OwnedHandle thread(started.hThread);

  // Made even without kill_on_close, so that a caller can terminate the child and its descendants
  // together; closing the job then leaves them running.
  spawned.job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (spawned.job && request.kill_on_close) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(spawned.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
  }
  // A child that cannot join the job runs without one, and callers seeing an empty job terminate
  // the process alone.
  if (spawned.job && !::AssignProcessToJobObject(spawned.job.get(), spawned.process.get()))
    spawned.job.reset();
  ::ResumeThread(thread.get());
  return spawned;
}

}  // namespace tollgard::platform
