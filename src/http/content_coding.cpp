/*
 * Answers two questions about comma-separated request headers: how much a client wants a content
 * coding, and whether it already has a given entity tag.
 */
#include "http/content_coding.h"

#include <charconv>
#include <string>

#include "util/text.h"

namespace tollgard::http {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The q parameter of one list element's parameters (";q=0.5"); 1 without one.
double weightOf(std::string_view parameters) {
  for (std::string_view parameter : util::SplitString(parameters, ';')) {
    parameter = trimmed(parameter);
    if (!(parameter.starts_with("q=") || parameter.starts_with("Q="))) continue;
    std::string_view number = parameter.substr(2);
    double q = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), q);
    // The whole text must be a number in range: "0.5x" stops at the x and "2" is too large, so
    // both give 0.
    if (ec != std::errc() || end != number.data() + number.size() || q < 0 || q > 1) return 0;
    return q;
  }
  return 1;
}

}  // namespace

double AcceptedWeight(std::string_view accept_encoding, std::string_view coding) {
  double wildcard = 0;
  for (std::string_view element : util::SplitString(accept_encoding, ',')) {
    std::size_t semicolon = element.find(';');
    std::string_view name = trimmed(element.substr(0, semicolon));
    std::string_view parameters = semicolon == std::string_view::npos ? "" : element.substr(semicolon + 1);
    // The coding's own entry settles it wherever it stands: "*;q=0.5, gzip;q=0" gives 0 for gzip,
    // but 0.5 for br. Only the header's name is lowered, so `coding` must come in lower case.
    if (util::ToLowerAscii(name) == coding) return weightOf(parameters);
    if (name == "*") wildcard = weightOf(parameters);
  }
  return wildcard;
}

bool EtagMatches(std::string_view if_none_match, std::string_view etag) {
  // Drops the weak mark but keeps the quotes, so W/"a" and "a" match.
  auto opaque = [](std::string_view tag) { return tag.starts_with("W/") ? tag.substr(2) : tag; };
  for (std::string_view candidate : util::SplitString(if_none_match, ',')) {
    candidate = trimmed(candidate);
    if (candidate == "*" || opaque(candidate) == opaque(etag)) return true;
  }
  return false;
}

}  // namespace tollgard::http
