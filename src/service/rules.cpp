#define PCRE2_CODE_UNIT_WIDTH 8
#include "service/rules.h"

#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>

#include "util/decimal.h"
#include "util/text.h"

namespace tollgard::service {

namespace {

// A name pattern compiled once, matched with UTF semantics: a character class
// counts code points, \p{Han} is the Unicode script, and `$` matches only at
// the very end (not before a final line feed).
class NamePattern {
 public:
  explicit NamePattern(const char* pattern) {
    int code = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &code, &offset, nullptr);
    if (code_ == nullptr) std::abort();  // a fixed pattern of this file: a build mistake
  }
  NamePattern(const NamePattern&) = delete;
  ~NamePattern() { pcre2_code_free(code_); }

  // Invalid UTF-8 never matches.
  bool Matches(std::string_view s) const {
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (md == nullptr) return false;
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md, nullptr);
    pcre2_match_data_free(md);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

// The trimmed name, or why it is refused: empty, too long (counted in
// characters, so a Han name may hold as many as an ASCII one), or a character
// outside `pattern`, whose allowed characters `allowed` lists in words.
util::Result<std::string> checkName(std::string_view raw, const NamePattern& pattern, std::string_view what,
                                    std::string_view allowed) {
  std::string name(util::TrimSpace(raw));
  auto refused = [&](std::string text) {
    return util::invalidField("name", fmt::format("{}{}", what, text));
  };
  if (name.empty()) return refused("不能为空");
  if (util::RuneCount(name) > kMaxNameLength)
    return refused(fmt::format("不能超过 {} 个字符", kMaxNameLength));
  if (!pattern.Matches(name)) return refused(fmt::format("只能包含{}", allowed));
  return name;
}

// Go's strings.FieldsFunc: the non-empty runs between separator bytes.
std::vector<std::string_view> fields(std::string_view s, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = s.find_first_not_of(separators, i);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find_first_of(separators, start);
    if (end == std::string_view::npos) end = s.size();
    out.push_back(s.substr(start, end - start));
    i = end;
  }
  return out;
}

// A port of an allowed-ports entry: plain digits with a value of 1 to 65535.
std::optional<std::int64_t> allowedPortNumber(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::optional<std::int64_t> port = util::ParseDecimal(text);
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  return port;
}

// One allowed-ports entry in its stored form, or none when it is no port or range.
std::optional<std::string> allowedPortsEntry(std::string_view item) {
  std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) {
    auto port = allowedPortNumber(item);
    if (!port) return std::nullopt;
    return std::to_string(*port);
  }
  auto low = allowedPortNumber(item.substr(0, dash));
  auto high = allowedPortNumber(item.substr(dash + 1));
  if (!low || !high || *low > *high) return std::nullopt;
  return std::to_string(*low) + "-" + std::to_string(*high);
}

}  // namespace

util::Result<std::string> checkClientName(std::string_view name) {
  static const NamePattern clientNamePattern(R"(^[\p{Han}A-Za-z0-9 _.-]+$)");
  return checkName(name, clientNamePattern, "客户端名称", "中文、英文字母、数字、空格、下划线、点、横线");
}

util::Result<std::string> checkProxyName(std::string_view name) {
  static const NamePattern proxyNamePattern(R"(^[\p{Han}A-Za-z0-9_-]+$)");
  return checkName(name, proxyNamePattern, "代理名称", "中文、英文字母、数字、下划线、横线");
}

std::string normalizeList(std::string_view text) {
  std::vector<std::string_view> items;
  for (std::string_view field : fields(text, ", \t\n\r")) {
    std::string_view item = util::TrimSpace(field);
    if (item.empty()) continue;
    if (std::find(items.begin(), items.end(), item) != items.end()) continue;
    items.push_back(item);
  }
  std::string out;
  for (std::string_view item : items) {
    if (!out.empty()) out.push_back(',');
    out.append(item);
  }
  return out;
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> out;
  if (util::TrimSpace(text).empty()) return out;
  for (std::string_view piece : util::SplitString(text, ',')) {
    std::string_view item = util::TrimSpace(piece);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

bool portAllowed(std::string_view allowed, std::int64_t port) {
  if (util::TrimSpace(allowed).empty()) return true;
  // Tab and CR are no separators here, only trimmed at the ends of a field.
  for (std::string_view field : fields(allowed, ", \n")) {
    std::string_view item = util::TrimSpace(field);
    if (item.empty()) continue;
    std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
      if (util::ParseDecimal(item) == port) return true;
      continue;
    }
    auto low = util::ParseDecimal(util::TrimSpace(item.substr(0, dash)));
    auto high = util::ParseDecimal(util::TrimSpace(item.substr(dash + 1)));
    if (low && high && *low <= port && port <= *high) return true;
  }
  return false;
}

util::Result<std::string> normalizeAllowedPorts(std::string_view text) {
  std::vector<std::string> entries;
  for (std::string_view field : fields(text, ", \t\n\r")) {
    std::string_view item = util::TrimSpace(field);
    if (item.empty()) continue;
    std::optional<std::string> entry = allowedPortsEntry(item);
    if (!entry) return util::invalid("允许端口格式错误: " + std::string(item));
    if (std::find(entries.begin(), entries.end(), *entry) == entries.end()) entries.push_back(*entry);
  }
  std::string out;
  for (const std::string& entry : entries) {
    if (!out.empty()) out.push_back(',');
    out.append(entry);
  }
  return out;
}

util::Result<std::string> normalizeBandwidthLimit(std::string_view text) {
  std::string_view value = util::TrimSpace(text);
  if (value.empty()) return std::string();
  auto refused = [&] { return util::invalid("带宽限制格式错误: " + std::string(value)); };
  if (!value.ends_with("KB") && !value.ends_with("MB")) return refused();
  std::string_view number = value.substr(0, value.size() - 2);
  const std::size_t dot = number.find('.');
  std::string_view whole = number.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // Twelve digits before the point keep the byte count far inside frps's int64.
  if (whole.empty() || whole.size() > 12 || !digits(whole)) return refused();
  if (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 6 || !digits(fraction))) {
    return refused();
  }
  const bool positive =
      std::any_of(number.begin(), number.end(), [](char c) { return c >= '1' && c <= '9'; });
  if (!positive) return refused();
  return std::string(value);
}

}  // namespace tollgard::service
