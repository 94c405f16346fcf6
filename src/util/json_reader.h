#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

#include <boost/container/small_vector.hpp>
#include <boost/json/kind.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

namespace tollgard::util {

// The JSON name of a value's type as error texts give it: null, bool, number,
// string, array or object.
std::string_view JsonKindName(boost::json::kind kind);
std::string_view JsonKindName(const boost::json::value& v);

// How a record treats members it does not describe.
enum class JsonMembers {
  kStrict,   // an undescribed member is an error: json: unknown field "x"
  kLenient,  // undescribed members are skipped
};

// The members of one JSON object and where the reader puts their values. The
// record only points at the caller's variables, which must outlive the read.
// Absent members leave their variables unchanged; null leaves text, numbers,
// booleans and nested records unchanged and empties lists and maps.
//
//   LoginInput in;
//   JsonRecord r;
//   r.Text("username", in.username).Text("password", in.password);
//   TRY(ReadJsonRecord(body, r, JsonMembers::kStrict));
class JsonRecord {
 public:
  JsonRecord& Text(std::string_view key, std::string& out);
  // A JSON number without fraction or exponent that fits a signed 64-bit integer.
  JsonRecord& Int(std::string_view key, std::int64_t& out);
  JsonRecord& Bool(std::string_view key, bool& out);
  JsonRecord& TextList(std::string_view key, std::vector<std::string>& out);
  JsonRecord& TextMap(std::string_view key, std::map<std::string, std::string>& out);
  // A nested object read by `nested` (under the same member rule).
  JsonRecord& Record(std::string_view key, JsonRecord& nested);
  // The member's value kept as compact JSON text, whatever its type ("null" included).
  JsonRecord& Raw(std::string_view key, std::string& out);
  // An array of objects: for each element `add_element` appends an item to the
  // caller's list and describes it in the record it is given.
  JsonRecord& RecordList(std::string_view key, std::function<void(JsonRecord&)> add_element,
                         std::function<void()> clear);

  template <typename T, typename Describe>
  JsonRecord& List(std::string_view key, std::vector<T>& out, Describe describe) {
    return RecordList(
        key, [&out, describe](JsonRecord& element) { describe(element, out.emplace_back()); },
        [&out] { out.clear(); });
  }

 private:
  friend class JsonRecordReader;
  enum class Kind { kText, kInt, kBool, kTextList, kTextMap, kRecord, kRaw, kRecordList };
  struct Member {
    std::string key;
    Kind kind;
    void* target;
    std::function<void(JsonRecord&)> add_element;
    std::function<void()> clear;
  };

  JsonRecord& Add(std::string_view key, Kind kind, void* target);

  // Inline room for the records of requests, which name a dozen members at most.
  boost::container::small_vector<Member, 12> members_;
};

// Reads the first JSON value of `text` into `record`; what follows that value
// is not examined. The value must be an object (or null, which changes
// nothing). Errors describe the fault in a short text: "EOF" for empty input,
// "unexpected EOF" for a value cut short, json: unknown field "x",
// json: cannot unmarshal string into field "enabled" of type bool, and the
// parser's own text for malformed JSON.
// A non-empty `cut_off_message` says that `text` is only the start of a longer
// input, cut at a size limit: a value that does not end within `text` then
// fails with that message.
Result<void> ReadJsonRecord(std::string_view text, JsonRecord& record, JsonMembers members,
                            std::string_view cut_off_message = {});

// The first JSON value of a text, parsed once, whose parts are read into
// records one after another: an envelope's own members, then the object of a
// member whose record they choose. Its values live in an arena that starts
// inside the object.
class ParsedJson {
 public:
  // Parses as ReadJsonRecord does; a parse error is returned by every read.
  explicit ParsedJson(std::string_view text, std::string_view cut_off_message = {});
  ParsedJson(const ParsedJson&) = delete;
  ParsedJson& operator=(const ParsedJson&) = delete;

  // Reads the value into `record` as ReadJsonRecord does.
  Result<void> Read(JsonRecord& record, JsonMembers members) const;
  // Reads member `key` of the value into `record` as ReadJsonRecord would
  // read that member written out as text; an absent member (or a value that
  // is no object) reads as empty text.
  Result<void> ReadMember(std::string_view key, JsonRecord& record, JsonMembers members) const;
  // Member `key` (the whole value when `key` is empty), which must be an
  // object, written out again with `strings` set: each replaces the member of
  // its key where it stands, or is appended. Every other member keeps its
  // place and value. (json_rewrite.cpp)
  Result<std::string> Rewritten(std::string_view key,
                                std::span<const std::pair<std::string_view, std::string_view>> strings) const;

 private:
  unsigned char first_[4096];
  boost::json::monotonic_resource arena_;
  Result<boost::json::value> value_;
};

// Reads the first JSON value of `text`, an object whose members are all
// strings (null gives ""), into `out`, under the same rules. A top-level null
// leaves `out` unchanged.
Result<void> ReadJsonTextMap(std::string_view text, std::map<std::string, std::string>& out,
                             std::string_view cut_off_message = {});

}  // namespace tollgard::util
