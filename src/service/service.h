#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "config/config.h"
#include "service/agent_reports.h"
#include "service/alert_sender.h"
#include "service/alert_watch.h"
#include "service/dto.h"
#include "service/frps_settings.h"
#include "service/frps_timings.h"
#include "service/paging.h"
#include "service/refused_logins.h"
#include "service/refused_sources.h"
#include "service/rule_book.h"
#include "service/rule_state.h"
#include "service/running_proxies.h"
#include "service/runtime.h"
#include "service/secret_memory.h"
#include "service/version_watch.h"
#include "service/webhooks.h"
#include "shared/agent.h"
#include "store/store.h"
#include "util/error.h"

namespace tollgard::service {

using util::Result;

// The management domain: rules for clients, secrets, proxy rules and the agent
// configuration document, and the management of frps (settings, rendering,
// applying, synchronisation). One per process. Holds references to the one
// Store and Config; `mu` guards only `runtime`.
class Service {
 public:
  // Listens to `st` for raises of config_version (into Versions) until destroyed.
  Service(store::Store& st, config::Config& cfg);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // ---- clients, secrets, admins, proxy rules, agent document ----
  // (clients.cpp, proxies.cpp, dto.cpp, auth.cpp, client_config.cpp)
  // Domain refusals are errors whose message is the user-facing text; store
  // errors come back unchanged. The operations that hash (CreateClient,
  // ResetClientSecret, EnsureAdmin) cost about 50 ms of CPU each. An operation
  // that reads, checks and writes does so in one store transaction: it sees no
  // concurrent change, and a failure writes nothing.

  // A new client with a generated client_id and secret and the default
  // permissions; the secret is handed out only here. Refuses a name that
  // checkClientName refuses.
  Result<CreatedClient> CreateClient(std::string_view name, std::string_view remark);
  // Writes the input's name, flags, allowed ports (normalizeAllowedPorts),
  // limit (0: none) and remark, then raises config_version (its error is
  // returned). Refuses a bad name as checkClientName does, a negative limit
  // with "代理数上限不能小于 0（0 表示不限制）" and a bad allowed-ports
  // entry with "允许端口格式错误: <entry>"; a missing id is ErrNotFound.
  Result<void> UpdateClient(std::int64_t id, const ClientInput& in);
  // A new secret (the old one stops working at once); raises config_version.
  Result<std::string> ResetClientSecret(std::int64_t id);
  // Removes the client and its rules; a missing id succeeds.
  Result<void> DeleteClient(std::int64_t id);
  // The clients, newest first.
  Result<std::vector<store::Client>> ListClients();
  // A page of the clients, newest first, matching the query's text in name,
  // client_id or remark.
  Result<store::Page<store::Client>> ClientsPage(const ListQuery& query);
  // Client row `id`, or client_id `code`; ErrNotFound when there is none.
  Result<store::Client> GetClient(std::int64_t id);
  Result<store::Client> GetClientByCode(const std::string& code);
  // Raises client `id`'s config_version, so that its agent fetches the
  // document again; the new version.
  Result<std::int64_t> ReconnectClient(std::int64_t id);
  // Creates `username` with a generated password when there is no admin yet.
  Result<EnsuredAdmin> EnsureAdmin(const std::string& username);

