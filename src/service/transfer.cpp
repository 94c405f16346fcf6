/*
 * Exports clients and rules as rows, and imports such rows inside one store transaction.
 * PreviewImport and ApplyImport run the same pass, writes included; the preview then rolls it
 * back. The expected order is PreviewImport, PrepareSecrets on its report, then ApplyImport with
 * the secrets that gives. Within a pass clients come before rules, because a rule finds its owner
 * in the map that the client rows update.
 */
#include "service/transfer.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "service/auth.h"
#include "service/client_edit.h"
#include "util/crypto.h"
#include "util/text.h"

namespace tollgard::service {
namespace {

// A client_id as this system makes them: "cli_" and 12 lower-case hex
// digits. Rule names at frps start with it and a dot, so nothing else will do.
bool clientCodeValid(std::string_view code) {
  if (code.size() != 16 || !code.starts_with("cli_")) return false;
  return std::all_of(code.begin() + 4, code.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A bcrypt hash the plug-in can check a secret against in bounded time:
// cost 10 (what this system makes) to 12.
bool secretHashAcceptable(std::string_view hash) {
  // In "$2b$10$..." the cost is at positions 4 and 5, the third separator at 6, and salt and
  // digest start at 7. The format test comes first so that the fixed positions below exist.
  if (!util::IsBcryptHash(hash) || hash[6] != '$') return false;
  const std::string_view cost = hash.substr(4, 2);
  if (cost != "10" && cost != "11" && cost != "12") return false;
  return std::all_of(hash.begin() + 7, hash.end(), [](char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// The hint of a secret this system made: its last 4 lower-case hex digits.
bool secretHintValid(std::string_view hint) {
  return hint.size() == 4 && std::all_of(hint.begin(), hint.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A refusal shown on the row; any other failure (storage) ends the import.
bool isRefusal(const util::Error& e) {
  return e.kind() == util::ErrorKind::kInvalid || e.kind() == util::ErrorKind::kNotFound ||
         e.kind() == util::ErrorKind::kConflict;
}

// One import's pass over the file inside its transaction: what the database
// holds, kept up to date with what the pass writes.
class ImportPass {
 public:
  ImportPass(Service& svc, TransferFormat format, ImportSecrets secrets, const PreparedSecrets* prepared)
      : svc_(svc), format_(format), secrets_(secrets), prepared_(prepared) {}

  // Has to run before the first row and in the same transaction: Client and Rule choose between
  // create and change by these maps alone.
  util::Result<void> Load() {
    for (store::Client& c : TRY(svc_.Store.ListClients())) {
      // The map's pair builds its key before its value, so ClientID is copied before c is moved
      // from.
      clients_.emplace(c.ClientID, std::move(c));
    }
    for (store::Proxy& p : TRY(svc_.Store.ListProxies(0))) rules_.emplace(p.FrpName, std::move(p));
    return {};
  }

  // A row that cannot be taken comes back as a kRefused row, and the pass goes on to the next. An
  // error result means storage failed and ends the whole import.
  util::Result<ImportRow> Client(const FileRow<ExportedClient>& row) {
    const ExportedClient& in = row.Value;
    ImportRow out;
    out.Kind = "client";
    out.Line = row.Line;
    // PrepareSecrets files a new client's secret under this text, while the lookup below uses the
    // raw ClientID, so for a created row the two must be equal.
    out.Key = util::LoggedText(in.ClientID);
    auto refuse = [&](std::string reason) {
      out.Action = ImportAction::kRefused;
      out.Reason = std::move(reason);
      // Lets Rule tell "its client was refused" from "no such client". A refused client that the
      // database already holds stays in clients_, so its rules are still processed.
      refusedClients_.insert(in.ClientID);
      return out;
    };
    if (!row.Fault.empty()) return refuse(row.Fault);
    if (in.ClientID.empty()) return refuse("缺少客户端 ID");
    if (!clientCodeValid(in.ClientID)) return refuse("客户端 ID 格式错误: " + util::LoggedText(in.ClientID));
    // emplace keeps the first row's line, which the message for a repeat points to. A first row
    // that is refused further down still counts as seen.
    if (auto [seen, fresh] = seenClients_.emplace(in.ClientID, row.Line); !fresh) {
      return refuse(fmt::format("与{}的客户端 ID 重复", RowPlace(format_, seen->second)));
    }
    // With kNewSecrets the file's hashes are ignored. With kKeepHashes an empty hash leaves an
    // existing client's secret alone, but a new client is refused further down.
    const bool takeHash = secrets_ == ImportSecrets::kKeepHashes && !in.SecretHash.empty();
    if (takeHash && !secretHashAcceptable(in.SecretHash)) {
      return refuse("密钥哈希格式错误：应为 bcrypt 哈希（$2a$、$2b$ 或 $2y$，成本 10-12）");
    }
    if (takeHash && !secretHintValid(in.SecretHint)) {
      return refuse("密钥提示格式错误：应为密钥的最后 4 位");
    }
    const auto edit = FieldsAsPart<store::ClientEdit>(in);

    auto found = clients_.find(in.ClientID);
    if (found == clients_.end()) {
      store::Client c;
      c.ClientID = in.ClientID;
      if (auto applied = applyClientEdit(c, edit); !applied) return refuseOrFail(applied.error(), refuse);
      if (takeHash) {
        c.SecretHash = in.SecretHash;
        c.SecretHint = in.SecretHint;
      } else if (secrets_ == ImportSecrets::kKeepHashes) {
        return refuse("文件中没有该客户端的密钥哈希；要导入它，请选择为新客户端生成密钥");
      } else if (prepared_ != nullptr) {
        auto secret = prepared_->find(in.ClientID);
        // The preview did not list this client as a create, for instance because it existed then
        // and has since been deleted.
        if (secret == prepared_->end()) return refuse("数据在预览后有变化，请重新预览");
        c.SecretHash = secret->second.Hash;
        c.SecretHint = SecretHint(secret->second.Secret);
        // The plain secret leaves only through the report row; the client record gets the hash and
        // the hint. In a preview none of the three is set.
        out.Secret = secret->second.Secret;
      }
      TRY(svc_.Store.CreateClient(c));
      // Added after CreateClient, so that rules later in the file find their owner here.
      clients_.emplace(c.ClientID, std::move(c));
      out.Action = ImportAction::kCreate;
      return out;
    }

    store::Client& stored = found->second;
    const bool secretDiffers =
        takeHash && (in.SecretHash != stored.SecretHash || in.SecretHint != stored.SecretHint);
    // Compares the file's values as written. They can differ here and still equal the stored ones
    // once applyClientEdit has run, which is why Changes is tested again below.
    const bool editDiffers =
        !ChangedKeys<store::ClientEdit>(FieldsAsPart<store::ClientEdit>(stored), edit).empty();
    if (!editDiffers && !secretDiffers) {
      out.Action = ImportAction::kUnchanged;
      return out;
    }
    // Work on a copy: a refused edit must leave the map entry as it was, and the old Enabled value
    // is needed further down.
    store::Client updated = stored;
    if (auto applied = applyClientEdit(updated, edit); !applied) return refuseOrFail(applied.error(), refuse);
    out.Changes = ChangedKeys<store::ClientEdit>(stored, updated);
    if (!out.Changes.empty()) TRY(svc_.Store.UpdateClient(updated));
    if (secretDiffers) {
      // Raises config_version as a new secret does.
      TRY(svc_.Store.UpdateClientSecret(updated.ID, in.SecretHash, in.SecretHint));
      updated.SecretHash = in.SecretHash;
      updated.SecretHint = in.SecretHint;
      out.Changes.emplace_back("secret_hash");
      secretsChanged_.push_back(updated.ID);
    } else if (!out.Changes.empty()) {
      // Skipped when the secret changed, since UpdateClientSecret has already raised the version;
      // either way a changed row raises it once.
      TRY(svc_.Store.BumpConfigVersion(updated.ID));
    }
    if (out.Changes.empty()) {
      out.Action = ImportAction::kUnchanged;
      return out;
    }
    // Must come before the move below, while stored still holds the old state. Only a switch from
    // enabled to disabled counts.
    if (stored.Enabled && !updated.Enabled) disabled_.push_back(updated.ID);
    stored = std::move(updated);
    out.Action = ImportAction::kChange;
    return out;
  }

  // Works as Client does, but writes through the service's CreateProxy and UpdateProxy, whose
  // refusals become the row's reason.
  util::Result<ImportRow> Rule(const FileRow<ExportedRule>& row) {
    const ExportedRule& in = row.Value;
    // Trimmed before the key is built, so "web" and " web " in one file count as the same rule.
    const std::string name(util::TrimSpace(in.Name));
    ImportRow out;
    out.Kind = "rule";
    out.Line = row.Line;
    out.Key = util::LoggedText(in.ClientID + "." + name);
    auto refuse = [&](std::string reason) {
      out.Action = ImportAction::kRefused;
      out.Reason = std::move(reason);
      return out;
    };
    if (!row.Fault.empty()) return refuse(row.Fault);
    // For example "cli_0123456789ab.web". This raw form is the key of rules_ and seenRules_;
    // out.Key is only for display.
    const std::string frpName = in.ClientID + "." + name;
    if (auto [seen, fresh] = seenRules_.emplace(frpName, row.Line); !fresh) {
      return refuse(fmt::format("与{}的代理规则重复", RowPlace(format_, seen->second)));
    }
    auto owner = clients_.find(in.ClientID);
    if (owner == clients_.end()) {
      const std::string code = util::LoggedText(in.ClientID);
      if (refusedClients_.contains(in.ClientID)) return refuse(fmt::format("所属客户端 {} 未能导入", code));
      return refuse(fmt::format("客户端 {} 不存在", code));
    }
    const auto edit = FieldsAsPart<store::ProxyEdit>(in);

    auto found = rules_.find(frpName);
    if (found == rules_.end()) {
      auto created = svc_.CreateProxy(owner->second.ID, edit);
      if (!created) return refuseOrFail(created.error(), refuse);
      rules_.emplace(created->FrpName, std::move(*created));
      out.Action = ImportAction::kCreate;
      return out;
    }

    // Taken before the update, as the reference for both comparisons: with the file's values now,
    // and with the values UpdateProxy returns later.
    const auto before = FieldsAsPart<store::ProxyEdit>(found->second);
    if (ChangedKeys<store::ProxyEdit>(before, edit).empty()) {
      out.Action = ImportAction::kUnchanged;
      return out;
    }
    // A value that only tidies to the stored one changes nothing: its write
    // (and the raise of config_version) is undone.
    bool same = false;
    // Runs inside the transaction of runImport, so failing it has to undo this one rule's write
    // and keep those of earlier rows.
    auto updated = svc_.Store.Transaction([&]() -> util::Result<store::Proxy> {
      store::Proxy p = TRY(svc_.UpdateProxy(found->second.ID, edit));
      out.Changes = ChangedKeys<store::ProxyEdit>(before, FieldsAsPart<store::ProxyEdit>(p));
      if (out.Changes.empty()) {
        same = true;
        // The error serves only to roll back; its text is never shown, because same is tested
        // before the result.
        return util::fail("unchanged");
      }
      return p;
    });
    if (same) {
      out.Action = ImportAction::kUnchanged;
      return out;
    }
    if (!updated) return refuseOrFail(updated.error(), refuse);
    // Keeps the map equal to what the transaction has written.
    found->second = std::move(*updated);
    out.Action = ImportAction::kChange;
    return out;
  }

  // The clients to forget in memory once the pass is committed.
  void ForgetChangedClients() {
    // To be called only after the commit: after a rollback these clients still have their old
    // state and secret.
    for (std::int64_t id : disabled_) {
      svc_.Secrets.Forget(id);
      svc_.Reports.Forget(id);  // its agent stops frpc and may no longer report
    }
    for (std::int64_t id : secretsChanged_) {
      svc_.Secrets.Forget(id);
      svc_.Reports.Forget(id);
    }
  }
  const std::vector<std::int64_t>& SecretsChanged() const { return secretsChanged_; }

 private:
  template <typename Refuse>
  util::Result<ImportRow> refuseOrFail(const util::Error& e, Refuse& refuse) {
    // TRY in runImport passes this error on, which abandons the transaction.
    if (!isRefusal(e)) return util::fail(e);
    return refuse(e.message());
  }

  Service& svc_;
  const TransferFormat format_;
  const ImportSecrets secrets_;
  const PreparedSecrets* prepared_;                 // null in a preview
  std::map<std::string, store::Client> clients_;    // by client_id
  std::map<std::string, store::Proxy> rules_;       // by frp_name
  std::map<std::string, std::size_t> seenClients_;  // the file's rows so far
  std::map<std::string, std::size_t> seenRules_;
  // Raw client_ids, as Rule looks them up.
  std::set<std::string> refusedClients_;
  // Row ids of clients this pass switched off, read by ForgetChangedClients.
  std::vector<std::int64_t> disabled_;
  std::vector<std::int64_t> secretsChanged_;
};

// The pass over `file`; committed only when `commit` and no row is refused.
util::Result<ImportReport> runImport(Service& svc, const TransferFile& file, ImportSecrets secrets,
                                     const PreparedSecrets* prepared, bool commit) {
  ImportReport report;
  ImportPass pass(svc, file.Format, secrets, prepared);
  // Tells a rollback chosen below from a storage failure; both leave committed without a value.
  bool undone = false;
  auto committed = svc.Store.Transaction([&]() -> util::Result<void> {
    TRY(pass.Load());
    for (const auto& row : file.Clients) report.Rows.push_back(TRY(pass.Client(row)));
    for (const auto& row : file.Rules) report.Rows.push_back(TRY(pass.Rule(row)));
    // Decided only after the last row, so the report shows every refusal at once. One refused row
    // keeps the whole file from being stored.
    if (!commit || report.Count(ImportAction::kRefused) > 0) {
      undone = true;
      return util::fail("undone");
    }
    return {};
  });
  if (!committed && !undone) return util::fail(committed.error());
  // False for a preview and for an import with refused rows; both still return their full report.
  report.Applied = committed.has_value();
  if (report.Applied) {
    pass.ForgetChangedClients();
    report.SecretsChanged = pass.SecretsChanged();
  }
  return report;
}

}  // namespace

std::string RowPlace(TransferFormat format, std::size_t line) {
  if (format == TransferFormat::kCsv) return fmt::format("第 {} 行", line);
  return fmt::format("第 {} 条", line);
}

std::size_t ImportReport::Count(ImportAction action) const {
  return static_cast<std::size_t>(
      std::count_if(Rows.begin(), Rows.end(), [&](const ImportRow& row) { return row.Action == action; }));
}

util::Result<std::vector<ExportedClient>> ExportedClients(Service& svc, bool withSecrets) {
  std::vector<store::Client> clients = TRY(svc.Store.ListClients());
  std::vector<ExportedClient> rows;
  rows.reserve(clients.size());
  // Walks the store's list backwards; an import creates clients in the order of the rows.
  for (auto c = clients.rbegin(); c != clients.rend(); ++c) {
    ExportedClient row = ExportClient(*c);
    // A file without hashes can still change existing clients, but under kKeepHashes its new
    // clients are refused.
    if (!withSecrets) {
      row.SecretHash.clear();
      row.SecretHint.clear();
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

util::Result<std::vector<ExportedRule>> ExportedRules(Service& svc) {
  std::map<std::int64_t, std::string> codes;
  // Rules carry their client's row id, while the file names clients by client_id, so the ids are
  // translated through this map.
  for (const auto& key : TRY(svc.Store.ListClientKeys())) codes.emplace(key.ID, key.ClientID);
  std::vector<store::Proxy> rules = TRY(svc.Store.ListProxies(0));
  std::vector<ExportedRule> rows;
  rows.reserve(rules.size());
  for (auto p = rules.rbegin(); p != rules.rend(); ++p) rows.push_back(ExportRule(*p, codes[p->ClientID]));
  return rows;
}

util::Result<ImportReport> PreviewImport(Service& svc, const TransferFile& file, ImportSecrets secrets) {
  return runImport(svc, file, secrets, nullptr, false);
}

util::Result<PreparedSecrets> PrepareSecrets(const ImportReport& preview, ImportSecrets secrets) {
  PreparedSecrets prepared;
  if (secrets != ImportSecrets::kNewSecrets) return prepared;
  for (const ImportRow& row : preview.Rows) {
    // Only clients the preview would create need a secret; existing ones keep theirs under
    // kNewSecrets.
    if (row.Kind != "client" || row.Action != ImportAction::kCreate) continue;
    PreparedSecret secret{.Secret = NewClientSecret(), .Hash = {}};
    // Hashed here, before the import's transaction opens, so that the slow hashing does not hold
    // it open.
    secret.Hash = TRY(HashPassword(secret.Secret));
    prepared.emplace(row.Key, std::move(secret));
  }
  return prepared;
}

util::Result<ImportReport> ApplyImport(Service& svc, const TransferFile& file, ImportSecrets secrets,
                                       const PreparedSecrets& prepared) {
  // A non-null pointer, even to an empty map, makes the pass refuse a new client that needs a
  // prepared secret and has none.
  return runImport(svc, file, secrets, &prepared, true);
}

}  // namespace tollgard::service
