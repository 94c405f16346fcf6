/*
 * Checks that wrapping an error puts new text in front yet keeps its code and the original error
 * as the cause.
 */
#include "util/error.h"

#include <gtest/gtest.h>

namespace tollgard::util {
namespace {

Result<int> Inner(bool ok) {
  if (!ok) return fail("记录不存在", ErrorCode::kNotFound);
  return 7;
}

Result<int> Outer(bool ok) {
  // On failure TRY_WRAP returns from Outer at once with the wrapped error; on success it yields 7,
  // and Outer returns 8.
  int v = TRY_WRAP(Inner(ok), "读取失败");
  return v + 1;
}

TEST(Error, WrapKeepsCauseAndIdentity) {
  EXPECT_EQ(Outer(true).value(), 8);
  auto r = Outer(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "读取失败: 记录不存在");
  EXPECT_TRUE(r.error().Is(ErrorCode::kNotFound));
  ASSERT_NE(r.error().cause(), nullptr);
  EXPECT_EQ(r.error().cause()->message(), "记录不存在");
  EXPECT_FALSE(Error("x").Is(ErrorCode::kNotFound));
}

}  // namespace
}  // namespace tollgard::util
