#pragma once

// The Windows tests start this same test program as the child they need:
// started with "--tollgard-child" first, it plays the steps that follow, in
// order, before GoogleTest's main runs, and ends.
//
//   out TEXT / err TEXT    write TEXT to standard output / error
//   args                   write each remaining argument as "[ARG]\n", then end
//   stdin                  write "[" + what standard input holds + "]\n"
//   big N                  write N bytes of 'x' to standard output
//   sleep MS               sleep
//   spawn FILE STEPS end   start this program again with STEPS (inheriting
//                          our standard handles), write its process id to
//                          FILE, and go on after "end"
//   exit N                 end with exit code N (0 when the steps run out)

#ifdef _WIN32

#include <windows.h>
// windows.h first
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/windows_text.h"
#include "util/windows/wide.h"

namespace tollgard::testing {

inline constexpr char kChildFlag[] = "--tollgard-child";

namespace child_role {

// "[text]\n", built by appending (g++ 12 warns wrongly about "[" + text).
inline std::string Bracketed(const std::string& text) {
  std::string line = "[";
  line.append(text).append("]\n");
  return line;
}

inline void Write(DWORD which, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

inline int Play(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& step = args[i];
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (step == "out") {
      Write(STD_OUTPUT_HANDLE, next());
    } else if (step == "err") {
      Write(STD_ERROR_HANDLE, next());
    } else if (step == "args") {
      while (i + 1 < args.size()) Write(STD_OUTPUT_HANDLE, Bracketed(next()));
    } else if (step == "stdin") {
      std::string in;
      char buf[256];
      DWORD n = 0;
      while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0)
        in.append(buf, n);
      Write(STD_OUTPUT_HANDLE, Bracketed(in));
    } else if (step == "big") {
      Write(STD_OUTPUT_HANDLE, std::string(std::stoul(next()), 'x'));
    } else if (step == "sleep") {
      ::Sleep(static_cast<DWORD>(std::stoul(next())));
    } else if (step == "spawn") {
      std::string pid_file = next();
      wchar_t self[MAX_PATH];
      ::GetModuleFileNameW(nullptr, self, MAX_PATH);
      std::wstring line = L"child --tollgard-child";
      while (i + 1 < args.size() && args[i + 1] != "end")
        line += L" " + util::Widen(next());  // plain words only
      ++i;                                   // "end"
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
      startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
      PROCESS_INFORMATION started{};
      if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &started)) {
        return 90;
      }
      std::string pid = std::to_string(started.dwProcessId);
      HANDLE file = ::CreateFileW(util::Widen(pid_file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
      DWORD written = 0;
      ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
      ::CloseHandle(file);
      ::CloseHandle(started.hThread);
      ::CloseHandle(started.hProcess);
    } else if (step == "exit") {
      return std::stoi(next());
    }
  }
  return 0;
}

// Plays the child's part when this process was started as one.
inline bool PlayChildIfAsked() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2 || util::Narrow(argv[1]) != kChildFlag) return false;
  std::vector<std::string> args;
  for (int i = 2; i < argc; ++i) args.push_back(util::Narrow(argv[i]));
  ::ExitProcess(static_cast<UINT>(Play(args)));
}

inline const bool playedChild = PlayChildIfAsked();

}  // namespace child_role

// This test program's own path.
inline std::string SelfPath() {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return util::Narrow(std::wstring_view(self, n));
}

// The process id written to `file` by a "spawn" step.
inline DWORD PidIn(const std::string& file) {
  HANDLE h = ::CreateFileW(util::Widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  char buf[32] = {};
  DWORD n = 0;
  ::ReadFile(h, buf, sizeof buf - 1, &n, nullptr);
  ::CloseHandle(h);
  return static_cast<DWORD>(std::strtoul(buf, nullptr, 10));
}

// Waits up to `ms` for process `pid` to end; true when it has (or is gone).
inline bool ProcessEnds(DWORD pid, DWORD ms) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return true;
  bool ended = ::WaitForSingleObject(h, ms) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return ended;
}

inline void KillProcess(DWORD pid) {
  if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
    ::TerminateProcess(h, 1);
    ::CloseHandle(h);
  }
}

// Sets an environment variable for the life of the object (children
// inherit it) and restores the old value afterwards.
class ScopedWindowsEnv {
 public:
  ScopedWindowsEnv(const std::string& name, const std::string& value) : name_(util::Widen(name)) {
    DWORD n = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
    if (n > 0) {
      old_.emplace(n, L'\0');
      old_->resize(::GetEnvironmentVariableW(name_.c_str(), old_->data(), n));
    }
    ::SetEnvironmentVariableW(name_.c_str(), util::Widen(value).c_str());
  }
  ~ScopedWindowsEnv() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  ScopedWindowsEnv(const ScopedWindowsEnv&) = delete;
  ScopedWindowsEnv& operator=(const ScopedWindowsEnv&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

}  // namespace tollgard::testing

#endif
