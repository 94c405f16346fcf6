/*
 * Turns client and rule records into JSON or CSV text and reads such files back. Both directions
 * walk the described members of ExportedClient and ExportedRule, and the overloads of cellText,
 * fromJson and fromCell convert a value by its C++ type, so both formats follow one list of
 * fields. ReadTransferFile picks the reader by the first character, and readJson or readCsv builds
 * the typed rows. A fault in the file's structure ends the read with an error that TRY passes up,
 * while a fault inside one record is kept in its row and reading goes on.
 */
#include "service/transfer_file.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <map>
#include <optional>
#include <type_traits>

#include "util/csv.h"
#include "util/decimal.h"
#include "util/json_fields.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

namespace json = boost::json;

// readJson compares a file's format and version with these two, so changing either makes it refuse
// files exported before the change.
constexpr std::string_view kFormatName = "tollgard-export";
constexpr std::int64_t kFormatVersion = 1;

// The secret's members: only in JSON, and only when asked for.
template <typename D>
constexpr bool kSecretField = util::IsAnyField<D, &ExportedClient::SecretHash, &ExportedClient::SecretHint>;

// Returns the bare unexpected, which converts to a Result of whatever type the calling reader
// returns.
std::unexpected<util::Error> refused(std::string message) {
  return util::invalid(std::move(message));
}

// ---- writing ----

template <typename Record>
void writeJsonRows(util::JsonWriter& w, std::string_view key, const std::vector<Record>& rows,
                   bool withSecrets) {
  w.Key(key);
  w.BeginArray();
  for (const Record& row : rows) {
    w.BeginObject();
    util::ForEachField(row, [&]<typename D>(D, const auto& value) {
      // This return leaves only the lambda: the member is skipped and the walk goes on with the
      // next one.
      if (kSecretField<D> && !withSecrets) return;
      util::WriteJsonMember<D>(w, value);
    });
    w.EndObject();
  }
  w.EndArray();
}

// csvRows undoes this with FromSpreadsheetSafe, so the two calls must stay a pair for text to
// survive a round trip.
std::string cellText(const std::string& v) {
  return util::SpreadsheetSafe(v);
}
std::string cellText(std::int64_t v) {
  return std::to_string(v);
}
std::string cellText(bool v) {
  return v ? "true" : "false";
}

// Header and cells walk the same descriptors and skip the same secret members, which keeps each
// value under its own column. Without rows the result is the header line alone.
template <typename Record>
std::string csvOf(const std::vector<Record>& rows) {
  std::vector<std::string> header;
  util::ForEachDescriptor<Record>([&](auto d) {
    if (!kSecretField<decltype(d)>) header.emplace_back(util::FieldKey<decltype(d)>);
  });
  std::string out = "\xEF\xBB\xBF" + util::CsvLine(header);
  for (const Record& row : rows) {
    std::vector<std::string> cells;
    util::ForEachField(row, [&]<typename D>(D, const auto& value) {
      if (!kSecretField<D>) cells.push_back(cellText(value));
    });
    out += util::CsvLine(cells);
  }
  return out;
}

// ---- reading JSON ----

// Member `key`'s value into `out`, or the fault.
std::optional<std::string> fromJson(const json::value& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return fmt::format("字段 {} 应为文本", key);
  out = std::string(v.get_string());
  return std::nullopt;
}
std::optional<std::string> fromJson(const json::value& v, std::string_view key, std::int64_t& out) {
  if (v.is_int64()) {
    out = v.get_int64();
    return std::nullopt;
  }
  // A number above INT64_MAX, such as 9223372036854775808, arrives as unsigned and fails here
  // rather than wrapping to a negative. 5.0 is parsed as a double, so it gets the fault below too.
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    out = static_cast<std::int64_t>(v.get_uint64());
    return std::nullopt;
  }
  return fmt::format("字段 {} 应为整数", key);
}
std::optional<std::string> fromJson(const json::value& v, std::string_view key, bool& out) {
  if (!v.is_bool()) return fmt::format("字段 {} 应为 true 或 false", key);
  out = v.get_bool();
  return std::nullopt;
}

