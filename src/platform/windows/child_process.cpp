/*
 * Starts a program through Spawn, owns its process and job handles, and lets the owner poll for
 * its end or stop it. Exited keeps the first description of the end in ended_, which Stop and
 * end() consult, so a child known to have ended is not terminated again. Destruction and move
 * assignment go through end(), which stops a child still running.
 */
#include "platform/child_process.h"

#include <windows.h>

#include <utility>

#include "platform/process.h"
#include "platform/windows/spawn.h"
#include "platform/windows/windows_text.h"
#include "util/windows/wide.h"

namespace tollgard::platform {

util::Result<ChildProcess> ChildProcess::Start(const std::string& program,
                                               const std::vector<std::string>& args) {
  std::string path = TRY(LookPath(program));
  SpawnedProcess spawned = TRY(Spawn({.application = util::Widen(path),
                                      .command_line = JoinCommandLine(program, args),
                                      .output = nullptr,  // frpc's output goes where ours goes
                                      .kill_on_close = true,
                                      .path_for_errors = path}));
  ChildProcess child(static_cast<pid_t>(spawned.pid), spawned.process.release(), spawned.job.release());
  // Without a console here, Spawn gives the child one of its own, which a CTRL_BREAK from this
  // process cannot reach: Stop then skips that step.
  child.shares_console_ = HasConsole();
  return child;
}

ChildProcess::ChildProcess(pid_t pid, void* process, void* job) : pid_(pid), process_(process), job_(job) {}

// The null handles left in `other` turn its end() into a no-op.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      process_(std::exchange(other.process_, nullptr)),
      job_(std::exchange(other.job_, nullptr)),
      shares_console_(other.shares_console_),
      ended_(std::move(other.ended_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    process_ = std::exchange(other.process_, nullptr);
    job_ = std::exchange(other.job_, nullptr);
    shares_console_ = other.shares_console_;
    ended_ = std::move(other.ended_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  end();
}

void ChildProcess::end() {
  // Comes before the handles close, as Stop waits on process_; a grace of 0 skips the break event.
  if (process_ != nullptr && !ended_) Stop(std::chrono::milliseconds(0));
  // Closing the job's last handle ends what the child left running too.
  if (job_ != nullptr) ::CloseHandle(job_);
  if (process_ != nullptr) ::CloseHandle(process_);
  job_ = process_ = nullptr;
}

std::optional<std::string> ChildProcess::Exited() {
  if (ended_ || process_ == nullptr) return ended_;
  if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ended_ = ::GetExitCodeProcess(process_, &code) ? DescribeExitCode(code) : "exited";
  return ended_;
}

std::string ChildProcess::Stop(std::chrono::milliseconds grace) {
  if (Exited()) return *ended_;
  // Spawn starts the child as the root of a new process group, so its pid is also the group id and
  // the event spares this process.
  if (shares_console_ && grace.count() > 0 &&
      ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_))) {
    ::WaitForSingleObject(process_, static_cast<DWORD>(std::min<long long>(grace.count(), INFINITE - 1)));
    if (Exited()) return *ended_;
  }
  if (job_ != nullptr) {
    ::TerminateJobObject(job_, 1);
  } else {
    ::TerminateProcess(process_, 1);
  }
  ::WaitForSingleObject(process_, INFINITE);
  // "exit status 1" after the termination above, or the child's own code if it ended first.
  if (Exited()) return *ended_;
  ended_ = "exited";
  return *ended_;
}

}  // namespace tollgard::platform
