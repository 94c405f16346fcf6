// Configuration files into the loader, written to a scratch file per input.
// A failure always carries the loader's prefix; a loaded configuration has
// its paths made absolute, and written back as a file it loads to the same
// values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "config/config.h"

namespace {

namespace config = tollgard::config;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tollgard-fuzz-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void WriteFile(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), f) == text.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

bool EmptyOrAbsolute(const std::string& path) {
  return path.empty() || path.front() == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchDir dir;
  const std::string path = dir / "tollgard-web.toml";
  WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));

  auto loaded = config::Load(path);
  if (!loaded) {
    FUZZ_CHECK(loaded.error().message().starts_with("解析配置文件失败: "));
    return 0;
  }
  FUZZ_CHECK(loaded->ConfigPath == path);
  FUZZ_CHECK(EmptyOrAbsolute(loaded->DataDir) && EmptyOrAbsolute(loaded->FrpsConfigPath) &&
             EmptyOrAbsolute(loaded->LogFile));

  const std::string again_path = dir / "again.toml";
  WriteFile(again_path, config::Encode(*loaded));
  auto again = config::Load(again_path);
  FUZZ_CHECK(again.has_value());
  again->ConfigPath = path;
  FUZZ_CHECK(*again == *loaded);
  return 0;
}