  // A rule for client `client_id` (database id) after buildProxy, the limit of
  // enabled rules, the uniqueness of its frp_name and of its remote port or
  // domains (refuseTakenAddresses). Raising the client's config_version is
  // best effort.
  Result<store::Proxy> CreateProxy(std::int64_t client_id, const ProxyInput& in);
  // Rewrites rule `id` (same client) and returns it as read back, after the
  // checks of CreateProxy; the limit applies only when the rule goes from
  // disabled to enabled.
  Result<store::Proxy> UpdateProxy(std::int64_t id, const ProxyInput& in);
  // Enables or disables rule `id`; enabling checks only the limit. Raising
  // config_version is part of the operation (its error is returned).
  Result<void> ToggleProxy(std::int64_t id, bool enabled);
  // Removes rule `id` (a missing rule is ErrNotFound) and raises config_version.
  Result<void> DeleteProxy(std::int64_t id);
  // The rules of client row `clientID` (every rule when <= 0), newest first,
  // with their clients' names: one read of all clients, whose failure leaves
  // the names empty.
  Result<std::vector<ProxyDTO>> ListProxyViews(std::int64_t clientID);
  // A page of the same list, matching the query's text in name, frp_name,
  // custom_domains or subdomain; names are read for the page's clients only.
  Result<store::Page<ProxyDTO>> ProxyViewsPage(std::int64_t clientID, const ListQuery& query);
  // Rule `p` with its client's names (empty when the client cannot be read).
  ProxyDTO ProxyView(const store::Proxy& p);
  // Rule `p`'s state from all that is known of its proxy (DeriveRuleState).
  RuleState RuleStateOf(const store::Proxy& p) const;
  // The states of client row `id`'s rules, newest first; empty when they
  // cannot be read.
  std::vector<NamedRuleState> ClientRuleStates(std::int64_t id) const;
  // Keeps the status report of client row `id` (client_id `code`) and
  // settles the states of the rules it names.
  void KeepAgentReport(std::int64_t id, const std::string& code, const shared::ClientReportRequest& report);

  // The configuration document for the agent of `client_id` (the text id):
  // frps's address, port and token and the client's enabled rules, newest
  // first. Writes nothing. An unknown client is ErrNotFound.
  Result<shared::ClientConfigResponse> ClientConfig(const std::string& client_id);
  // The frpc.toml client row `id`'s frpc needs now: its document rendered
  // with the placeholder for the secret, which is never stored. Not found
  // "客户端不存在" for an unknown id.
  Result<std::string> FrpcConfig(std::int64_t id);
  // frps.token as stored and frps.bind_port as an integer (0 when it does not
  // parse). The only error is GetFrpsSettings's.
  Result<TokenPort> TokenAndPort();

  // ---- frps settings, rendering, applying, synchronisation ----
  // (settings.cpp, render.cpp, apply.cpp, restart.cpp, sync.cpp, background.cpp)

  // Stores every absent frps.* key with its default (frps.log_file: data_dir
  // joined with "frps.log"); a token or dashboard password that is absent or
  // empty is generated. Existing non-empty rows are never changed. Store errors
  // are returned as they are.
  Result<FrpsSecretsGenerated> EnsureSettings();
  // Exactly the fourteen frps.* keys: the stored value where a row exists (even
  // empty), else the default. The only error is a store error.
  Result<FrpsSettings> GetFrpsSettings();
  // The stored settings with `input` merged in (mergeFrpsSettings), refused
  // with checkFrpsLogFile's error when frps.log_file names a new file outside
  // frps_log_dir (default: the directory of the stored value).
  Result<FrpsSettings> MergedFrpsSettings(const FrpsSettings& input);
  // frps_dashboard_url when configured, else http://127.0.0.1:<dashboard port>.
  std::string FrpsDashboardURL();

  // frps's whole configuration file for `settings`, byte for byte the same for
  // the same input and enabled rules: frps asks about user connections only
  // while some enabled rule limits its sources. The only error is
  // validateFrpsSettings's. Writes nothing.
  Result<std::string> RenderFrpsTOML(const FrpsSettings& settings) const;
  // Refuses valid `settings` under which frps would listen on the remote port
  // of an enabled rule (refuseRulesOnFrpsPorts).
  Result<void> FrpsPortsFree(const FrpsSettings& settings);
  // Merges `input` into the stored settings (MergedFrpsSettings), validates,
  // checks that no enabled rule holds one of frps's ports, renders, applies (ApplyFrpsTOML) and only then
  // stores them and raises every client's config_version. Runs frps's verification and restart on the calling
  // thread.
  FrpsSaveOutcome SaveFrpsSettings(const FrpsSettings& input);
  // Writes `text` beside frps_config_path (".tmp"), keeps the old file as
  // ".bak", has frps verify it, renames it into place and restarts frps by
  // frps_restart_mode. Whatever fails, the live file and the backup are each
  // whole (old or new) and no temporary file stays behind. Verification and
  // restart commands run within Timings.commandLimits. Applications never
  // overlap: one at a time in this process, and across processes through an
  // advisory lock on "<frps_config_path>.lock". Once the file is in place,
  // FrpsConfigStale tells whether it points the plug-in elsewhere.
  Result<void> ApplyFrpsTOML(const std::string& text);
  // Runs `frps verify -c file` (frps_bin, looked up on PATH, then beside this
  // executable) within Timings.commandLimits. frps not found: a warning, and
  // success.
  Result<void> verifyFrpsConfig(const std::string& file);

