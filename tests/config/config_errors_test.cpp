// What a configuration file that cannot be read as TOML is told: the place in
// Chinese first, the parser's own words after it.
#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::config {
namespace {

using testing::TempDir;

TEST(ConfigErrors, SayWhereInChineseThenTheParsersWords) {
  struct Case {
    const char* body;
    std::string start;  // the message begins with this
  };
  const Case cases[] = {
      {"admin_port = \n", "解析配置文件失败: 第 1 行第 14 列不是合法的 TOML: "},
      {"data_dir = \"/x\"\nadmin_port = [\n",
       "解析配置文件失败: 第 2 行第 16 列不是合法的 TOML: Error while parsing array"},
      {"data_dir = \"/x\"\nadmin_port = \"7001\"\n",
       "解析配置文件失败: 第 2 行配置项 admin_port 类型错误: toml: line 2 (last key \"admin_port\"): "
       "incompatible types: TOML value has type string; destination has type integer"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir / "bad.toml";
    ASSERT_TRUE(util::WriteFile(path, c.body, 0600));
    auto cfg = Load(path);
    ASSERT_FALSE(cfg) << c.body;
    EXPECT_TRUE(cfg.error().message().starts_with(c.start)) << cfg.error().message();
  }
}

}  // namespace
}  // namespace tollgard::config
