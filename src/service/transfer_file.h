#pragma once

// Export files of clients and proxy rules: one JSON document that may hold
// both, or one CSV file per kind (a header row of the column names, then one
// row a record). Reading tells each record's fault apart, so that an import
// can refuse that row and still show the others.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "service/transfer_records.h"
#include "util/error.h"

namespace tollgard::service {

// The most records one import may hold, clients and rules together.
inline constexpr std::size_t kMostImportRows = 1000;

enum class TransferFormat { kJson, kCsv };

// One record of an import file: where it is (the CSV line it starts on, or
// its place in its JSON list, from 1) and what it holds, or why it cannot be
// read (Fault).
template <typename Record>
struct FileRow {
  std::size_t Line = 0;
  Record Value;
  std::string Fault;
};

struct TransferFile {
  TransferFormat Format = TransferFormat::kJson;
  std::vector<FileRow<ExportedClient>> Clients;
  std::vector<FileRow<ExportedRule>> Rules;
  // Whether some client carries a secret hash (JSON only).
  bool HasSecretHashes = false;
};

// The JSON document: {"format":"tollgard-export","version":1,"exported_at":
// ..., "clients":[...], "rules":[...]}, each list only when given; the
// clients' secret_hash and secret_hint only `withSecrets`.
std::string ExportJson(const std::vector<ExportedClient>* clients, const std::vector<ExportedRule>* rules,
                       bool withSecrets, std::string_view exportedAt);
// One kind as CSV, with a UTF-8 byte order mark (spreadsheets then read it as
// UTF-8), cells made spreadsheet-safe; never a secret hash.
std::string ClientsCsv(const std::vector<ExportedClient>& clients);
std::string RulesCsv(const std::vector<ExportedRule>& rules);

// Reads an import file: JSON when its first character (after a byte order
// mark and blanks) is "{", else CSV, whose kind its header tells. Refuses a
// file it cannot read as a whole (malformed, unknown or missing columns, more
// than kMostImportRows records) with the reason; a record whose values do not
// fit becomes a row with a Fault.
util::Result<TransferFile> ReadTransferFile(std::string_view content);

}  // namespace tollgard::service
