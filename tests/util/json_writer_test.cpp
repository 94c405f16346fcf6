/*
 * Checks string escaping, and the nesting, commas and closing line feed of what JsonWriter puts
 * out.
 */
#include "util/json_writer.h"

#include <gtest/gtest.h>

namespace tollgard::util {
namespace {

TEST(JsonString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},
      {"中文", R"("中文")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"bad\xff\xfe", R"("bad\ufffd\ufffd")"},
      {"trunc\xe4\xb8", R"("trunc\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is invalid
      {"😀", R"("😀")"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JsonWriter, NestedValuesInWrittenOrderWithTrailingLineFeed) {
  JsonWriter w;
  w.BeginObject();
  w.Member("z", int64_t{-5});
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  // The empty object and the empty array show that commas go between siblings, with none inside {}
  // or [].
  w.BeginObject();
  w.EndObject();
  w.Null();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Member("ok", true);
  w.Key("raw");
  // Raw puts its text in as a value, with no quoting or escaping.
  w.Raw("{\"x\":1}");
  w.Key("d");
  w.Double(1.5);
  w.EndObject();
  EXPECT_EQ(w.Finish(), "{\"z\":-5,\"list\":[1,{},null,[]],\"ok\":true,\"raw\":{\"x\":1},\"d\":1.5}\n");
}

TEST(JsonWriter, TopLevelScalar) {
  JsonWriter w;
  w.String("<");
  EXPECT_EQ(w.Finish(), "\"\\u003c\"\n");
}

}  // namespace
}  // namespace tollgard::util
