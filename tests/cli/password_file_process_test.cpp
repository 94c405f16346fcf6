// -admin-password-file: a generated password goes to a file (0600), not to
// standard output, which a package manager keeps in its log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "cli/running_server.h"
#include "support/free_port.h"
#include "support/http_test_client.h"
#include "support/process.h"
#include "support/scoped_umask.h"
#include "support/temp_dir.h"
#include "util/fs.h"

namespace tollgard {
namespace {

using testing::FreePort;
using testing::RunProcess;
using testing::TempDir;

// Permission bits only; -1 stands for a file that cannot be examined and equals no real mode.
int ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The password the file holds: "tollgard_" and 12 hex digits, one line.
std::string PasswordIn(const std::string& path) {
  std::string text = util::ReadFile(path).value_or("");
  std::smatch found;
  // regex_match must cover the whole text, so leftover old content or a second line fails here, as
  // does a missing file, which reads as empty.
  EXPECT_TRUE(std::regex_match(text, found, std::regex("(tollgard_[0-9a-f]{12})\n"))) << text;
  // After a failed match `found` is empty. The empty string returned then also fails the callers'
  // "not printed" checks, because find("") succeeds at position 0.
  return found.size() > 1 ? found[1].str() : "";
}

TEST(PasswordFile, InitAndAdminPasswordWriteTheGeneratedPasswordThereAndPrintOnlyWhere) {
  // The child processes inherit this mask. It takes away only write permission for group and
  // others, so a file created with 0666 would come out as 0644; the 0600 expected below must
  // therefore come from the program and not from a strict mask in the environment.
  testing::ScopedUmask wide(022);
  TempDir dir;
  const int admin = FreePort();
  const std::string config = dir / "tollgard-web.toml";
  ASSERT_TRUE(util::WriteFile(config,
                              "admin_addr = \"127.0.0.1\"\nadmin_port = " + std::to_string(admin) +
                                  "\nplugin_port = " + std::to_string(FreePort()) + "\nfrps_bin = \"" +
                                  FRPS_STANDIN_BIN + "\"\nfrps_dashboard_url = \"http://127.0.0.1:1\"\n" +
                                  "log_file = \"\"\n",
                              0600));
  const std::string file = dir / "initial-admin-password";
  auto init = RunProcess({TOLLGARD_BIN, "init", "-c", config, "-admin-password-file", file}, dir.path());
  ASSERT_EQ(init.status, 0) << init.out;
  const std::string first = PasswordIn(file);
  EXPECT_EQ(ModeOf(file), 0600);
  EXPECT_NE(init.out.find("管理员已创建: admin（密码已写入 " + file + "）\n请登录后台后立即修改密码。\n"),
            std::string::npos)
      << init.out;
  // The output may name the file but must not contain the password itself.
  EXPECT_EQ(init.out.find(first), std::string::npos) << init.out;

  // A file prepared by someone else (postinst, for the service user) keeps its mode.
  const std::string given = dir / "prepared";
  ASSERT_TRUE(util::WriteFile(given, "old\n", 0640));
  // chmod is not subject to the umask, so the starting mode is exactly 0640 however the file was
  // created.
  ASSERT_EQ(::chmod(given.c_str(), 0640), 0);
  auto reset =
      RunProcess({TOLLGARD_BIN, "admin-password", "-c", config, "-admin-password-file", given}, dir.path());
  ASSERT_EQ(reset.status, 0) << reset.out;
  const std::string second = PasswordIn(given);
  // PasswordIn has already shown that "old" is gone; this shows that a new password was generated
  // and the first not reused.
  EXPECT_NE(second, first);
  EXPECT_EQ(ModeOf(given), 0640);
  EXPECT_NE(reset.out.find("管理员 admin 的新密码已写入 " + given + "\n"), std::string::npos) << reset.out;
  EXPECT_EQ(reset.out.find(second), std::string::npos) << reset.out;

  // A file that cannot be written: status 1, and the password stays as it was.
  auto refused = RunProcess(
      {TOLLGARD_BIN, "admin-password", "-c", config, "-admin-password-file", dir / "missing/dir/pw"},
      dir.path());
  // The parent directories do not exist and are not created, so the open fails.
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(refused.out.find("写入密码文件失败: open " + dir / "missing/dir/pw"), std::string::npos)
      << refused.out;

  // Started only after the refused attempt. The login with `second` then proves two things at
  // once: the password in the file is the one stored, and the failed run did not replace it.
  testing::RunningServer server(config, dir.path(), dir / "out.txt");
  ASSERT_TRUE(testing::WaitHealthy(admin)) << util::ReadFile(dir / "out.txt").value_or("");
  EXPECT_EQ(testing::Fetch(admin, "POST", "/api/admin/login",
                           R"({"username":"admin","password":")" + second + R"("})")
                .status,
            200);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
}

}  // namespace
}  // namespace tollgard
