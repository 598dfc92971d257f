/*
 * Serves the process list and a kill request as JSON on top of a ProcessSource. A kill body goes
 * through decodeKill and a size check before killProcesses sees it, and the outcome comes back as
 * two id lists. Both handlers pass the agent's own pid to the host functions.
 */
#include "api/process_api.hpp"

#include <limits>

#include <nlohmann/json.hpp>

#include "api/answers.hpp"
#include "base/json_writer.hpp"
#include "platform/system.hpp"

namespace vantiro {

namespace {

std::int32_t selfPid() { return static_cast<std::int32_t>(platform::currentProcessId()); }

// "pids" must be a non-empty list of whole numbers that fit 32 bits.
std::optional<std::vector<std::int32_t>> decodeKill(const std::string& Body) {
  // With exceptions turned off, a malformed body comes back as a discarded value, so bad input
  // ends in nullopt and not in a throw.
  nlohmann::json J = nlohmann::json::parse(Body, nullptr, false);
  if (J.is_discarded() || !J.is_object()) return std::nullopt;
  auto It = J.find("pids");
  if (It == J.end() || !It->is_array() || It->empty()) return std::nullopt;
  std::vector<std::int32_t> Out;
  for (const auto& V : *It) {
    // One bad entry refuses the whole list. 1.0 and 1e3 are refused too, since the parser reads
    // them as floating point.
    if (!V.is_number_integer()) return std::nullopt;
    // The parser stores non-negative literals as unsigned. Checking them in that type keeps
    // 4294967297 from being narrowed to pid 1.
    if (V.is_number_unsigned()) {
      auto U = V.get<std::uint64_t>();
      if (U > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return std::nullopt;
      Out.push_back(static_cast<std::int32_t>(U));
      continue;
    }
    auto S = V.get<std::int64_t>();
    if (S < std::numeric_limits<std::int32_t>::min() || S > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    Out.push_back(static_cast<std::int32_t>(S));
  }
  return Out;
}

void writeIds(JsonWriter& W, const std::vector<std::int32_t>& Ids) {
  W.beginArray();
  for (std::int32_t Id : Ids) W.value(Id);
  W.endArray();
}

}  // namespace

std::string processListJson(const std::vector<ProcInfo>& Rows) {
  std::string S;
  S.reserve(16 + 64 * Rows.size());
  JsonWriter W(S);
  W.beginObject().key("processes").beginArray();
  for (const ProcInfo& P : Rows)
    W.beginObject().member("pid", P.PID).member("name", P.Name).member("rss_mb", P.RSS).member("cpu", P.CPU).endObject();
  W.endArray().endObject();
  return S;
}

// A null source falls back to the OS one.
ProcessApi::ProcessApi(std::shared_ptr<ProcessSource> Src)
    : Src_(Src ? std::move(Src) : sharedOsProcessSource()) {}

void ProcessApi::registerRoutes(RouteTable& Routes) {
  // The handlers keep a bare this, so this object must outlive the table; Server::Routes holds
  // both together.
  Routes.add("GET", "/v1/processes", [this](HttpRequest& R) { return handleProcesses(R); });
  Routes.add("POST", "/v1/processes/kill", [this](HttpRequest& R) { return handleKill(R); });
}

HttpAnswer ProcessApi::handleProcesses(HttpRequest&) {
  Result<std::vector<ProcInfo>> Rows = listProcesses(*Src_, selfPid());
  if (!Rows) return errorAnswer(500, "list failed");
  return jsonTextAnswer(processListJson(*Rows));
}

HttpAnswer ProcessApi::handleKill(HttpRequest& R) {
  std::optional<std::vector<std::int32_t>> Pids = decodeKill(R.Body);
  if (!Pids) return errorAnswer(400, "bad request");
  // Duplicates count towards the limit, because decodeKill keeps them.
  if (Pids->size() > MaxKillIds) return errorAnswer(400, "too many");
  KillOutcome Out = killProcesses(*Src_, *Pids, selfPid());
  std::string S;
  JsonWriter W(S);
  W.beginObject().key("denied");
  writeIds(W, Out.Denied);
  W.key("killed");
  writeIds(W, Out.Killed);
  W.endObject();
  return jsonTextAnswer(std::move(S));
}

std::shared_ptr<ProcessSource> sharedOsProcessSource() {
  // The source is held by reference elsewhere, so the deleter does nothing; a default one would
  // delete an object this pointer does not own.
  return std::shared_ptr<ProcessSource>(&osProcessSource(), [](ProcessSource*) {});
}

}  // namespace vantiro
