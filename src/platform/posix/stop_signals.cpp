#include <pthread.h>
#include <signal.h>

#include "platform/stop_signals.h"

namespace tollgard::platform {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);  // wakes the waiter when it is no longer needed
  return set;
}

}  // namespace

StopSignals::StopSignals(std::stop_source source) {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::jthread([source, set](std::stop_token own) mutable {
    while (true) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      if (own.stop_requested()) return;
      if (sig == SIGINT || sig == SIGTERM) source.request_stop();
    }
  });
}

StopSignals::~StopSignals() {
  waiter_.request_stop();
  pthread_kill(waiter_.native_handle(), SIGUSR2);
  waiter_.join();
  // Leave SIGINT/SIGTERM blocked: the process is about to end, and a signal
  // arriving now should not cut the last clean-up short.
}

}  // namespace tollgard::platform
