/*
 * Turns admin requests into exports and imports of clients and proxy rules. An import body goes
 * through readImport and its outcome through reportAnswer, so a preview and a real import reject
 * the same bodies and answer in the same shape. Import plans first, hashes secrets on the worker
 * pool, applies the file, and only then ends the agent tokens of clients whose secret changed.
 * Export settles its whole query before it reads any data, then builds the body from the kinds it
 * loaded.
 */
#include "api/transfer_api.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>

#include "api/respond.h"
#include "http/decode.h"
#include "service/transfer.h"
#include "util/json_reader.h"

namespace tollgard::api {
namespace {

using service::ImportAction;

// An import request's body, read and checked.
struct ImportRequest {
  service::TransferFile file;
  // Generating new secrets is the default; hashes from the file are used only when the body says
  // "keep".
  service::ImportSecrets secrets = service::ImportSecrets::kNewSecrets;
};

// Shared by Preview and Import. Errors come back as a Result, which both callers answer with 400.
// The secrets choice is checked before the content is parsed, so a wrong choice is reported even
// when the file is bad too.
util::Result<ImportRequest> readImport(const Request& req) {
  std::string content;
  std::string secrets;
  util::JsonRecord body;
  body.Text("content", content).Text("secrets", secrets);
  if (auto decoded = http::decodeJSON(req, body); !decoded) {
    return util::invalid("请求格式错误: " + decoded.error().message());
  }
  ImportRequest out;
  if (secrets == "keep") {
    // An empty string counts as "new" and leaves the default in place; a value other than "keep",
    // "new" or empty is refused.
    out.secrets = service::ImportSecrets::kKeepHashes;
  } else if (secrets != "" && secrets != "new") {
    return util::invalid("secrets 只能是 keep 或 new");
  }
  out.file = TRY(service::ReadTransferFile(content));
  // The format is known only once the content has been parsed, so this combination cannot be
  // refused earlier.
  if (out.secrets == service::ImportSecrets::kKeepHashes &&
      out.file.Format == service::TransferFormat::kCsv) {
    return util::invalid("CSV 文件不含密钥哈希，只能为新客户端生成密钥");
  }
  return out;
}

// The switch has no default, so a compiler that checks enum switches can point out a missing
// action. A value outside the cases reads as "refused", never as a change that was made.
std::string_view actionName(ImportAction action) {
  switch (action) {
    case ImportAction::kCreate:
      return "create";
    case ImportAction::kChange:
      return "change";
    case ImportAction::kUnchanged:
      return "unchanged";
    case ImportAction::kRefused:
      break;
  }
  return "refused";
}

// {applied, changed, created, format, refused, rows: [...], unchanged}; a
// row's secret only when it has one.
Response reportAnswer(unsigned status, const service::ImportReport& report, service::TransferFormat format,
                      std::optional<std::string> error = std::nullopt) {
  util::JsonWriter w;
  w.BeginObject();
  w.Member("applied", report.Applied);
  w.Member("changed", static_cast<std::int64_t>(report.Count(ImportAction::kChange)));
  w.Member("created", static_cast<std::int64_t>(report.Count(ImportAction::kCreate)));
  // Set only when Import applied nothing; previews and successful imports leave the key out. Keys
  // are written in alphabetical order, here and in the rows, and this position keeps it.
  if (error) w.Member("error", *error);
  w.Member("format", format == service::TransferFormat::kCsv ? "csv" : "json");
  w.Member("refused", static_cast<std::int64_t>(report.Count(ImportAction::kRefused)));
  w.Key("rows");
  w.BeginArray();
  for (const service::ImportRow& row : report.Rows) {
    w.BeginObject();
    w.Member("action", actionName(row.Action));
    w.Key("changes");
    w.BeginArray();
    for (const std::string& key : row.Changes) w.String(key);
    w.EndArray();
    w.Member("key", row.Key);
    w.Member("kind", row.Kind);
    w.Member("line", static_cast<std::int64_t>(row.Line));
    w.Member("reason", row.Reason);
    if (!row.Secret.empty()) w.Member("secret", row.Secret);
    w.EndObject();
  }
  w.EndArray();
  w.Member("unchanged", static_cast<std::int64_t>(report.Count(ImportAction::kUnchanged)));
  w.EndObject();
  Response res = writeJSON(status, w);
  // New secrets are shown once: no cache keeps them.
  res.headers.Set("Cache-Control", "no-store");
  return res;
}

// Why nothing was imported: the first refused row and how many there are.
std::string refusalSummary(const service::ImportReport& report, service::TransferFormat format) {
  // Names the first refused row but counts them all: with the second and fifth rows refused, the
  // text describes the second and gives a total of 2.
  for (const service::ImportRow& row : report.Rows) {
    if (row.Action != ImportAction::kRefused) continue;
    return fmt::format("{}（{}）被拒绝：{}；共 {} 条被拒绝，未导入任何数据",
                       service::RowPlace(format, row.Line), row.Key, row.Reason,
                       report.Count(ImportAction::kRefused));
  }
  // Reached when the report holds no refused row although the import was not applied.
  return "未导入任何数据";
}

}  // namespace

asio::awaitable<Response> TransferApi::Export(Request& req, const AdminCaller&) {
  const std::string format = req.Query("format").empty() ? "json" : req.Query("format");
  // CSV gets no default kind: the empty value fails the check below, whose message asks for a
  // choice.
  const std::string what = req.Query("what").empty() ? (format == "csv" ? "" : "all") : req.Query("what");
  const std::string secrets = req.Query("secrets");
  if (format != "json" && format != "csv") co_return writeErr(400, "导出格式只能是 json 或 csv");
  if (what != "all" && what != "clients" && what != "rules") {
    co_return writeErr(400, format == "csv"
                                ? "CSV 每个文件只导出一种：请选择客户端（clients）或代理规则（rules）"
                                : "导出内容只能是 all、clients 或 rules");
  }
  // An explicit "all" passes the check above but does not fit a CSV file, which holds one kind.
  if (format == "csv" && what == "all") {
    co_return writeErr(400, "CSV 每个文件只导出一种：请选择客户端（clients）或代理规则（rules）");
  }
  if (secrets != "" && secrets != "hash") co_return writeErr(400, "secrets 只能是 hash");
  const bool withSecrets = secrets == "hash";
  // Past this point withSecrets implies JSON with clients in it.
  if (withSecrets && (format != "json" || what == "rules")) {
    co_return writeErr(400, "密钥哈希只能随客户端以 JSON 导出");
  }

  // Each optional is set exactly when its kind is exported. A kind without entries is still set,
  // holding an empty list, which differs from a kind left out.
  std::optional<std::vector<service::ExportedClient>> clients;
  std::optional<std::vector<service::ExportedRule>> rules;
  if (what != "rules") {
    auto read = service::ExportedClients(svc_, withSecrets);
    if (!read) co_return writeError(read.error(), 500);
    clients = std::move(*read);
  }
  if (what != "clients") {
    auto read = service::ExportedRules(svc_);
    if (!read) co_return writeError(read.error(), 500);
    rules = std::move(*read);
  }

  // One clock reading serves both the file name and the timestamp inside the JSON, so the two
  // describe the same instant.
  const auto now = std::chrono::system_clock::now();
  const std::string day = store::LocalDate(now);
  std::string name;
  Response res;
  if (format == "json") {
    // A null pointer stands for a kind that was not asked for.
    res.body = service::ExportJson(clients ? &*clients : nullptr, rules ? &*rules : nullptr, withSecrets,
                                   store::FormatTimestamp(now));
    res.headers.Set("Content-Type", "application/json; charset=utf-8");
    // Both kinds give tollgard-export-<day>.json, clients alone tollgard-clients-<day>.json.
    name = fmt::format("tollgard-{}-{}.json", what == "all" ? "export" : what, day);
  } else {
    // The checks above leave CSV with exactly one kind, so rules is set whenever clients is not.
    res.body = clients ? service::ClientsCsv(*clients) : service::RulesCsv(*rules);
    res.headers.Set("Content-Type", "text/csv; charset=utf-8");
    name = fmt::format("tollgard-{}-{}.csv", what, day);
  }
  res.headers.Set("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.headers.Set("Cache-Control", "no-store");
  co_return res;
}

// Answers 200 even when rows are refused; the refusals show in the counts and rows.
asio::awaitable<Response> TransferApi::Preview(Request& req, const AdminCaller&) {
  auto in = readImport(req);
  if (!in) co_return writeError(in.error(), 400);
  auto report = service::PreviewImport(svc_, in->file, in->secrets);
  if (!report) co_return writeError(report.error(), 500);
  co_return reportAnswer(200, *report, in->file.Format);
}

asio::awaitable<Response> TransferApi::Import(Request& req, const AdminCaller&) {
  auto in = readImport(req);
  if (!in) co_return writeError(in.error(), 400);
  // The plan first: a refused row ends the import before any secret is hashed.
  auto plan = service::PreviewImport(svc_, in->file, in->secrets);
  if (!plan) co_return writeError(plan.error(), 500);
  if (plan->Count(ImportAction::kRefused) > 0) {
    co_return reportAnswer(400, *plan, in->file.Format, refusalSummary(*plan, in->file.Format));
  }
  // The lambda refers to plan and in, which live in the coroutine frame and so stay valid while
  // this request waits for the pool.
  auto prepared = co_await workers_.Compute([&] { return service::PrepareSecrets(*plan, in->secrets); });
  if (!prepared) co_return writeError(prepared.error(), 500);
  auto report = service::ApplyImport(svc_, in->file, in->secrets, *prepared);
  if (!report) co_return writeError(report.error(), 500);
  // The plan was made before the wait for hashing, so a clean plan does not settle the outcome;
  // the report from ApplyImport does.
  if (!report->Applied)
    co_return reportAnswer(400, *report, in->file.Format, refusalSummary(*report, in->file.Format));
  // Runs only after the import was applied, so a refused or failed import leaves agents' tokens
  // alone.
  for (std::int64_t id : report->SecretsChanged) {
    // A token obtained with the old secret must not outlive it; an agent
    // waiting on one is answered at once.
    tokens_.EndClient(id);
    svc_.Versions.Raised(id);
  }
  co_return reportAnswer(200, *report, in->file.Format);
}

}  // namespace tollgard::api
