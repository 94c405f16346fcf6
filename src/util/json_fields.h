#pragma once

// Described records (util/fields.h) written as JSON objects: members in
// declaration order under their keys, with a rule for the members that are
// left out or written as null.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "util/fields.h"
#include "util/json_writer.h"

namespace tollgard::util {

// What WriteJsonRecord does with one member.
enum class JsonRule {
  kWrite,          // always written
  kSkip,           // never written
  kOmitEmpty,      // left out when empty: false, 0, "" or an empty list
  kNullWhenEmpty,  // written as null when empty
};

// The rules for WriteJsonRecord: each says what becomes of member D of record T.
// Every member is written.
struct JsonWriteAll {
  template <typename T, typename D>
  static constexpr JsonRule kFor = JsonRule::kWrite;
};
// Members Ms are never written.
template <auto... Ms>
struct JsonSkip {
  template <typename T, typename D>
  static constexpr JsonRule kFor = IsAnyField<D, Ms...> ? JsonRule::kSkip : JsonRule::kWrite;
};
// Member M and all that follow it are left out when empty.
template <auto M>
struct JsonOmitEmptyFrom {
  template <typename T, typename D>
  static constexpr JsonRule kFor =
      FieldIndex<T, D> >= MemberIndex<T, M> ? JsonRule::kOmitEmpty : JsonRule::kWrite;
};
// Members Ms are written as null when empty.
template <auto... Ms>
struct JsonNullWhenEmpty {
  template <typename T, typename D>
  static constexpr JsonRule kFor = IsAnyField<D, Ms...> ? JsonRule::kNullWhenEmpty : JsonRule::kWrite;
};

// One member's value: text, a 64-bit integer, a truth value, a record
// (written by its own WriteJson overload, found by argument-dependent lookup)
// or a list of any of these.
inline void WriteJsonValue(JsonWriter& w, const std::string& v) {
  w.String(v);
}
inline void WriteJsonValue(JsonWriter& w, std::int64_t v) {
  w.Int(v);
}
inline void WriteJsonValue(JsonWriter& w, bool v) {
  w.Bool(v);
}
template <Described T>
void WriteJsonValue(JsonWriter& w, const T& v) {
  WriteJson(w, v);
}
template <typename T>
void WriteJsonValue(JsonWriter& w, const std::vector<T>& items) {
  w.BeginArray();
  for (const T& item : items) WriteJsonValue(w, item);
  w.EndArray();
}

// True for false, 0, "" and an empty list.
template <typename V>
bool JsonEmptyValue(const V& v) {
  if constexpr (std::is_same_v<V, bool>) {
    return !v;
  } else if constexpr (std::is_integral_v<V>) {
    return v == 0;
  } else {
    return v.empty();
  }
}

// Writes the member D describes, with value `v`, as a key and its value.
template <typename D, typename V>
void WriteJsonMember(JsonWriter& w, const V& v) {
  w.Key(FieldKey<D>);
  WriteJsonValue(w, v);
}

// Writes `record` as one JSON object under `Rules`.
template <typename Rules = JsonWriteAll, Described T>
void WriteJsonRecord(JsonWriter& w, const T& record, Rules = {}) {
  w.BeginObject();
  ForEachField(record, [&]<typename D>(D, const auto& v) {
    constexpr JsonRule rule = Rules::template kFor<T, D>;
    if constexpr (rule != JsonRule::kSkip) {
      if constexpr (rule != JsonRule::kWrite) {
        if (JsonEmptyValue(v)) {
          if (rule == JsonRule::kNullWhenEmpty) {
            w.Key(FieldKey<D>);
            w.Null();
          }
          return;
        }
      }
      WriteJsonMember<D>(w, v);
    }
  });
  w.EndObject();
}

}  // namespace tollgard::util
