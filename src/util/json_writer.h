#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tollgard::util {

// Writes JSON text in the form every answer of this system uses: members in the
// order the caller writes them (records in their field order, ad-hoc objects in
// ascending key order), `<`, `>`, `&`, U+2028 and U+2029 escaped as \uXXXX,
// invalid UTF-8 replaced by \ufffd, and a line feed after the top-level value.
//
//   JsonWriter w;
//   w.BeginObject(); w.Key("ok"); w.Bool(true); w.EndObject();
//   std::string body = w.Finish();   // {"ok":true}\n
class JsonWriter {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view value);
  void Int(std::int64_t value);
  void Uint(std::uint64_t value);
  void Double(double value);
  void Bool(bool value);
  void Null();
  // Inserts already-encoded JSON text as one value.
  void Raw(std::string_view json);

  // Shorthands for a member: Key(k) followed by the value.
  void Member(std::string_view key, std::string_view value) { Key(key), String(value); }
  void Member(std::string_view key, const char* value) { Key(key), String(value); }
  void Member(std::string_view key, const std::string& value) { Key(key), String(value); }
  void Member(std::string_view key, std::int64_t value) { Key(key), Int(value); }
  void Member(std::string_view key, int value) { Key(key), Int(value); }
  void Member(std::string_view key, bool value) { Key(key), Bool(value); }

  // The text so far plus the trailing line feed.
  std::string Finish();
  // The text so far, without a line feed (for embedding).
  const std::string& Text() const { return out_; }

 private:
  void Separate();

  std::string out_;
  bool need_comma_ = false;
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal with the escapes above.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace tollgard::util
