// Console control events become one stop request (Windows). The handler is
// called here as the system calls it; the smoke test under wine sends a real
// Ctrl+C to the server. (On POSIX the signals are taken by sigwait on a thread
// of their own, which a test process with threads of its own cannot exercise
// safely.)
#ifdef _WIN32

#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/windows/console_control.h"
#include "platform/windows/service_role.h"

namespace tollgard::platform {
namespace {

using namespace std::chrono_literals;

TEST(StopSignals, AnInterruptStopsEveryLiveRunAndIsSwallowed) {
  for (DWORD event : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
    std::stop_source first, second;
    {
      StopSignals a(first);
      StopSignals b(second);
      EXPECT_EQ(OnConsoleControl(event), TRUE);
      EXPECT_TRUE(first.stop_requested());
      EXPECT_TRUE(second.stop_requested());
      // A second one during shutdown does not end the process either.
      EXPECT_EQ(OnConsoleControl(event), TRUE);
    }
    // Nor does one after the run has stopped: the process is about to end.
    EXPECT_EQ(OnConsoleControl(event), TRUE) << event;
  }
  // A close with nobody left to stop is the system's to handle.
  EXPECT_EQ(OnConsoleControl(CTRL_CLOSE_EVENT), FALSE);
}

TEST(StopSignals, ACloseIsHeldUntilTheRunHasStopped) {
  for (DWORD event : {static_cast<DWORD>(CTRL_CLOSE_EVENT), static_cast<DWORD>(CTRL_LOGOFF_EVENT),
                      static_cast<DWORD>(CTRL_SHUTDOWN_EVENT)}) {
    std::stop_source source;
    std::atomic<bool> returned{false};
    std::thread system;
    {
      StopSignals signals(source);
      system = std::thread([&] {
        EXPECT_EQ(OnConsoleControl(event), TRUE);
        returned = true;
      });
      const auto giveUp = std::chrono::steady_clock::now() + 10s;
      while (!source.stop_requested() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_TRUE(source.stop_requested()) << event;
      std::this_thread::sleep_for(100ms);
      EXPECT_FALSE(returned) << "the process would end before its shutdown, event " << event;
    }
    system.join();
    EXPECT_TRUE(returned);
  }
}

TEST(StopSignals, UnderTheServiceManagerALogOffIsNotAStop) {
  runningAsService = true;
  std::stop_source source;
  {
    StopSignals signals(source);
    EXPECT_EQ(OnConsoleControl(CTRL_LOGOFF_EVENT), FALSE);
    EXPECT_EQ(OnConsoleControl(CTRL_SHUTDOWN_EVENT), FALSE);
    EXPECT_FALSE(source.stop_requested());
  }
  runningAsService = false;
}

}  // namespace
}  // namespace tollgard::platform

#endif
