/*
 * Holds the version, commit and build time macros as constants and joins them for display.
 */
#include "version/version.h"

namespace tollgard::version {

const char* const kVersion = TOLLGARD_VERSION;
const char* const kCommit = TOLLGARD_COMMIT;
const char* const kBuildTime = TOLLGARD_BUILD_TIME;

std::string Full() {
  return std::string(kVersion) + " (" + kCommit + ", " + kBuildTime + ")";
}

}  // namespace tollgard::version
