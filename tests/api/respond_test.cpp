// The one mapping from an error's kind to the answer's status.
#include "api/respond.h"

#include <gtest/gtest.h>

namespace tollgard::api {
namespace {

using util::Error;
using util::ErrorKind;

TEST(WriteError, TheKindChoosesTheStatus) {
  struct Case {
    ErrorKind kind;
    unsigned status;          // by the kind alone
    // Only not-found and conflict change to 400 here; authentication, permission, throttling and
    // server-side kinds keep their own status.
    unsigned refused_as_400;  // on a route that answers refusals with 400
  } cases[] = {
      {ErrorKind::kInvalid, 400, 400},   {ErrorKind::kUnauthorized, 401, 401},
      {ErrorKind::kForbidden, 403, 403}, {ErrorKind::kNotFound, 404, 400},
      {ErrorKind::kConflict, 409, 400},  {ErrorKind::kUnavailable, 503, 503},
      {ErrorKind::kThrottled, 429, 429}, {ErrorKind::kInternal, 500, 500},
  };
  for (const auto& c : cases) {
    // Names the kind in a failure message, since all cases share the same assertions.
    SCOPED_TRACE(static_cast<int>(c.kind));
    Error e("出错了", c.kind);
    Response plain = writeError(e);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(plain.body, "{\"error\":\"出错了\"}\n");
    EXPECT_EQ(writeError(e, 400).status, c.refused_as_400);
  }
}

TEST(WriteError, AWrappedErrorKeepsTheKindOfItsCause) {
  // An error built without a kind counts as internal. Wrapping keeps that, so it stays 500 even on
  // a route that answers refusals with 400.
  Error storage = util::wrap("保存失败", Error("database or disk is full"));
  EXPECT_EQ(writeError(storage, 400).status, 500);
  Error refused = util::wrap("保存失败", Error("名称不合法", ErrorKind::kInvalid));
  EXPECT_EQ(writeError(refused, 400).status, 400);
  // Here the status follows from an ErrorCode: not-found gives 404 and a constraint violation
  // counts as a conflict, 409.
  EXPECT_EQ(writeError(Error("记录不存在", util::ErrorCode::kNotFound)).status, 404);
  EXPECT_EQ(writeError(Error("UNIQUE constraint failed", util::ErrorCode::kConstraint)).status, 409);
}

}  // namespace
}  // namespace tollgard::api
