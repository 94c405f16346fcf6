/*
 * Implements header and parameter lookup on requests, the plain-text answers, and the three ways
 * to decide on a body before it is read. Header names compare without regard to case through
 * EqualFold; path parameters must match exactly.
 */
#include "http/http.h"

#include <algorithm>

#include "http/url.h"

namespace tollgard::http {
namespace {

// Folds A to Z only, whatever the locale; other bytes must be equal.
bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

}  // namespace

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    // The first of several fields with one name wins. The view points into fields_, so a later Set
    // or Add can leave it dangling.
    if (EqualFold(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::ranges::any_of(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

void Headers::Set(std::string_view name, std::string_view value) {
  // Removes every duplicate, so the name is left once, at the end. `value` must not be a view of a
  // field erased here, as it is copied only afterwards.
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return v;
  }
  return {};
}

std::string Request::Query(std::string_view key) const {
  // A missing key and an empty value look the same to the caller.
  return QueryValue(raw_query, key).value_or(std::string());
}

Response PlainText(unsigned status, std::string_view text) {
  Response res;
  res.status = status;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = std::string(text) + "\n";
  return res;
}

BodyAdmission BodyAdmission::Refuse(Response answer) {
  return BodyAdmission{.refusal = std::move(answer), .limit = 0, .too_large = std::nullopt};
}

BodyAdmission BodyAdmission::KeepFirst(std::size_t limit) {
  // With too_large unset, a longer body has no refusal attached, unlike with UpTo.
  return BodyAdmission{.refusal = std::nullopt, .limit = limit, .too_large = std::nullopt};
}

BodyAdmission BodyAdmission::UpTo(std::size_t limit, Response too_large) {
  return BodyAdmission{.refusal = std::nullopt, .limit = limit, .too_large = std::move(too_large)};
}

Response NotFound() {
  return PlainText(404, "404 page not found");
}
Response MethodNotAllowed() {
  return PlainText(405, "Method Not Allowed");
}

}  // namespace tollgard::http
