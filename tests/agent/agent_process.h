#pragma once

// tollgard-agent running in a child process with the frpc stand-in, and what
// the stand-in recorded.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tollgard::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Asks `done` every 50 ms until it holds or `limit` passes; whether it held.
// Limits are generous: the sanitizer build runs several times slower.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline std::size_t CountOf(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The files the frpc stand-in keeps in its folder (FRPC_STANDIN_DIR).
class FrpcRecord {
 public:
  explicit FrpcRecord(std::string dir) : dir_(std::move(dir)) { std::filesystem::create_directories(dir_); }

  const std::string& dir() const { return dir_; }
  // The event lines: "start PID", "reload PID", "reload-failed PID", "stop PID", "exit PID".
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    std::istringstream lines(ReadText(dir_ + "/events"));
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    return out;
  }
  std::size_t Count(const std::string& kind) const {
    auto events = Events();
    return std::count_if(events.begin(), events.end(),
                         [&](const std::string& e) { return e.starts_with(kind + " "); });
  }
  // The copies of frpc.toml at each start and reload, in order.
  std::vector<std::string> Copies(const std::string& kind) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (name.ends_with("-" + kind + ".toml")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const std::string& name : names) out.push_back(ReadText(dir_ + "/" + name));
    return out;
  }
  // The pid of the last frpc started.
  pid_t LastPid() const {
    pid_t pid = 0;
    for (const std::string& e : Events()) {
      if (e.starts_with("start ")) pid = std::stoi(e.substr(6));
    }
    return pid;
  }
  // Makes the stand-in do something: a file it watches.
  void Tell(const std::string& name, const std::string& content = "") const {
    std::ofstream(dir_ + "/" + name) << content;
  }
  void Untell(const std::string& name) const { std::filesystem::remove(dir_ + "/" + name); }

 private:
  std::string dir_;
};

// `tollgard-agent run -c CONFIG`, its output in `log`, the stand-in told to
// record into `record`; killed at the end unless stopped before.
class AgentProcess {
 public:
  AgentProcess(const std::string& config, const std::string& log, const FrpcRecord& record) : log_(log) {
    pid_ = fork();
    if (pid_ == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      setenv("FRPC_STANDIN_DIR", record.dir().c_str(), 1);
      execl(TOLLGARD_AGENT_BIN, TOLLGARD_AGENT_BIN, "run", "-c", config.c_str(), nullptr);
      _exit(127);
    }
  }
  ~AgentProcess() {
    if (pid_ > 0) Stop(SIGKILL);
  }
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Exit status after `sig` (0: wait for the end); -1 when a signal ended it.
  int Stop(int sig) {
    if (sig != 0) kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whether it has ended by itself (then its status is in `status`).
  bool Ended(int& status) {
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    pid_ = -1;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }
  std::string Log() const { return ReadText(log_); }

 private:
  pid_t pid_ = -1;
  std::string log_;
};

inline bool ProcessGone(pid_t pid) {
  return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace tollgard::testing
