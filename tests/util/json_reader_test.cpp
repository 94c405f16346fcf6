/*
 * Checks filling a C++ struct from JSON by way of a JsonRecord, which ties member names to fields.
 * Describe ties a Report to a record, ReadJsonRecord parses the text through it, and the tests
 * then look at the Report or at the error. kStrict and kLenient differ in whether an unknown
 * member is an error.
 */
#include "util/json_reader.h"

#include <gtest/gtest.h>

namespace tollgard::util {
namespace {

struct Status {
  std::string name;
  std::string status;
};

struct Report {
  bool running = false;
  std::int64_t count = 0;
  // tags and metas start with an entry, so a test can tell replacing or emptying them from
  // appending.
  std::vector<std::string> tags{"old"};
  std::map<std::string, std::string> metas{{"old", "x"}};
  std::vector<Status> proxies;
  std::string raw;
  struct {
    std::string user;
  } owner;
};

// The record writes into r after this returns, so r must outlive it. The nested owner record comes
// from the caller and so is still there when the text is read.
JsonRecord Describe(Report& r, JsonRecord& owner) {
  owner.Text("user", r.owner.user);
  JsonRecord record;
  record.Bool("running", r.running)
      .Int("count", r.count)
      .TextList("tags", r.tags)
      .TextMap("metas", r.metas)
      .List("proxies", r.proxies,
            [](JsonRecord& e, Status& s) { e.Text("name", s.name).Text("status", s.status); })
      .Raw("raw", r.raw)
      .Record("owner", owner);
  return record;
}

TEST(JsonReaderTest, FillsEveryKindOfMember) {
  Report r;
  JsonRecord owner;
  JsonRecord record = Describe(r, owner);
  auto read = ReadJsonRecord(
      R"({"running":true,"count":-12,"tags":["a",null],"metas":{"k":"v"},)"
      R"("proxies":[{"name":"p1","status":"ok"},{"name":"p2"}],"raw":{"b": [1, "x"]},"owner":{"user":"u"}})",
      record, JsonMembers::kStrict);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(r.running);
  EXPECT_EQ(r.count, -12);
  // A null list element becomes an empty string rather than being dropped.
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(r.metas, (std::map<std::string, std::string>{{"k", "v"}}));
  ASSERT_EQ(r.proxies.size(), 2u);
  EXPECT_EQ(r.proxies[1].name, "p2");
  // p2 has no status member, so the field keeps its default.
  EXPECT_EQ(r.proxies[1].status, "");
  // Raw text is written anew, not copied: the spaces after the colon and the comma are gone.
  EXPECT_EQ(r.raw, R"({"b":[1,"x"]})");
  EXPECT_EQ(r.owner.user, "u");
}

TEST(JsonReaderTest, RawMembersStayJsonThatReadsBackTheSame) {
  const struct {
    const char* raw;
    const char* kept;
  } cases[] = {
      {"1e999", "1e999"},
      {"[0e999,-0e999]", "[0,0]"},
      {R"({"n":[-1e999,1.5,"\u003c"],"k\"":{}})", R"({"n":[-1e999,1.5E0,"<"],"k\"":{}})"},
      {R"("text")", R"("text")"},
  };
  for (const auto& c : cases) {
    Report r;
    JsonRecord owner;
    JsonRecord record = Describe(r, owner);
    auto read = ReadJsonRecord(std::string(R"({"raw":)") + c.raw + "}", record, JsonMembers::kStrict);
    ASSERT_TRUE(read) << c.raw << ": " << read.error().message();
    EXPECT_EQ(r.raw, c.kept) << c.raw;
    Report again;
    JsonRecord owner_again;
    JsonRecord reread = Describe(again, owner_again);
    ASSERT_TRUE(ReadJsonRecord(std::string(R"({"raw":)") + r.raw + "}", reread, JsonMembers::kStrict))
        << r.raw;
    // Reading the kept text once more must not change it: 1.5E0 stays 1.5E0.
    EXPECT_EQ(again.raw, r.raw);
  }
}

TEST(JsonReaderTest, NullKeepsScalarsAndEmptiesCollections) {
  Report r;
  // A value other than the default shows that null leaves the field alone instead of setting it to
  // zero.
  r.count = 5;
  JsonRecord owner;
  JsonRecord record = Describe(r, owner);
  ASSERT_TRUE(
      ReadJsonRecord(R"({"count":null,"tags":null,"metas":null,"raw":null})", record, JsonMembers::kStrict));
  EXPECT_EQ(r.count, 5);
  EXPECT_TRUE(r.tags.empty());
  EXPECT_TRUE(r.metas.empty());
  // A raw member holds JSON text, so null arrives as that word, not as an empty string.
  EXPECT_EQ(r.raw, "null");
}

TEST(JsonReaderTest, RefusesWhatTheRecordCannotHold) {
  // Type mismatches fail in both modes; unknown members pass under kLenient. Errors give the path
  // without list positions, as in "proxies.error". 18446744073709551615 is 2^64 - 1, past the
  // int64 limit of 2^63 - 1.
  struct Case {
    const char* text;
    JsonMembers members;
    const char* error;  // null: accepted
  } cases[] = {
      {R"({"count":1.5})", JsonMembers::kStrict,
       R"(json: cannot unmarshal number 1.5 into field "count" of type int64)"},
      {R"({"count":18446744073709551615})", JsonMembers::kStrict,
       R"(json: cannot unmarshal number 18446744073709551615 into field "count" of type int64)"},
      {R"({"count":"1"})", JsonMembers::kLenient,
       R"(json: cannot unmarshal string into field "count" of type int64)"},
      {R"({"running":1})", JsonMembers::kStrict,
       R"(json: cannot unmarshal number 1 into field "running" of type bool)"},
      {R"({"tags":[1]})", JsonMembers::kStrict,
       R"(json: cannot unmarshal number 1 into field "tags" of type string)"},
      {R"({"metas":{"k":2}})", JsonMembers::kLenient,
       R"(json: cannot unmarshal number 2 into field "metas.k" of type string)"},
      {R"({"owner":{"user":"u","extra":1}})", JsonMembers::kStrict, R"(json: unknown field "owner.extra")"},
      {R"({"proxies":[{"name":"p","error":"e"}]})", JsonMembers::kStrict,
       R"(json: unknown field "proxies.error")"},
      {R"({"owner":{"user":"u","extra":1},"unknown":[1]})", JsonMembers::kLenient, nullptr},
      {R"({"owner":"u"})", JsonMembers::kLenient,
       R"(json: cannot unmarshal string into field "owner" of type object)"},
      {"null", JsonMembers::kStrict, nullptr},
      {"  ", JsonMembers::kStrict, "EOF"},
      {"{\"count\":", JsonMembers::kStrict, "unexpected EOF"},
      {"{count:1}", JsonMembers::kStrict, "json: syntax error"},
  };
  for (const auto& c : cases) {
    Report r;
    JsonRecord owner;
    JsonRecord record = Describe(r, owner);
    auto read = ReadJsonRecord(c.text, record, c.members);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().message();
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.error) << c.text;
    }
  }
}

TEST(JsonReaderTest, ACutOffTextNeedsItsValueToEndWithinIt) {
  Report r;
  JsonRecord owner;
  JsonRecord record = Describe(r, owner);
  // The fourth argument is the error for a text that ends before its value does; spaces after a
  // finished value do no harm.
  EXPECT_TRUE(ReadJsonRecord(R"({"count":3}   )", record, JsonMembers::kStrict, "too large"));
  EXPECT_EQ(r.count, 3);
  // "[1,2" is reported as cut off, not as an array where an object belongs.
  for (const char* text : {R"({"count":3)", "   ", "[1,2"}) {
    auto read = ReadJsonRecord(text, record, JsonMembers::kStrict, "too large");
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), "too large") << text;
  }
}

}  // namespace
}  // namespace tollgard::util
