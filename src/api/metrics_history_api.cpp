#include "api/metrics_history_api.hpp"

#include <limits>
#include <optional>

#include "api/answers.hpp"
#include "api/gzip.hpp"
#include "api/ui_api.hpp"
#include "api/url.hpp"
#include "base/json_writer.hpp"
#include "base/strings.hpp"

namespace vantiro {

namespace {

// Pieces of about this size go to the compressor as they are written.
constexpr std::size_t HistoryPieceBytes = 16 * 1024;

}  // namespace

MetricsHistoryApi::MetricsHistoryApi(std::shared_ptr<const MetricsHistory> History, std::int64_t IntervalSec,
                                     Thresholds Limits)
    : History_(std::move(History)), IntervalSec_(IntervalSec), Limits_(Limits) {}

void MetricsHistoryApi::registerRoutes(RouteTable& Routes) {
  // The history is copied out and written on the pool, never on the I/O thread.
  Routes.add("GET", "/v1/metrics/history", [this](HttpRequest& R) { return handleHistory(R); }, NoBody);
}

HttpAnswer MetricsHistoryApi::handleHistory(const HttpRequest& R) const {
  std::int64_t Since = std::numeric_limits<std::int64_t>::min();
  if (auto Text = queryValue(R.Query, "since")) {
    auto N = parseInt(*Text);
    if (!N) return errorAnswer(400, "bad request");
    Since = *N;
  }
  const bool Gzip = requestAcceptsGzip(R);
  std::optional<GzipWriter> Z;
  if (Gzip) Z.emplace();
  Status Failed = ok();
  std::string Out;
  Out.reserve(HistoryPieceBytes + 1024);
  auto Flush = [&] {
    if (!Z || !Failed) return;
    Failed = Z->write(Out);
    Out.clear();
  };

  JsonWriter W(Out);
  W.beginObject().member("interval_sec", IntervalSec_).key("samples").beginArray();
  // Plain, the answer is held whole: room for as many entries as the first,
  // so that it is not copied as it grows.
  const std::size_t Kept = History_->size();
  bool First = true;
  History_->forEachSince(Since, [&](const Snapshot& S) {
    std::string Entry = snapshotJson(S);
    if (First && !Z) Out.reserve(Out.size() + (Entry.size() + 16) * Kept + 128);
    First = false;
    W.rawValue(Entry);
    if (Out.size() >= HistoryPieceBytes) Flush();
  });
  W.endArray().key("thresholds").beginObject();
  W.member("cpu_temp", Limits_.CPUTemp).member("gpu_temp", Limits_.GPUTemp).endObject().endObject();
  Out += '\n';

  HttpAnswer A;
  A.Headers = {{"Content-Type", "application/json"}, {"Vary", "Accept-Encoding"}};
  if (Z) {
    Flush();
    auto Body = Failed ? Z->finish() : Result<std::string>(fail(Failed.error()));
    Z.reset();
    if (!Body) return errorAnswer(500, Body.error().Message);
    A.Headers.emplace_back("Content-Encoding", "gzip");
    A.Body = std::move(*Body);
  } else {
    A.Body = std::move(Out);
  }
  return A;
}

}  // namespace vantiro
