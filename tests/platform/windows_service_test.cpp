// The service life cycle as the service control manager sees it: the status
// reports, the controls, and the exit code.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/service_adapter.h"
#include "platform/windows/service_lifecycle.h"

namespace tollgard::platform {
namespace {

using namespace std::chrono_literals;

// Plays the service control manager against a ServiceLifecycle: Execute blocks the test's thread
// while, where controls are needed, a second thread sends them. The two sides meet in Reports,
// which the lifecycle fills through its sink and the controller polls. Controllers wait for
// SERVICE_RUNNING before they send anything, which keeps the order of reports fixed. The lists are
// compared after Execute has returned and any controller has been joined. This constant is the set
// of controls expected to be accepted while running.
constexpr DWORD kStopAndShutdown = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;

// The reports the lifecycle made, in order.
class Reports {
 public:
  // The function keeps a pointer to this object, so Reports must outlive the lifecycle; the tests
  // declare it first for that reason. The lock is needed because the controller reads while
  // reports still arrive.
  ServiceLifecycle::Reporter Sink() {
    return [this](const ServiceStatusReport& report) {
      std::lock_guard lock(mu_);
      seen_.push_back(report);
    };
  }
  // Returns a copy made under the lock, so callers can go through it while more reports come in.
  std::vector<ServiceStatusReport> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  // Waits until `state` was reported.
  bool Await(DWORD state) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
      // Looks through everything reported so far, so a state that has already been left again
      // still counts.
      for (const ServiceStatusReport& r : Seen()) {
        if (r.state == state) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<ServiceStatusReport> seen_;
};

// Serves until asked to stop, then answers `answer`.
RunFunction ServeUntilStopped(util::Result<void> answer = {}) {
  // Captures `answer` by value, because the function is called after ServeUntilStopped has
  // returned.
  return [answer](std::stop_token stop) -> util::Result<void> {
    while (!stop.stop_requested()) std::this_thread::sleep_for(5ms);
    return answer;
  };
}

TEST(ServiceLifecycle, AStopOrShutdownRequestStopsTheServerInOrder) {
  for (DWORD control :
       {static_cast<DWORD>(SERVICE_CONTROL_STOP), static_cast<DWORD>(SERVICE_CONTROL_SHUTDOWN)}) {
    // An error the server answers after a requested stop does not fail the service.
    for (util::Result<void> answer :
         {util::Result<void>{}, util::Result<void>(util::fail("closing failed"))}) {
      Reports reports;
      ServiceLifecycle lifecycle(ServeUntilStopped(answer), reports.Sink());
      std::thread controller([&] {
        ASSERT_TRUE(reports.Await(SERVICE_RUNNING));
        EXPECT_TRUE(lifecycle.Control(control));
      });
      EXPECT_EQ(lifecycle.Execute(), 0u);
      controller.join();
      // Each entry holds the state, the accepted controls and the exit code. While the stop is
      // pending no controls are accepted, and the exit code stays 0 even for the answer "closing
      // failed".
      const std::vector<ServiceStatusReport> want = {
          {SERVICE_START_PENDING, 0, 0},
          {SERVICE_RUNNING, kStopAndShutdown, 0},
          {SERVICE_STOP_PENDING, 0, 0},
          {SERVICE_STOPPED, 0, 0},
      };
      EXPECT_EQ(reports.Seen(), want) << "control " << control;
    }
  }
}

TEST(ServiceLifecycle, AServerThatEndsByItselfStopsTheService) {
  struct Case {
    util::Result<void> result;
    DWORD exit_code;
  };
  const Case cases[] = {
      {util::fail("listen tcp 0.0.0.0:7001: address in use"), 1},
      {{}, 0},
  };
  for (const Case& c : cases) {
    Reports reports;
    ServiceLifecycle lifecycle([&](std::stop_token) { return c.result; }, reports.Sink());
    EXPECT_EQ(lifecycle.Execute(), c.exit_code);
    // Nobody asked for a stop, so SERVICE_STOP_PENDING is not reported, and the server's own error
    // becomes exit code 1.
    const std::vector<ServiceStatusReport> want = {
        {SERVICE_START_PENDING, 0, 0},
        {SERVICE_RUNNING, kStopAndShutdown, 0},
        {SERVICE_STOPPED, 0, c.exit_code},
    };
    EXPECT_EQ(reports.Seen(), want);
  }
}

TEST(ServiceLifecycle, InterrogateReportsAgainAndOtherControlsAreIgnored) {
  Reports reports;
  ServiceLifecycle lifecycle(ServeUntilStopped(), reports.Sink());
  std::thread controller([&] {
    ASSERT_TRUE(reports.Await(SERVICE_RUNNING));
    EXPECT_TRUE(lifecycle.Control(SERVICE_CONTROL_INTERROGATE));
    EXPECT_FALSE(lifecycle.Control(SERVICE_CONTROL_PAUSE));
    EXPECT_FALSE(lifecycle.Control(SERVICE_CONTROL_CONTINUE));
    // Gives a wrongly handled pause or continue time to show. The three reports expected are start
    // pending, running, and running again for the interrogation.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reports.Seen().size(), 3u) << "the service stopped without a stop request";
    EXPECT_TRUE(lifecycle.Control(SERVICE_CONTROL_STOP));
  });
  EXPECT_EQ(lifecycle.Execute(), 0u);
  controller.join();
  const std::vector<ServiceStatusReport> want = {
      {SERVICE_START_PENDING, 0, 0},
      {SERVICE_RUNNING, kStopAndShutdown, 0},
      {SERVICE_RUNNING, kStopAndShutdown, 0},
      {SERVICE_STOP_PENDING, 0, 0},
      {SERVICE_STOPPED, 0, 0},
  };
  EXPECT_EQ(reports.Seen(), want);
}

TEST(ServiceLifecycle, AServerThatDoesNotStopInTimeIsLeftBehind) {
  Reports reports;
  // Ignores its stop token and captures nothing: it can still be sleeping after the test has
  // returned, so it must not refer to the test's locals.
  auto stubborn = [](std::stop_token) -> util::Result<void> {
    std::this_thread::sleep_for(5s);
    return {};
  };
  ServiceLifecycle lifecycle(stubborn, reports.Sink(), 200ms);
  std::thread controller([&] {
    ASSERT_TRUE(reports.Await(SERVICE_RUNNING));
    lifecycle.Control(SERVICE_CONTROL_STOP);
  });
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(lifecycle.Execute(), 0u);
  // 3 s lies between the 200 ms allowed for stopping and the server's 5 s sleep, so passing means
  // that Execute did not wait for the server.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  controller.join();
  EXPECT_EQ(reports.Seen().back(), (ServiceStatusReport{SERVICE_STOPPED, 0, 0}));
}

TEST(RunIfService, FromAConsoleTheAnswerIsNoAndNothingRuns) {
  bool ran = false;
  auto answer = RunIfService("tollgard-web", [&](std::stop_token) -> util::Result<void> {
    ran = true;
    return {};
  });
  // Not being a service is a successful answer that holds false, so the result and its value are
  // checked separately.
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_FALSE(*answer);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tollgard::platform

#endif
