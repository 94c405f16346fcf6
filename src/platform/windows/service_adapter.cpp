#include "platform/service_adapter.h"

#include <windows.h>
// windows.h first
#include <tlhelp32.h>

#include <optional>

#include "platform/windows/service_lifecycle.h"
#include "platform/windows/service_role.h"
#include "platform/windows/windows_text.h"
#include "util/windows/wide.h"

namespace tollgard::platform {
namespace {

// What the dispatcher's thread needs: the service table entry can carry no
// context, and a process runs one service.
struct Dispatch {
  std::wstring name;
  const RunFunction* run = nullptr;
  std::optional<util::Error> error;
};
Dispatch* dispatch = nullptr;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void* context) {
  auto* lifecycle = static_cast<ServiceLifecycle*>(context);
  return lifecycle->Control(control) ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  SERVICE_STATUS_HANDLE handle = nullptr;
  ServiceLifecycle lifecycle(*dispatch->run, [&handle](const ServiceStatusReport& report) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = report.state;
    status.dwControlsAccepted = report.accepts;
    status.dwWin32ExitCode = report.exit_code;
    ::SetServiceStatus(handle, &status);
  });
  handle = ::RegisterServiceCtrlHandlerExW(dispatch->name.c_str(), OnControl, &lifecycle);
  if (handle == nullptr) {
    dispatch->error = WindowsError("RegisterServiceCtrlHandlerEx", "", ::GetLastError());
    return;
  }
  runningAsService = true;
  lifecycle.Execute();
}

// Whether the service control manager (services.exe) started this process,
// as .NET and Go ask it. Without this, a console start would wait for the
// dispatcher's refusal, which takes 10 s under wine. Any failure answers no.
bool StartedByServiceManager() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD self = ::GetCurrentProcessId();
  std::optional<DWORD> parent;
  std::wstring parent_name;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  // Two passes: the parent may come before this process in the list.
  for (int pass = 0; pass < 2; ++pass) {
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
      if (pass == 0 && entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
      if (pass == 1 && parent && entry.th32ProcessID == *parent) parent_name = entry.szExeFile;
    }
  }
  ::CloseHandle(snapshot);
  return ::CompareStringOrdinal(parent_name.c_str(), -1, L"services.exe", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

util::Result<bool> RunIfService(const std::string& name, const RunFunction& run) {
  if (!StartedByServiceManager()) return false;
  Dispatch current{util::Widen(name), &run, std::nullopt};
  dispatch = &current;
  SERVICE_TABLE_ENTRYW table[] = {{current.name.data(), ServiceMain}, {nullptr, nullptr}};
  // The service manager refuses a process it did not start (a program
  // merely named services.exe started us) with
  // ERROR_FAILED_SERVICE_CONTROLLER_CONNECT: a console start after all.
  const bool connected = ::StartServiceCtrlDispatcherW(table) != 0;
  const DWORD err = connected ? 0 : ::GetLastError();
  runningAsService = false;
  dispatch = nullptr;
  if (!connected) {
    if (err == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return false;
    return util::fail(WindowsError("StartServiceCtrlDispatcher", "", err));
  }
  if (current.error) return util::fail(*current.error);
  return true;
}

}  // namespace tollgard::platform