  // One synchronisation pass against frps's dashboard API: runtime snapshot,
  // client online states, proxy run states and the day's traffic. Every
  // outcome ends in the snapshot, never in an error. The pass's store reads
  // and writes form one transaction, begun after the last call to frps.
  void SyncOnce();
  // Starts the synchronisation loop on its own thread and returns at once: a
  // pass now, then one per Timings.syncInterval; the connection log is pruned
  // at the first tick and then once per Timings.pruneInterval. The loop ends
  // after its current pass when `stop` is requested or StopBackground is called.
  void StartBackground(std::stop_token stop);
  // Ends the loop and waits for its current pass, then ends the alerts'
  // sender (Alerts.Stop). Call it before closing the Store.
  void StopBackground();
  // A copy of the runtime snapshot, taken under the read lock.
  service::FrpsRuntime FrpsRuntime() const;

  // Reads the frps file in place (frps_config_path) and compares the address
  // it gives frps's "tollgard" plug-in with plugin_addr:plugin_port. When they
  // differ (or the file names no such plug-in) it logs a warning and
  // FrpsConfigStale answers true until ApplyFrpsTOML installs a file that
  // matches. FrpsConfigStale is also true while the file's plug-in asks about
  // user connections and no enabled rule limits its sources, or the other way
  // round. A missing file is not stale. (installed_config.cpp)
  void CheckInstalledFrpsConfig();
  bool FrpsConfigStale() const;

  FrpsTimings Timings;
  // The agents waiting for a client's config_version to rise.
  VersionWatch Versions;
  // Client secrets confirmed before; a new secret, a disable or a delete
  // forgets the client's.
  SecretMemory Secrets;
  // The last status report of each client's agent; a new secret, a disable
  // or a delete forgets it (the agent can no longer report).
  AgentReports Reports;

  store::Store& Store;
  config::Config& Cfg;

  // The enabled rules in memory for frps's decisions.
  RuleBook Rules{Store};
  // The proxies each client runs at frps; each pass sets them right.
  RunningProxies Running;
  // What the plug-in and frps's lists say of each rule's proxy, and the
  // states last settled (RuleStates::Settle: where a change is noticed).
  RuleStates States;
  // Refused user connections waiting for their summary row.
  RefusedSources Refusals;
  // frpc logins refused without a secret check (or throttled), likewise.
  RefusedLogins LoginRefusals;
  // Alerts to the webhooks, and the changes of state that raise them.
  AlertSender Alerts{Store};
  AlertWatch Alerting{Alerts};
  // The webhooks alerts go to.
  Webhooks Hooks{Store, Alerts};
  // Writes the summaries of refused connections and logins that are due (all
  // of them with `all`), queued behind the plug-in's own writes.
  void WriteRefusalSummaries(bool all = false);

 private:
  mutable std::shared_mutex mu;
  service::FrpsRuntime runtime;
  std::atomic<bool> frpsConfigStale{false};
  // Whether the file in place has frps ask about user connections; none
  // when there is no file.
  std::atomic<int> installedChecksUsers{-1};

  // frps management internals
  void setRuntime(const service::FrpsRuntime& snapshot);
  // Settles the state of every enabled rule after a pass that read frps's lists.
  void settleRuleStates();
  // plugin_addr:plugin_port, as the rendered file gives it to frps.
  std::string pluginAddress() const;
  // Notes that `text` is now the frps file in place.
  void installedFrpsConfig(const std::string& text);
  void runBackground(std::stop_token stop);
  // Alerts on the states a pass does not read from frps: the file in place
  // and the store's dropped writes.
  void watchStates();
  std::mutex saveMu;
  std::mutex applyMu;
  std::optional<std::stop_callback<std::function<void()>>> backgroundStopForward;
  std::jthread background;  // last: joined before the members it uses go away
};

}  // namespace tollgard::service
