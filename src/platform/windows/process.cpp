#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/windows/spawn.h"
#include "platform/windows/windows_text.h"
#include "util/duration.h"
#include "util/text.h"
#include "util/windows/wide.h"

namespace tollgard::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxOutputBytes = 1 << 20;

// Milliseconds for WaitForSingleObject, rounded up; never INFINITE.
DWORD WaitMilliseconds(std::chrono::milliseconds d) {
  return static_cast<DWORD>(std::clamp<long long>(d.count(), 0, INFINITE - 1));
}

bool IsFile(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(util::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool IsDirectory(const std::string& path) {
  DWORD attributes = ::GetFileAttributesW(util::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string Environment(const wchar_t* name) {
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return util::Narrow(value);
}

// The extensions an executable may have, lower-cased, from PATHEXT.
std::vector<std::string> ExecutableExtensions() {
  std::string pathext = util::ToLowerAscii(Environment(L"PATHEXT"));
  std::vector<std::string> exts;
  for (std::string_view ext : util::SplitString(pathext, ';')) {
    if (!ext.empty() && ext.front() == '.') exts.emplace_back(ext);
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

bool HasExtension(std::string_view file) {
  std::size_t dot = file.rfind('.');
  std::size_t separator = file.find_last_of(":\\/");
  return dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator);
}

// `file` itself when it names an executable (one with an extension), else
// the first of `file` + extension that exists.
std::optional<std::string> ExecutableAt(const std::string& file, const std::vector<std::string>& exts) {
  if (HasExtension(file) && IsFile(file)) return file;
  for (const std::string& ext : exts) {
    if (std::string candidate = file + ext; IsFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// "C:\dir", "C:/dir" or "\\server\share": a PATH entry that does not depend on
// the current directory or drive.
bool IsAbsolute(std::string_view dir) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
      separator(dir[2])) {
    return true;
  }
  return dir.size() >= 3 && separator(dir[0]) && separator(dir[1]) && !separator(dir[2]);
}

// The entries of PATH; an entry may be quoted to hold a ';'.
std::vector<std::string> PathEntries(std::string_view path) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  for (char c : path) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

// Output collected from a pipe on a thread of its own. Once the caller has
// taken the output, later bytes (from a program left running in the
// background) are read and dropped, so that it never blocks on a full pipe.
class OutputCollector {
 public:
  static std::shared_ptr<OutputCollector> Start(HANDLE read_end) {
    auto collector = std::make_shared<OutputCollector>(read_end);
    try {
      std::thread([collector] { collector->ReadToEnd(); }).detach();
    } catch (const std::system_error&) {
      collector->Finish();  // no thread to spare: the output is lost, the run goes on
    }
    return collector;
  }

  explicit OutputCollector(HANDLE read_end) : read_(read_end) {}

  // Waits until end of file or `until`.
  void WaitUntil(Clock::time_point until) {
    std::unique_lock lock(mu_);
    done_.wait_until(lock, until, [&] { return eof_; });
  }

  std::string Take() {
    std::lock_guard lock(mu_);
    taken_ = true;
    return std::move(text_);
  }

 private:
  void ReadToEnd() {
    char buf[8192];
    DWORD n = 0;
    while (::ReadFile(read_.get(), buf, sizeof buf, &n, nullptr) && n > 0) {
      std::lock_guard lock(mu_);
      if (taken_) continue;
      // A command that never stops talking is read to its end but kept only
      // in part: its first kMaxOutputBytes.
      text_.append(buf, std::min<std::size_t>(n, kMaxOutputBytes - text_.size()));
    }
    Finish();
  }

  void Finish() {
    std::lock_guard lock(mu_);
    read_.reset();
    eof_ = true;
    done_.notify_all();
  }

  OwnedHandle read_;
  std::mutex mu_;
  std::condition_variable done_;
  std::string text_;
  bool eof_ = false;
  bool taken_ = false;
};

RunOutput Run(const std::string& path, std::wstring application, std::wstring command_line,
              const RunLimits& limits) {
  SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &plain, 0)) {
    return {"", util::fail(WindowsError("pipe", path, ::GetLastError()))};
  }
  OwnedHandle reading(read_end), writing(write_end);

  auto spawned = Spawn({.application = std::move(application),
                        .command_line = std::move(command_line),
                        .output = writing.get(),
                        .kill_on_close = false,
                        .path_for_errors = path});
  writing.reset();  // the child holds the only write end now: its exit closes the pipe
  if (!spawned) return {"", util::fail(spawned.error())};

  auto output = OutputCollector::Start(reading.release());
  HANDLE process = spawned->process.get();
  const bool timedOut = ::WaitForSingleObject(process, WaitMilliseconds(limits.exitWithin)) == WAIT_TIMEOUT;
  if (timedOut) {
    if (spawned->job) {
      ::TerminateJobObject(spawned->job.get(), 1);
    } else {
      ::TerminateProcess(process, 1);
    }
    ::WaitForSingleObject(process, INFINITE);
  }
  output->WaitUntil(Clock::now() + limits.outputGrace);

  RunOutput result{output->Take(), {}, timedOut};
  DWORD code = 0;
  if (timedOut) {
    result.status = util::fail("timed out after " + util::FormatDuration(limits.exitWithin));
  } else if (!::GetExitCodeProcess(process, &code)) {
    result.status = util::fail(WindowsError("wait", path, ::GetLastError()));
  } else if (code != 0) {
    result.status = util::fail(DescribeExitCode(code));
  }
  return result;
}

}  // namespace

util::Result<std::string> LookPath(const std::string& name) {
  auto notFound = [&](std::string why) {
    return util::fail(util::wrap("未找到可执行文件 \"" + name + "\"", util::Error(std::move(why))));
  };
  const std::vector<std::string> exts = ExecutableExtensions();
  if (name.find_first_of(":\\/") != std::string::npos) {
    if (auto found = ExecutableAt(name, exts)) return *found;
    return notFound("exec: \"" + name +
                    "\": " + (IsDirectory(name) ? "is a directory" : "file does not exist"));
  }
  if (!name.empty()) {
    for (const std::string& dir : PathEntries(Environment(L"PATH"))) {
      if (!IsAbsolute(dir)) continue;
      const bool ends_with_separator = dir.back() == '\\' || dir.back() == '/';
      if (auto found = ExecutableAt(dir + (ends_with_separator ? "" : "\\") + name, exts)) return *found;
    }
  }
  return notFound("exec: \"" + name + "\": executable file not found in %PATH%");
}

util::Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return util::fail(WindowsError("GetModuleFileName", "", ::GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return util::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

RunOutput RunCombined(const std::string& program, const std::vector<std::string>& args,
                      const RunLimits& limits) {
  auto path = LookPath(program);
  if (!path) return {"", util::fail(path.error())};
  // Windows hands a batch file's command line to cmd, which reads it by rules
  // of its own: an argument holding one of these could run something else.
  const std::string ext = util::ToLowerAscii(path->substr(std::min(path->size(), path->rfind('.'))));
  if (ext == ".bat" || ext == ".cmd") {
    for (const std::string& arg : args) {
      if (arg.find_first_of("%!^&|<>\"\r\n") != std::string::npos) {
        return {"", util::fail("fork/exec " + *path +
                               ": argument for a batch file cannot be passed safely: " + arg)};
      }
    }
  }
  return Run(*path, util::Widen(*path), JoinCommandLine(program, args), limits);
}

RunOutput RunShellCommand(const std::string& command, const RunLimits& limits) {
  wchar_t system_dir[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH)
    return {"", util::fail(WindowsError("GetSystemDirectory", "", ::GetLastError()))};
  std::wstring cmd = std::wstring(system_dir, n) + L"\\cmd.exe";
  // /S: cmd drops the first and the last quote and runs what lies between as
  // written; /D: no AutoRun commands from the registry first.
  return Run(util::Narrow(cmd), cmd, L"cmd /D /S /C \"" + util::Widen(command) + L"\"", limits);
}

}  // namespace tollgard::platform
