// Restarting frps on Windows: through the service control manager, with a
// stand-in frps registered as a service for the test, and through cmd.
#ifdef _WIN32

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/service_control.h"
#include "service/frps_restart.h"
#include "support/temp_dir.h"
#include "util/windows/wide.h"

namespace tollgard::service {
namespace {

using namespace std::chrono_literals;

// A file that can't be opened reads as an empty string, which stands for "no events yet" and for
// "no marker written". Binary mode keeps "\r\n" as it is, so the output of cmd can be compared
// byte for byte.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stand-in's path as Windows names it (the build gives it in POSIX form
// when it cross-compiles).
std::string StandinPath() {
  std::string path = FRPS_STANDIN_BIN;
  // A POSIX path gets a drive and then backslashes: "/build/frps.exe" becomes "Z:\build\frps.exe".
  if (path.starts_with("/")) path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The stand-in frps registered as a service for the life of the object; its
// log holds a "start PID" or "stop PID" line for each start and stop.
class StandinService {
 public:
  // The constructor doesn't throw. A test must check error() for 0 before it uses the object,
  // because the service handle may be null.
  StandinService(const std::string& name, const std::string& log, int stop_delay_ms = 0)
      : name_(util::Widen(name)), log_(log) {
    manager_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // Both paths are quoted since they may hold spaces; the delay follows as the last argument, as
    // in "...frps.exe" service "...slow.log" 1500.
    const std::wstring command = L"\"" + util::Widen(StandinPath()) + L"\" service \"" + util::Widen(log) +
                                 L"\" " + std::to_wstring(stop_delay_ms);
    service_ = ::CreateServiceW(manager_, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // The error code is taken right after CreateServiceW, before another API call can overwrite
    // it.
    error_ = service_ == nullptr ? ::GetLastError() : 0;
  }
  ~StandinService() {
    if (service_ != nullptr) {
      SERVICE_STATUS status{};
      ::ControlService(service_, SERVICE_CONTROL_STOP, &status);
      // DeleteService only marks a running service for deletion, so the stop is awaited first. It
      // also gives the process time to end before the temporary directory with its log goes, as
      // the tests declare that directory before the service.
      AwaitState(SERVICE_STOPPED);
      ::DeleteService(service_);
      ::CloseServiceHandle(service_);
    }
    if (manager_ != nullptr) ::CloseServiceHandle(manager_);
  }
  // A copy would close the same handles and delete the same service a second time.
  StandinService(const StandinService&) = delete;
  StandinService& operator=(const StandinService&) = delete;

  DWORD error() const { return error_; }

  // Polls every 20 ms for at most 20 s. A failed query counts as "not yet", so a lasting failure
  // ends in false as well.
  bool AwaitState(DWORD state) {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < giveUp) {
      SERVICE_STATUS status{};
      if (::QueryServiceStatus(service_, &status) && status.dwCurrentState == state) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // The log's lines with the process ids replaced by the order in which the
  // ids first appear: "start 1\nstop 1\nstart 2\n".
  std::string Events() {
    std::istringstream lines(ReadText(log_));
    std::vector<std::string> pids;
    std::string what, pid, events;
    while (lines >> what >> pid) {
      auto known = std::find(pids.begin(), pids.end(), pid);
      // insert may move the elements, so the iterator it returns replaces the old one and the
      // subtraction below stays valid.
      if (known == pids.end()) known = pids.insert(pids.end(), pid);
      // With the log "start 4120, stop 4120, start 988" the positions are 0, 0 and 1, which gives
      // "start 1", "stop 1" and "start 2".
      events += what + " " + std::to_string(known - pids.begin() + 1) + "\n";
    }
    return events;
  }

  // Waits until the log shows `count` events.
  std::string AwaitEvents(std::size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + 20s;
    std::string events = Events();
    // The count is a minimum: surplus events already logged are returned too. On a time-out the
    // events seen so far come back, so the caller's comparison shows what is missing.
    while (std::count(events.begin(), events.end(), '\n') < static_cast<long>(count) &&
           std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(20ms);
      events = Events();
    }
    return events;
  }

 private:
  std::wstring name_;
  std::string log_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  DWORD error_ = 0;
};

// Service names are shared by the whole machine; the process id keeps test runs at the same time
// apart.
std::string ServiceName(const char* what) {
  return std::string("tollgard-test-frps-") + what + "-" + std::to_string(::GetCurrentProcessId());
}

FrpsTimings NoPause() {
  FrpsTimings timings;
  timings.restartPause = 0ms;
  return timings;
}

TEST(RestartFrpsService, StopsWaitsAndStartsTheServiceAgain) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    bool running_before;
    int stop_delay_ms;
    std::string events;
  };
  const Case cases[] = {
      {"running", true, 0, "start 1\nstop 1\nstart 2\n"},
      // The start waits until the old frps has stopped, however long it takes.
      {"slow", true, 1500, "start 1\nstop 1\nstart 2\n"},
      {"stopped", false, 0, "start 1\n"},
  };
  for (const Case& c : cases) {
    const std::string log = dir / (std::string(c.name) + ".log");
    StandinService frps(ServiceName(c.name), log, c.stop_delay_ms);
    ASSERT_EQ(frps.error(), 0u) << c.name;
    if (c.running_before) {
      auto started = platform::StartWindowsService(ServiceName(c.name));
      // The streamed message is evaluated only when the assertion fails, so error() isn't asked of
      // a successful result.
      ASSERT_TRUE(started) << c.name << ": " << started.error().message();
      // The first start must be in the log before the restart, or the events of the two could not
      // be told apart.
      ASSERT_EQ(frps.AwaitEvents(1), "start 1\n") << c.name;
    }
    auto restarted = restartFrpsService(ServiceName(c.name), NoPause());
    ASSERT_TRUE(restarted) << c.name << ": " << restarted.error().message();
    // A running service logs its first start, the stop and the new start; a stopped one logs a
    // single start.
    const std::size_t events = c.running_before ? 3 : 1;
    EXPECT_EQ(frps.AwaitEvents(events), c.events) << c.name;
  }
}

TEST(RestartFrpsService, AStopThatTakesTooLongIsATimeOut) {
  testing::TempDir dir;
  StandinService frps(ServiceName("stuck"), dir / "stuck.log", 3000);
  ASSERT_EQ(frps.error(), 0u);
  auto started = platform::StartWindowsService(ServiceName("stuck"));
  ASSERT_TRUE(started) << started.error().message();
  ASSERT_EQ(frps.AwaitEvents(1), "start 1\n");
  FrpsTimings timings = NoPause();
  timings.commandLimits.exitWithin = 300ms;
  auto restarted = restartFrpsService(ServiceName("stuck"), timings);
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error().message(), "重启 frps 超时");
  EXPECT_EQ(frps.AwaitEvents(2), "start 1\nstop 1\n");  // and not started again
}

TEST(RestartFrpsService, AServiceThatIsNotThereIsReportedWithTheManagersWords) {
  auto restarted = restartFrpsService("tollgard-no-such-service", NoPause());
  ASSERT_FALSE(restarted);
  const std::string message = restarted.error().message();
  // Only the two ends are compared, because the text between them comes from Windows and depends
  // on its language.
  EXPECT_TRUE(message.starts_with("重启 frps 服务失败: OpenService tollgard-no-such-service: ")) << message;
  EXPECT_TRUE(message.ends_with(", 输出: ")) << message;
}

TEST(RestartWithCommand, CmdRunsTheCommandAsConfigured) {
  testing::TempDir dir;
  const std::string marker = dir / "restarted marker.txt";
  struct Case {
    std::string command;
    std::string error;   // empty: success
    std::string marker;  // what the command left in `marker`
  };
  // The first command needs its quotes to reach cmd unchanged: echo prints them, and they hold
  // together a path with a space. The second shows that the exit code and the output both end up
  // in the error.
  const Case cases[] = {
      {"echo \"frps svc\"> \"" + marker + "\"", "", "\"frps svc\"\r\n"},
      {"echo restarting& exit /b 2", "执行重启命令失败: exit status 2, 输出: restarting\r\n", ""},
  };
  for (const Case& c : cases) {
    // Without this the marker of the first case would still be there when the second expects none.
    std::remove(marker.c_str());
    auto restarted = restartWithCommand(c.command, {});
    if (c.error.empty()) {
      EXPECT_TRUE(restarted) << c.command << ": " << restarted.error().message();
    } else {
      ASSERT_FALSE(restarted) << c.command;
      EXPECT_EQ(restarted.error().message(), c.error);
    }
    EXPECT_EQ(ReadText(marker), c.marker) << c.command;
  }
}

}  // namespace
}  // namespace tollgard::service

#endif
