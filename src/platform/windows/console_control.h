#pragma once

#include <windows.h>

namespace tollgard::platform {

// The console control handler StopSignals installs: turns the event into a
// stop request on every live StopSignals and answers whether it was handled.
// Close, log-off and shutdown return only once every StopSignals is gone (or
// 20 s passed), as the system ends the process when it returns.
BOOL WINAPI OnConsoleControl(DWORD event);

}  // namespace tollgard::platform
