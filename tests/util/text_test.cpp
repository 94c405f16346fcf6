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

TEST(CleanPath, Lexical) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", "."},        {"a//b/./c/", "a/b/c"}, {"/a/../../b", "/b"},
      {"../x", "../x"}, {"a/../..", ".."},      {"/", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("/srv/app", "./data"), "/srv/app/data");
  EXPECT_EQ(DirName("/srv/app/x.toml"), "/srv/app");
  EXPECT_EQ(DirName("x.toml"), ".");
}

}  // namespace
}  // namespace tollgard::util
