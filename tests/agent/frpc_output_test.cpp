// frpc's log lines as the agent passes them on: without terminal escapes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/frpc_output.h"

namespace tollgard::agent {
namespace {

struct Line {
  const char* name;
  std::string in;
  std::string out;
};

// Each row pairs raw text with what must remain. An unfinished sequence at the end of the text is
// dropped, while one broken by a byte that cannot belong to it ends there: in "a ESC [12 TAB b"
// the tab and the b survive.
TEST(StripTerminalEscapesTest, RemovesEveryEscapeSequenceAndNothingElse) {
  // The save and restore row is built from pieces because a \x escape takes every hex digit that
  // follows: "\x1b7b" would be read as one number, not as ESC, 7 and b.
  const std::vector<Line> lines = {
      {"plain", "2026-12-18 10:00:00.000 [I] [client/service.go:295] login to server success",
       "2026-12-18 10:00:00.000 [I] [client/service.go:295] login to server success"},
      {"frpc's coloured level",
       "2026-12-18 10:00:00.000 \x1b[1;34m[I]\x1b[0m [proxy_manager.go:177] [web] start proxy success",
       "2026-12-18 10:00:00.000 [I] [proxy_manager.go:177] [web] start proxy success"},
      {"a whole coloured line", "\x1b[1;31m2026-12-18 [E] login to the server failed\x1b[0m",
       "2026-12-18 [E] login to the server failed"},
      {"reset without parameters", "a\x1b[mb", "ab"},
      {"private parameters and an intermediate byte", "a\x1b[?25lb\x1b[1 qc", "abc"},
      {"cursor movement", "\x1b[2K\x1b[1Gprogress 50%", "progress 50%"},
      {"OSC title ended by BEL", "\x1b]0;frpc\x07started", "started"},
      {"OSC link ended by ESC \\", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"save, restore and character set choice", std::string("a\x1b") + "7b\x1b" + "8c\x1b(Bd", "abcd"},
      {"cut off at the end", "done\x1b[1;3", "done"},
      {"a lone ESC at the end", "done\x1b", "done"},
      {"a CSI without its final byte", "a\x1b[12\tb", "a\tb"},
      {"UTF-8 and tabs untouched", "\x1b[32m登录成功\x1b[0m\tok", "登录成功\tok"},
      {"empty", "", ""},
  };
  for (const Line& l : lines) {
    // The row's name tells which case failed, as escapes are hard to read in the output.
    EXPECT_EQ(StripTerminalEscapes(l.in), l.out) << l.name;
  }
}

}  // namespace
}  // namespace tollgard::agent
