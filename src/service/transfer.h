#pragma once

// Export and import of clients and proxy rules. An import is planned and
// applied by the same run, in one transaction: each record goes through the
// checks of the dialog that would create or change it, against the database
// and the records before it in the file. A preview rolls the run back; an
// apply commits it only when no record is refused.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/service.h"
#include "service/transfer_file.h"
#include "util/error.h"

namespace tollgard::service {

// What an import does with one record.
enum class ImportAction { kCreate, kChange, kUnchanged, kRefused };

struct ImportRow {
  std::string Kind;  // "client" or "rule"
  std::size_t Line = 0;
  std::string Key;  // the client_id; for a rule the client_id, "." and its name
  ImportAction Action = ImportAction::kRefused;
  std::vector<std::string> Changes;  // the changed columns' keys (kChange)
  std::string Reason;                // why it is refused: the dialog's message
  std::string Secret;                // a created client's new secret, once applied
};

struct ImportReport {
  std::vector<ImportRow> Rows;  // the file's clients, then its rules, each in file order
  bool Applied = false;         // committed (Apply, and no row refused)
  // The row ids of the clients whose secret the applied import changed.
  std::vector<std::int64_t> SecretsChanged;
  std::size_t Count(ImportAction action) const;
};

// Where the secrets of the clients an import creates come from.
enum class ImportSecrets {
  kKeepHashes,  // the file's secret_hash: frpc keeps working with its secret; changed on existing clients too
  kNewSecrets,  // a new secret each, shown once; existing clients keep theirs
};

// A new client secret and its bcrypt hash, by client_id.
struct PreparedSecret {
  std::string Secret;
  std::string Hash;
};
using PreparedSecrets = std::map<std::string, PreparedSecret>;

// Where a row stands in its file, as messages name it: "第 3 行" of a CSV
// file, "第 3 条" of a JSON list.
std::string RowPlace(TransferFormat format, std::size_t line);

// The clients' and rules' records of an export, oldest first, so that an
// import into an empty database creates them in their old order.
util::Result<std::vector<ExportedClient>> ExportedClients(Service& svc, bool withSecrets);
util::Result<std::vector<ExportedRule>> ExportedRules(Service& svc);

// What importing `file` would do, row by row. Writes nothing.
util::Result<ImportReport> PreviewImport(Service& svc, const TransferFile& file, ImportSecrets secrets);

// New secrets for the clients `preview` creates, when they get new ones:
// bcrypt for each (about 50 ms): never on an I/O thread.
util::Result<PreparedSecrets> PrepareSecrets(const ImportReport& preview, ImportSecrets secrets);

// Imports `file` in one transaction, each write raising its client's
// config_version as the dialogs' saves do. When a row is refused (a new
// client without a prepared secret included) nothing is written and the
// report says which rows. A client whose secret changed or that was disabled
// is forgotten by Secrets and Reports.
util::Result<ImportReport> ApplyImport(Service& svc, const TransferFile& file, ImportSecrets secrets,
                                       const PreparedSecrets& prepared);

}  // namespace tollgard::service
