#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "util/error.h"

namespace tollgard::bundled {

// The frps executable this build carries; empty when the build carries none.
std::string_view CarriedFrps();

// File name the carried copy is written under, in data_dir/bin.
#ifdef _WIN32
inline constexpr const char* kFrpsFileName = "frps.exe";
#else
inline constexpr const char* kFrpsFileName = "frps";
#endif

// Writes `bytes` to dir/bin/name unless the file there already has the same
// SHA-256 digest. The file is replaced whole through a ".tmp" file and a rename;
// when the rename fails but an older file exists, that file stays in use (WARN).
util::Result<std::string> Extract(const std::string& dir, const std::string& name, std::string_view bytes);

// The first step of the modes: writes out the carried frps into data_dir/bin.
// An empty path (and no error) when the build carries none.
util::Result<std::string> ensureBundledFrps(const config::Config& cfg);

// ensureBundledFrps as the modes use it: a failure is logged as
// "释放内嵌 frps 失败" and ignored; an empty frps_bin takes the written path.
void WriteOutCarriedFrps(config::Config& cfg);

}  // namespace tollgard::bundled
