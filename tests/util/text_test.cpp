/*
 * Checks the text and path helpers with tables that pair an input with its exact expected output.
 * Lengths are in bytes while cuts and escapes follow UTF-8 characters, so the tables mix one- to
 * four-byte characters with invalid bytes. The path rules differ by platform, and only the
 * matching CleanPath test is compiled.
 */
#include <gtest/gtest.h>

#include "util/go_quote.h"
#include "util/path.h"
#include "util/text.h"

namespace tollgard::util {
namespace {

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Blanks such as U+3000 take several bytes in UTF-8, so trimming has to go by character. Inner
  // spaces stay, and the invalid byte \xff is not white space, so only the space after it goes.
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u3000全角\u3000", "全角"},
      {"\u00a0nbsp\u0085", "nbsp"},
      {"\u2028line\u2029", "line"},
      {"", ""},
      {"   ", ""},
      {"\xff ", "\xff"},
      {"中", "中"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Truncate, CutsOnACharacterBoundaryAndMarksTheCut) {
  struct Case {
    const char* what;
    std::string in;
    std::size_t max;
    std::string want;
  };
  // The limit includes the three bytes of the mark, so a limit of 10 leaves room for 7. Three
  // emoji take 12 bytes: one fits in 4, a second would need 8, and the result is 7 bytes long. In
  // "ab中文字x" the room is 8, which 2 + 3 + 3 fills exactly.
  const Case cases[] = {
      {"short", "abc", 10, "abc"},
      {"exactly the limit", "abcdefghij", 10, "abcdefghij"},
      {"one byte over", "abcdefghijk", 10, "abcdefg…"},
      {"empty", "", 3, ""},
      {"nothing but the mark", "abcd", 3, "…"},
      // 中 is three bytes: seven bytes of room hold two of them.
      {"three-byte characters", "中文字符", 10, "中文…"},
      {"a character that ends exactly at the room", "ab中文字x", 11, "ab中文…"},
      {"four-byte characters", "😀😀😀", 10, "😀…"},
      {"invalid bytes count one each", std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5", 11), 10,
       std::string("\xff\xfe\xfd\xfc\xfb\xfa\xf9", 7) + "…"},
  };
  for (const Case& c : cases) {
    std::string got = Truncate(c.in, c.max);
    EXPECT_EQ(got, c.want) << c.what;
    // Checked apart from the text, so a wrong row in the table cannot hide a result over the
    // limit.
    EXPECT_LE(got.size(), c.max) << c.what;
  }
}

TEST(Truncate, LoggedTextKeeps256Bytes) {
  const std::string two_mib(2 << 20, 'a');
  EXPECT_EQ(LoggedText(two_mib), std::string(253, 'a') + "…");
  // Exactly 256 bytes pass unchanged; the mark appears only when something is cut.
  EXPECT_EQ(LoggedText(std::string(256, 'a')), std::string(256, 'a'));
  // 84 three-byte characters fill 252 of the 253 bytes beside the mark.
  std::string han;
  for (int i = 0; i < 100; ++i) han += "中";
  std::string cut = LoggedText(han);
  // The result is 255 bytes, not 256: the one byte left over cannot hold another character.
  EXPECT_EQ(cut.size(), 84 * 3 + 3u);
  EXPECT_TRUE(cut.ends_with("中…"));
}

TEST(GoQuote, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"back\\slash \"q\"", R"("back\\slash \"q\"")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {"\x01", R"("\x01")"},
      {"\x7f", R"("\x7f")"},
      {"\u00a0", R"("\u00a0")"},
      {"\u3000", R"("\u3000")"},
      {"中文", R"("中文")"},
      {"\xff", R"("\xff")"},
      {"😀", R"("😀")"},
      {"\u200b", R"("\u200b")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const Case& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

#ifndef _WIN32
TEST(CleanPath, Lexical) {
  struct Case {
    std::string in;
    std::string want;
  };
  // In "/a/../../b" the first ".." cancels a and the second is dropped at the root. In "a/../.."
  // the second has nothing left to cancel and must stay, because the path is relative.
  const Case cases[] = {
      {"", "."},        {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"},
      {"../x", "../x"}, {"a/../..", ".."},      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("/srv/app", "./data"), "/srv/app/data");
  EXPECT_EQ(DirName("/srv/app/x.toml"), "/srv/app");
  EXPECT_EQ(DirName("x.toml"), ".");
  for (const char* path : {"/", "/srv", "//x"}) EXPECT_TRUE(IsAbsolutePath(path)) << path;
  // A drive letter or backslashes mean nothing here; only a leading slash makes a path absolute.
  for (const char* path : {"", "x", "./x", "C:/x", "\\\\server\\share"})
    EXPECT_FALSE(IsAbsolutePath(path)) << path;
}
#else
// Windows: both slashes separate, the volume stays in front, backslashes come out.
TEST(CleanPath, LexicalWithVolumes) {
  struct Case {
    std::string in;
    std::string want;
  };
  // "C:" without a slash means the current folder of that drive, so it becomes "C:." and not the
  // root "C:\". Likewise "C:x\..\y" stays relative to the drive, while ".." directly after "C:\"
  // is dropped.
  const Case cases[] = {
      {"", "."},
      {"a//b/./c/", "a\\b\\c"},
      {"a\\..\\..", ".."},
      {"C:\\app\\..\\data\\", "C:\\data"},
      {"C:/app/./data", "C:\\app\\data"},
      {"C:\\..\\x", "C:\\x"},
      {"C:", "C:."},
      {"C:x\\..\\y", "C:y"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"//server/share", "\\\\server\\share"},
      {"\\", "\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("C:\\app", "./data"), "C:\\app\\data");
  EXPECT_EQ(JoinPath("C:\\app", "data/frps.toml"), "C:\\app\\data\\frps.toml");
  EXPECT_EQ(DirName("C:\\app\\x.toml"), "C:\\app");
  EXPECT_EQ(DirName("C:/app/x.toml"), "C:\\app");
  EXPECT_EQ(DirName("C:\\x.toml"), "C:\\");
  // The share is the root of its volume, so the trailing backslash stays, as it does for "C:\".
  EXPECT_EQ(DirName("\\\\server\\share\\x.toml"), "\\\\server\\share\\");
  EXPECT_EQ(DirName("x.toml"), ".");
  for (const char* path : {"C:\\", "c:/x", "\\\\server\\share", "//server/share/x"}) {
    EXPECT_TRUE(IsAbsolutePath(path)) << path;
  }
  // "\x" and "/x" depend on the current drive and "C:x" on that drive's current folder, so none of
  // them is absolute.
  for (const char* path : {"", "x", "C:", "C:x", "\\x", "/x"}) EXPECT_FALSE(IsAbsolutePath(path)) << path;
}
#endif

}  // namespace
}  // namespace tollgard::util
