#pragma once

// The real executable started as systemd starts a socket-activated service:
// the listening sockets are bound once by the harness (as by the socket
// units), kept open across the service's restarts and passed to each process
// at descriptors 3, 4, … with LISTEN_FDS, LISTEN_FDNAMES and LISTEN_PID (the
// child's own pid, so set after fork) in its environment.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tollgard::testing {

// Listening sockets on 127.0.0.1, each on a free port, held open by this
// process as systemd holds a socket unit's: connections made while no server
// runs wait in the backlog.
class HeldSockets {
 public:
  explicit HeldSockets(std::vector<std::string> names) {
    for (std::string& name : names) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) throw std::runtime_error("socket");
      int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof addr;
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
          ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
      }
      sockets_.push_back({std::move(name), fd, ntohs(addr.sin_port)});
    }
  }
  ~HeldSockets() {
    for (const Held& s : sockets_) ::close(s.fd);
  }
  HeldSockets(const HeldSockets&) = delete;
  HeldSockets& operator=(const HeldSockets&) = delete;

  int Port(const std::string& name) const {
    for (const Held& s : sockets_) {
      if (s.name == name) return s.port;
    }
    throw std::logic_error("no socket " + name);
  }

 private:
  friend class ActivatedServer;
  struct Held {
    std::string name;
    int fd;
    int port;
  };
  std::vector<Held> sockets_;
};

// `tollgard-web run -c config` in `cwd` with the held sockets passed, its
// outputs appended to `out_file`; killed at the end unless stopped before.
class ActivatedServer {
 public:
  ActivatedServer(const HeldSockets& held, const std::string& config, const std::string& cwd,
                  const std::string& out_file) {
    // Everything the child needs is made before fork: the test runs threads,
    // so the child may only make async-signal-safe calls until it execs.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LISTEN_", 7) != 0) env.emplace_back(*e);
    }
    std::string names;
    for (const auto& s : held.sockets_) names += (names.empty() ? "" : ":") + s.name;
    env.push_back("LISTEN_FDS=" + std::to_string(held.sockets_.size()));
    env.push_back("LISTEN_FDNAMES=" + names);
    char listen_pid[32] = "LISTEN_PID=";
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(listen_pid);
    envp.push_back(nullptr);
    std::vector<int> fds;
    for (const auto& s : held.sockets_) fds.push_back(s.fd);
    const char* argv[] = {TOLLGARD_BIN, "run", "-c", config.c_str(), nullptr};

    pid_ = ::fork();
    if (pid_ != 0) return;
    int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (out > 2) ::close(out);
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    // Out of the way first, so that moving one to 3 + i cannot overwrite another.
    for (int& fd : fds) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    for (std::size_t i = 0; i < fds.size(); ++i) ::dup2(fds[i], 3 + static_cast<int>(i));  // without CLOEXEC
    // The pid in decimal, by hand: no formatting function is safe here.
    char digits[16];
    int n = 0;
    for (pid_t pid = ::getpid(); pid > 0; pid /= 10) digits[n++] = static_cast<char>('0' + pid % 10);
    char* at = listen_pid + std::strlen(listen_pid);
    while (n > 0) *at++ = digits[--n];
    *at = '\0';
    ::execve(TOLLGARD_BIN, const_cast<char* const*>(argv), envp.data());
    ::_exit(127);
  }
  // Exit status after `sig` (0: waits for the process to end by itself); -1
  // when a signal ended it.
  int Stop(int sig) {
    if (sig != 0) ::kill(pid_, sig);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  pid_t pid() const { return pid_; }
  ~ActivatedServer() {
    if (pid_ > 0) Stop(SIGKILL);
  }
  ActivatedServer(const ActivatedServer&) = delete;
  ActivatedServer& operator=(const ActivatedServer&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace tollgard::testing