// Checks for unknown members before reading any value, so a misspelt optional member is reported
// instead of being silently dropped. The first fault found is the one the row keeps.
template <typename Record>
FileRow<Record> jsonRow(const json::value& v, std::size_t position) {
  FileRow<Record> row{.Line = position, .Value = {}, .Fault = {}};
  if (!v.is_object()) {
    row.Fault = "应为对象";
    return row;
  }
  const json::object& object = v.get_object();
  for (const auto& member : object) {
    bool known = false;
    util::ForEachDescriptor<Record>(
        [&](auto d) { known = known || util::FieldKey<decltype(d)> == member.key(); });
    if (!known) {
      row.Fault = fmt::format("未知字段 {}", std::string_view(member.key()));
      return row;
    }
  }
  util::ForEachField(row.Value, [&]<typename D>(D, auto& out) {
    // ForEachField visits the remaining members even after a fault; returning here keeps a later
    // one from overwriting the first message.
    if (!row.Fault.empty()) return;
    constexpr std::string_view key = util::FieldKey<D>;
    const json::value* found = object.if_contains(key);
    if (found == nullptr) {
      // A file exported without secrets lacks these members, so their absence leaves an empty
      // string. A member that is present but null still faults in fromJson.
      if (!kSecretField<D>) row.Fault = fmt::format("缺少字段 {}", key);
      return;
    }
    if (auto fault = fromJson(*found, key, out)) row.Fault = *fault;
  });
  return row;
}

template <typename Record>
util::Result<std::vector<FileRow<Record>>> jsonRows(const json::value* list, std::string_view key) {
  std::vector<FileRow<Record>> rows;
  // A list that is absent or null counts as empty, so a file may carry clients alone or rules
  // alone.
  if (list == nullptr || list->is_null()) return rows;
  if (!list->is_array()) return refused(fmt::format("{} 应为数组", key));
  std::size_t position = 0;
  for (const json::value& element : list->get_array()) rows.push_back(jsonRow<Record>(element, ++position));
  return rows;
}

util::Result<TransferFile> readJson(std::string_view content) {
  boost::system::error_code ec;
  // With the error code overload malformed text sets ec instead of throwing, so it can be refused
  // with a message.
  json::value doc = json::parse(content, ec);
  if (ec) return refused("JSON 格式错误: " + ec.message());
  if (!doc.is_object()) return refused("JSON 文件应为一个对象");
  const json::object& top = doc.get_object();
  for (const auto& member : top) {
    const std::string_view key = member.key();
    if (key != "format" && key != "version" && key != "exported_at" && key != "clients" && key != "rules") {
      return refused(fmt::format("未知字段 {}", key));
    }
  }
  // Format and version are checked only when present, so a hand-written file may omit both.
  if (const json::value* format = top.if_contains("format");
      format != nullptr && !(format->is_string() && format->get_string() == kFormatName)) {
    return refused("不是 tollgard 的导出文件");
  }
  if (const json::value* version = top.if_contains("version");
      version != nullptr && !(version->is_int64() && version->get_int64() == kFormatVersion)) {
    return refused("不支持的导出文件版本");
  }
  if (!top.contains("clients") && !top.contains("rules")) return refused("文件中没有 clients 或 rules");
  TransferFile file;
  file.Format = TransferFormat::kJson;
  file.Clients = TRY(jsonRows<ExportedClient>(top.if_contains("clients"), "clients"));
  file.Rules = TRY(jsonRows<ExportedRule>(top.if_contains("rules"), "rules"));
  // One row with a hash is enough. A row whose fault came before its hash was read still has an
  // empty one and does not count.
  file.HasSecretHashes = std::any_of(file.Clients.begin(), file.Clients.end(),
                                     [](const auto& row) { return !row.Value.SecretHash.empty(); });
  return file;
}

// ---- reading CSV ----

std::optional<std::string> fromCell(std::string_view cell, std::string_view, std::string& out) {
  // Text is taken as it stands, blanks included, unlike numbers and booleans, which are trimmed
  // first. It cannot fail, so the key goes unused.
  out = std::string(cell);
  return std::nullopt;
}
std::optional<std::string> fromCell(std::string_view cell, std::string_view key, std::int64_t& out) {
  auto value = util::ParseDecimal(util::TrimSpace(cell));
  if (!value) return fmt::format("字段 {} 应为整数", key);
  out = *value;
  return std::nullopt;
}
std::optional<std::string> fromCell(std::string_view cell, std::string_view key, bool& out) {
  // Spreadsheets write TRUE and FALSE when they save the file again.
  const std::string word = util::ToLowerAscii(util::TrimSpace(cell));
  if (word == "true" || word == "1") {
    out = true;
  } else if (word == "false" || word == "0") {
    out = false;
  } else {
    // An empty cell ends up here as well: a boolean has no default in CSV.
    return fmt::format("字段 {} 应为 true 或 false", key);
  }
  return std::nullopt;
}

