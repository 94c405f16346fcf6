#pragma once

// What every program this process starts on Windows shares: how its command
// line is written, which handles it receives, and the job that holds it and
// everything it starts.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace tollgard::platform {

// `arg` written so that a program reading its command line by the usual rules
// (CommandLineToArgvW, the C runtime's) gets it back unchanged: quoted when
// empty or holding blanks or quotes, with backslashes doubled only where they
// precede a quote.
std::wstring QuoteArgument(std::wstring_view arg);

// `program` followed by `args`, each quoted.
std::wstring JoinCommandLine(const std::string& program, const std::vector<std::string>& args);

// A handle closed when the owner goes away.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A started program, running in a job object of its own.
struct SpawnedProcess {
  OwnedHandle process;
  // Holds the program and whatever it starts, so that ending the job ends the
  // whole tree. Empty when the system refused the job (the program alone is
  // then ended).
  OwnedHandle job;
  DWORD pid = 0;
};

struct SpawnRequest {
  std::wstring application;   // full path of the executable
  std::wstring command_line;  // what the program reads as its command line
  // Receives standard output and error; nullptr: this process's own (or the
  // null device when it has none, as under the service manager).
  HANDLE output = nullptr;
  // Ends everything in the job when its last handle closes (this process
  // ending included); otherwise what the program leaves running survives.
  bool kill_on_close = false;
  // The path named in a start failure: "fork/exec PATH: ...".
  std::string path_for_errors;
};

// Starts the program with standard input empty (the null device), in a
// process group of its own (a Ctrl+C at our console does not reach it), with
// no window, inheriting no handle but its standard ones, and puts it in a new
// job before it runs its first instruction.
util::Result<SpawnedProcess> Spawn(const SpawnRequest& request);

// Whether this process has a console to share with the programs it starts
// (none under the service manager).
bool HasConsole();

// "exit status N" for an exit code.
std::string DescribeExitCode(DWORD code);

}  // namespace tollgard::platform
