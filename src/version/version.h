#pragma once

#include <string>

namespace tollgard::version {

// Fixed at build time (CMake cache variables TOLLGARD_VERSION, TOLLGARD_COMMIT, TOLLGARD_BUILD_TIME).
extern const char* const kVersion;
extern const char* const kCommit;
extern const char* const kBuildTime;

// "0.1.0 (unknown, 2026-12-02T13:11:31Z)": version, commit and build time.
std::string Full();

}  // namespace tollgard::version
