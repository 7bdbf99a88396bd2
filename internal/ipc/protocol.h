#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/timeutil.h"
#include "internal/inventory/inventory.h"

// What travels on the control socket: one JSON object per line.
namespace corvane::ipc {

// A request as read. The id and the parameters stay the JSON text the client wrote.
struct Request {
  std::string id;      // compact raw JSON; empty when absent
  std::string method;  // compared exactly
  std::string params;  // raw JSON; empty when absent
};

// Reads one request line the forgiving way (keys without regard to case, unknown keys
// ignored). Fails on anything that is not a JSON object with a text (or null) method.
Result<Request> DecodeRequest(std::string_view line);

// A pushed event; data is raw JSON.
struct Event {
  std::string event;
  std::string data;
};

// The line of an event (without its line feed): {"event":…,"data":…}.
std::string EncodeEvent(std::string_view event, std::string_view data_json);

// Replies (without their line feed): {"id":…,"result":…} and {"error":…,"id":…}. An empty
// raw id is written null.
std::string ResultReply(std::string_view raw_id, const Json& result);
// The same with the result already written as JSON text.
std::string RawResultReply(std::string_view raw_id, std::string_view result_json);
// The same in the result's own buffer, which should have room for the id and a few bytes.
std::string RawResultReply(std::string_view raw_id, std::string&& result_json);
std::string ErrorReply(std::string_view raw_id, std::string_view message);

// A switch that accepts several spellings: the raw JSON text with its surrounding double
// quotes removed is false for "", "0", "false", "null" and true for "1", "true".
Result<bool> ParseFlexBool(std::string_view raw);

// The parameters of every method, decoded from "params".
struct RequestParams {
  std::string status;    // "alerts"
  std::string category;  // "inventory"
  std::string alert_id;  // "approve", "watch", "stop"
  std::string key;       // "restore"
  std::string channel;   // "test_alert"
  bool reset = false;    // "baseline"
};

// Absent, empty or null params give empty parameters.
Result<RequestParams> DecodeParams(std::string_view raw);

// The machine's state as the daemon reports it.
struct DaemonStatus {
  std::string device;
  std::string version;
  std::string last_scan;
  std::string baseline_at;
  int64_t items = 0;
  int64_t approved_month = 0;
  int64_t quarantined = 0;
  int64_t open_alarms = 0;
  int64_t open_alerts = 0;
  std::string hub;
  int64_t phones = 0;
  std::map<std::string, bool> permissions;

  bool operator==(const DaemonStatus&) const = default;
};

struct ScanResult {
  int64_t items = 0;
  int64_t new_items = 0;  // JSON key "new"

  bool operator==(const ScanResult&) const = default;
};

struct InventoryEntry {
  inventory::Item item;
  std::string state;

  bool operator==(const InventoryEntry&) const = default;
};

struct Count {
  int64_t total = 0;
  int64_t pending = 0;

  bool operator==(const Count&) const = default;
};

struct PairCode {
  std::string code;  // JSON key "pair_code"
  Time expires_at;
  std::string hub_url;

  bool operator==(const PairCode&) const = default;
};

// The parameters of "set_channels". An absent switch leaves the channel as it is; empty texts
// and lists change nothing.
struct ChannelSettings {
  std::optional<bool> native;
  std::optional<bool> email;
  std::optional<bool> telegram;
  std::optional<bool> hub;
  std::optional<bool> webhook;
  std::vector<std::string> email_to;
  std::string telegram_chat_id;
  std::string hub_url;

  bool operator==(const ChannelSettings&) const = default;
};

// The evidence bundle: file name to bytes (Base64 in JSON).
struct ExportBundle {
  std::map<std::string, std::string> files;

  bool operator==(const ExportBundle&) const = default;
};

Json ToJSON(const DaemonStatus& s);
// Appends the status exactly as DumpJSON(ToJSON(s)) writes it, without building the document:
// status is asked every few seconds.
void AppendJSON(std::string& out, const DaemonStatus& s);
Json ToJSON(const ScanResult& r);
Json ToJSON(const InventoryEntry& e);
Json ToJSON(const Count& c);
Json ToJSON(const PairCode& p);
Json ToJSON(const ChannelSettings& c);
Json ToJSON(const ExportBundle& b);
// Appends the bundle exactly as DumpJSON(ToJSON(b)) writes it, without the document: each
// file's bytes are let go once written, so the bundle is never held twice.
void AppendJSON(std::string& out, ExportBundle&& b);

Result<DaemonStatus> DaemonStatusFromJSON(const Json& j);
Result<ScanResult> ScanResultFromJSON(const Json& j);
Result<InventoryEntry> InventoryEntryFromJSON(const Json& j);
Result<PairCode> PairCodeFromJSON(const Json& j);
Result<ChannelSettings> ChannelSettingsFromJSON(const Json& j);
Result<ExportBundle> ExportBundleFromJSON(const Json& j);
// "set_channels" reads the raw params text with this.
Result<ChannelSettings> DecodeChannelSettings(std::string_view raw);

// A copy of j whose objects have their keys in sorted order, at every depth.
Json SortKeys(const Json& j);

// The operations behind the methods; the agent implements them. Each runs on the task of the
// connection that asked, with the daemon's run context.
class Backend {
 public:
  virtual ~Backend() = default;

  virtual Result<inventory::Alert> Act(const Ctx& ctx, const std::string& alert_id,
                                       const std::string& action, const std::string& actor) = 0;
  virtual Result<std::vector<inventory::Alert>> Alerts(const Ctx& ctx,
                                                       const std::string& status) = 0;
  virtual Result<std::vector<inventory::Alert>> Baseline(const Ctx& ctx, bool reset) = 0;
  virtual Result<std::map<std::string, bool>> Channels(const Ctx& ctx) = 0;
  virtual Result<std::map<std::string, Count>> Counts(const Ctx& ctx) = 0;
  virtual Result<ExportBundle> Export(const Ctx& ctx) = 0;
  virtual Result<std::vector<InventoryEntry>> Inventory(const Ctx& ctx,
                                                        const std::string& category) = 0;
  virtual Result<ipc::PairCode> PairCode(const Ctx& ctx, const std::string& actor) = 0;
  virtual corvane::Status Restore(const Ctx& ctx, const std::string& key,
                                  const std::string& actor) = 0;
  virtual Result<ScanResult> Scan(const Ctx& ctx) = 0;
  virtual Result<std::map<std::string, bool>> SetChannels(const Ctx& ctx,
                                                          const ChannelSettings& settings,
                                                          const std::string& actor) = 0;
  virtual Result<ipc::DaemonStatus> CurrentStatus(const Ctx& ctx) = 0;
  virtual corvane::Status TestAlert(const Ctx& ctx, const std::string& channel) = 0;
  virtual corvane::Status Uninstall(const Ctx& ctx, const std::string& actor) = 0;
};

// One handled line: the reply (without its line feed) and whether it carries a result.
struct Reply {
  std::string line;
  bool ok = false;
};

// Handles one request line: decode, parameters (for every method, before its name is looked
// at), dispatch, reply. subscribe is called for the method "subscribe".
Reply HandleRequest(const Ctx& ctx, Backend& backend, const std::string& actor,
                    std::string_view line, const std::function<void()>& subscribe);

}  // namespace corvane::ipc
