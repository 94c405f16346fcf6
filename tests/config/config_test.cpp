/*
 * Writes small TOML files into temporary directories, loads them and compares the Config, then
 * saves Configs and compares the file byte for byte. Load starts from the values of Default, lays
 * the file's keys over them and resolves relative paths against the file's directory, while Save
 * writes the values as they stand. The error cases pin the message texts and which of two errors
 * is reported first.
 */
#include "config/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/full_disk.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard::config {
namespace {

using testing::TempDir;

TEST(ConfigLoad, MissingFileGivesDefaultsBesideTheFile) {
  TempDir dir;
  std::string path = dir / "app/absent.toml";
  auto cfg = Load(path);
  ASSERT_TRUE(cfg);
  // The expected value differs from Default in the config path and three resolved paths: "./data"
  // becomes "app/data" under the temporary directory, with the "./" gone. Comparing the whole
  // Config shows that no other field changes.
  Config want = Default();
  want.ConfigPath = path;
  want.DataDir = dir / "app/data";
  want.FrpsConfigPath = dir / "app/data/frps.toml";
  want.LogFile = dir / "app/data/tollgard-web.log";
  EXPECT_EQ(*cfg, want);
  EXPECT_FALSE(std::filesystem::exists(dir / "app"));  // nothing is written

  // No path at all: the defaults stay relative to the working directory.
  Config none = Load("").value();
  EXPECT_EQ(none.ConfigPath, "");
  EXPECT_EQ(none.DataDir, "./data");
}

TEST(ConfigLoad, RelativePathsResolveAgainstTheFilesDirectory) {
  TempDir dir;
  std::string path = dir / "app/tollgard-web.toml";
  ASSERT_TRUE(util::MakeDirs(dir / "app"));
  // The key foo and the table extra match no field, and the load must still succeed.
  ASSERT_TRUE(util::WriteFile(path, "admin_port = 8080\nfoo = 1\n[extra]\nx = 'y'\n", 0600));
  Config cfg = Load(path).value();
  std::string base = dir / "app";
  EXPECT_EQ(cfg.ConfigPath, path);
  EXPECT_EQ(cfg.AdminPort, 8080);
  EXPECT_EQ(cfg.DataDir, base + "/data");
  EXPECT_EQ(cfg.FrpsConfigPath, base + "/data/frps.toml");
  EXPECT_EQ(cfg.LogFile, base + "/data/tollgard-web.log");
  EXPECT_EQ(cfg.FrpsBin, "frps");
  EXPECT_EQ(cfg.PluginPort, 7100);
}

TEST(ConfigLoad, OverridesEmptyValuesCaseAndAbsolutePaths) {
  TempDir dir;
  std::string path = dir / "c.toml";
  // An empty log_file stays empty; it neither falls back to the default nor resolves to the file's
  // directory. The upper-case key still finds its field. Load also takes 0 and -1 as they are:
  // judging ranges is left to CheckValues.
  ASSERT_TRUE(util::WriteFile(path,
                              "data_dir = \"/srv/x\"\nlog_file = \"\"\nADMIN_ADDR = \"10.0.0.1\"\n"
                              "frps_bin = \"bin/frps\"\nsession_ttl_hours = 0\nplugin_port = -1\n",
                              0600));
  Config cfg = Load(path).value();
  EXPECT_EQ(cfg.DataDir, "/srv/x");
  EXPECT_EQ(cfg.FrpsConfigPath, dir / "data/frps.toml");  // not under data_dir
  EXPECT_EQ(cfg.LogFile, "");
  EXPECT_EQ(cfg.AdminAddr, "10.0.0.1");
  EXPECT_EQ(cfg.FrpsBin, "bin/frps");  // never resolved
  EXPECT_EQ(cfg.SessionHours, 0);
  EXPECT_EQ(cfg.PluginPort, -1);
}

TEST(ConfigLoad, DecodeErrors) {
  // Three values of the wrong type, one text that is not TOML and one key given twice. All of them
  // must fail the load; in particular 1.5 is not rounded to a port, and the second admin_port does
  // not override the first.
  const char* bodies[] = {
      "admin_port = \"7001\"\n",          "data_dir = 5\n", "admin_port = 1.5\n", "this is not toml\n",
      "admin_port = 1\nadmin_port = 2\n",
  };
  for (const char* body : bodies) {
    TempDir dir;
    std::string path = dir / "bad.toml";
    ASSERT_TRUE(util::WriteFile(path, body, 0600));
    auto cfg = Load(path);
    ASSERT_FALSE(cfg) << body;
    EXPECT_TRUE(cfg.error().message().starts_with("解析配置文件失败: ")) << cfg.error().message();
    // The underlying parser error stays attached to the wrapped one.
    EXPECT_NE(cfg.error().cause(), nullptr);
  }
}

TEST(ConfigLoad, KeysNamingNoFieldAreListed) {
  struct Case {
    const char* body;
    std::vector<std::string> unknown;
  };
  // A table counts once under its own name, so x inside extra is not listed. The dotted key
  // frps.bin makes a table frps and is therefore unknown, although frps_bin exists. The list does
  // not follow the file: foo is written first, yet extra comes first.
  const Case cases[] = {
      {"admin_port = 8080\n", {}},
      {"ADMIN_PORT = 8080\nPlugin_Addr = \"::1\"\n", {}},
      {"adminn_port = 8080\n", {"adminn_port"}},
      {"admin_port = 8080\nfoo = 1\n[extra]\nx = 'y'\n", {"extra", "foo"}},
      {"frps.bin = 'x'\n", {"frps"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "t.toml";
    ASSERT_TRUE(util::WriteFile(path, c.body, 0600));
    auto cfg = Load(path);
    ASSERT_TRUE(cfg) << c.body << ": " << cfg.error().message();
    EXPECT_EQ(cfg->UnknownKeys, c.unknown) << c.body;
  }
  // Never written back.
  Config cfg = Default();
  cfg.UnknownKeys = {"adminn_port"};
  EXPECT_EQ(Encode(cfg), Encode(Default()));
}

TEST(ConfigLoad, RestartModeMustBeOneThatApplyKnows) {
  struct Case {
    const char* mode;
    std::string error;  // empty: loaded
  };
  // Upper and lower case are treated alike, but the loaded value keeps the spelling of the file,
  // so code that reads FrpsRestart can meet "None" or "AUTO". The empty string is accepted too.
  // Spaces are not trimmed: " none" is refused.
  const Case cases[] = {
      {"auto", ""},
      {"command", ""},
      {"none", ""},
      {"None", ""},
      {"AUTO", ""},
      {"", ""},
      {"bogus", "frps_restart_mode 无效: bogus"},
      {" none", "frps_restart_mode 无效:  none"},
      {"restart", "frps_restart_mode 无效: restart"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir / "t.toml";
    ASSERT_TRUE(util::WriteFile(path, std::string("frps_restart_mode = \"") + c.mode + "\"\n", 0600));
    auto cfg = Load(path);
    if (c.error.empty()) {
      ASSERT_TRUE(cfg) << c.mode << ": " << cfg.error().message();
      EXPECT_EQ(cfg->FrpsRestart, c.mode);
    } else {
      ASSERT_FALSE(cfg) << c.mode;
      EXPECT_EQ(cfg.error().message(), c.error);
    }
  }
  // A decode error comes first.
  TempDir dir;
  std::string path = dir / "t.toml";
  // Both lines are wrong here, and the message must be about the port's type, not the mode.
  ASSERT_TRUE(util::WriteFile(path, "frps_restart_mode = \"bogus\"\nadmin_port = \"x\"\n", 0600));
  EXPECT_TRUE(Load(path).error().message().starts_with("解析配置文件失败: "));
}

TEST(ConfigSave, ExactLayoutAndRoundTrip) {
  TempDir dir;
  std::string path = dir / "new/dir/t.toml";
  Config cfg = Default();
  cfg.FrpsCmd = "net \"stop\" C:\\x\ttab";
  // Neither new nor new/dir exists yet, so Save has to create the parent directories. It also
  // records the path in ConfigPath, which the next line checks.
  ASSERT_TRUE(cfg.Save(path));
  EXPECT_EQ(cfg.ConfigPath, path);
  EXPECT_EQ(util::ReadFile(path).value(),
            "data_dir = \"./data\"\n"
            "admin_addr = \"0.0.0.0\"\n"
            "admin_port = 7001\n"
            "plugin_addr = \"127.0.0.1\"\n"
            "plugin_port = 7100\n"
            "public_addr = \"127.0.0.1\"\n"
            "frps_config_path = \"./data/frps.toml\"\n"
            "frps_service_name = \"frps\"\n"
            "frps_restart_mode = \"auto\"\n"
            "frps_restart_command = \"net \\\"stop\\\" C:\\\\x\\ttab\"\n"
            "frps_bin = \"frps\"\n"
            "frps_dashboard_url = \"\"\n"
            "session_ttl_hours = 24\n"
            "log_file = \"./data/tollgard-web.log\"\n"
            "metrics_token = \"\"\n"
            "frps_log_dir = \"\"\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Save wrote "./data" unresolved, and Load resolves it against new/dir, so the reloaded Config
  // equals the saved one except for these three paths.
  Config back = Load(path).value();
  Config want = cfg;
  want.DataDir = dir / "new/dir/data";
  want.FrpsConfigPath = dir / "new/dir/data/frps.toml";
  want.LogFile = dir / "new/dir/data/tollgard-web.log";
  EXPECT_EQ(back, want);

  auto empty = cfg.Save("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "未指定配置文件路径");
}

TEST(ConfigSave, AFullDiskLeavesNoPartialFile) {
  TempDir dir;
  std::string path = dir / "t.toml";
  // The first round saves where no file exists, the second over an existing one. Afterwards the
  // target must be missing or hold its old content: the new text goes to path + ".tmp" first, so a
  // failed write does not touch the target, and the temporary file must be gone too.
  for (bool existed : {false, true}) {
    if (existed) {
      ASSERT_TRUE(util::WriteFile(path, "admin_port = 8080\n", 0600));
    }
    util::Result<void> saved;
    {
      // The shortage lasts only for this block; the checks below and the WriteFile of the next
      // round need a working disk.
      testing::FullDisk full;
      saved = Default().Save(path);
    }
    ASSERT_FALSE(saved) << existed;
    EXPECT_EQ(saved.error().message(), "write " + path + ".tmp: file too large");
    EXPECT_EQ(util::ReadFile(path).value_or("<missing>"), existed ? "admin_port = 8080\n" : "<missing>");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << existed;
  }
}

}  // namespace
}  // namespace tollgard::config