// Which column holds each member of Record: every column known, none twice,
// none missing.
template <typename Record>
util::Result<std::map<std::string, std::size_t>> csvColumns(const std::vector<std::string>& header) {
  // Maps a column's name to its index, so the columns of a file may stand in any order.
  std::map<std::string, std::size_t> columns;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string name(util::TrimSpace(header[i]));
    bool known = false;
    util::ForEachDescriptor<Record>([&](auto d) {
      // Secret members do not count as known, so a CSV file with such a column is refused rather
      // than read without it.
      known = known || (!kSecretField<decltype(d)> && util::FieldKey<decltype(d)> == name);
    });
    if (!known) return refused(fmt::format("CSV 表头有未知的列: {}", name));
    if (!columns.emplace(name, i).second) return refused(fmt::format("CSV 表头有重复的列: {}", name));
  }
  std::vector<std::string> missing;
  util::ForEachDescriptor<Record>([&](auto d) {
    if (!kSecretField<decltype(d)> && !columns.contains(std::string(util::FieldKey<decltype(d)>))) {
      missing.emplace_back(util::FieldKey<decltype(d)>);
    }
  });
  if (!missing.empty()) return refused(fmt::format("CSV 表头缺少列: {}", fmt::join(missing, ", ")));
  return columns;
}

// Needs at least the header record, which readCsv checks before calling. Data starts at index 1.
template <typename Record>
util::Result<std::vector<FileRow<Record>>> csvRows(const std::vector<util::CsvRecord>& records) {
  auto columns = TRY(csvColumns<Record>(records.front().Cells));
  std::vector<FileRow<Record>> rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const util::CsvRecord& record = records[r];
    FileRow<Record> row{.Line = record.Line, .Value = {}, .Fault = {}};
    // Must come before the cells are indexed: with 14 header columns and 13 cells, the index of
    // the last column would run past the row. The fault makes the walk below skip all members.
    if (record.Cells.size() != records.front().Cells.size()) {
      row.Fault = fmt::format("有 {} 列，表头有 {} 列", record.Cells.size(), records.front().Cells.size());
    }
    util::ForEachField(row.Value, [&]<typename D>(D, auto& out) {
      if (kSecretField<D> || !row.Fault.empty()) return;
      constexpr std::string_view key = util::FieldKey<D>;
      // at() finds the key because csvColumns has refused a header that lacks a non-secret column,
      // and secret members have returned above.
      const std::string& cell = record.Cells[columns.at(std::string(key))];
      if (auto fault = fromCell(util::FromSpreadsheetSafe(cell), key, out)) row.Fault = *fault;
    });
    rows.push_back(std::move(row));
  }
  return rows;
}

util::Result<TransferFile> readCsv(std::string_view content) {
  std::vector<util::CsvRecord> records = TRY(util::ParseCsv(content));
  if (records.empty()) return refused("文件是空的");
  TransferFile file;
  file.Format = TransferFormat::kCsv;
  const auto& header = records.front().Cells;
  auto has = [&](std::string_view name) {
    return std::any_of(header.begin(), header.end(),
                       [&](const std::string& cell) { return util::TrimSpace(cell) == name; });
  };
  // Each name belongs to one kind only. A header holding both is read as rules, and csvColumns
  // then refuses allow_tcp as unknown.
  if (has("type")) {
    file.Rules = TRY(csvRows<ExportedRule>(records));
  } else if (has("allow_tcp")) {
    file.Clients = TRY(csvRows<ExportedClient>(records));
  } else {
    return refused("无法识别的 CSV 文件：表头应为客户端或代理规则导出的列名");
  }
  return file;
}

}  // namespace

std::string ExportJson(const std::vector<ExportedClient>* clients, const std::vector<ExportedRule>* rules,
                       bool withSecrets, std::string_view exportedAt) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("format", kFormatName);
  w.Member("version", kFormatVersion);
  w.Member("exported_at", exportedAt);
  // A null pointer leaves the list out, while an empty vector writes an empty array. readJson
  // refuses a document with neither list.
  if (clients != nullptr) writeJsonRows(w, "clients", *clients, withSecrets);
  if (rules != nullptr) writeJsonRows(w, "rules", *rules, false);
  w.EndObject();
  return w.Finish();
}

std::string ClientsCsv(const std::vector<ExportedClient>& clients) {
  return csvOf(clients);
}

std::string RulesCsv(const std::vector<ExportedRule>& rules) {
  return csvOf(rules);
}

util::Result<TransferFile> ReadTransferFile(std::string_view content) {
  std::string_view start = content;
  if (start.starts_with("\xEF\xBB\xBF")) start.remove_prefix(3);
  start = util::TrimSpace(start);
  if (start.empty()) return refused("文件是空的");
  // JSON gets the trimmed text, but CSV gets the original content, because cutting leading blank
  // lines would shift the line numbers its rows report. ParseCsv therefore also receives the byte
  // order mark.
  TransferFile file = TRY(start.starts_with('{') ? readJson(start) : readCsv(content));
  // Rows with a Fault count too. 600 clients and 500 rules make 1100 and are refused; exactly 1000
  // pass.
  const std::size_t count = file.Clients.size() + file.Rules.size();
  if (count > kMostImportRows) {
    return refused(fmt::format("一次最多导入 {} 条记录，文件中有 {} 条", kMostImportRows, count));
  }
  return file;
}

}  // namespace tollgard::service
