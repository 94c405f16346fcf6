/*
 * Runs a child program to its end and returns its exit status and output. RunProcess forks, points
 * the child's stdout and stderr at two pipes, reads both through select, and reaps the child only
 * after that, since waiting first could deadlock with a child blocked on a full pipe.
 */
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tollgard::testing {

struct ProcessResult {
  int status = -1;  // exit status, or -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs `argv` in `cwd` (empty: inherit) to completion, capturing both outputs.
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& cwd = "") {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]), close(out_pipe[1]), close(err_pipe[0]), close(err_pipe[1]);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // No PATH search is done, so argv[0] must be a path, and a relative one is resolved after the
    // chdir.
    execv(args[0], args.data());
    _exit(127);
  }
  // The read ends report end of file only once every copy of the write ends is closed, the
  // parent's included.
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  // Drain both pipes without letting either fill up.
  fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
  fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true;
  char buf[4096];
  while (out_open || err_open) {
    // select overwrites the set, so it is rebuilt on each pass.
    fd_set fds;
    FD_ZERO(&fds);
    if (out_open) FD_SET(out_pipe[0], &fds);
    if (err_open) FD_SET(err_pipe[0], &fds);
    if (select(std::max(out_pipe[0], err_pipe[0]) + 1, &fds, nullptr, nullptr, nullptr) < 0) break;
    for (auto [fd, open, sink] :
         {std::tuple{out_pipe[0], &out_open, &result.out}, std::tuple{err_pipe[0], &err_open, &result.err}}) {
      if (!*open || !FD_ISSET(fd, &fds)) continue;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        sink->append(buf, static_cast<std::size_t>(n));
      } else {
        *open = false;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

}  // namespace tollgard::testing
