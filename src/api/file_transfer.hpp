// The Desktop transfers' pure parts: client file names and the one progress
// record the progress endpoint and the tray tooltip share.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/desk_files.hpp"

namespace vantiro {

// Largest file moved either way: 512 MiB.
inline constexpr std::int64_t MaxTransferBytes = std::int64_t(512) << 20;

// A plain file name from a client's name, for a name the agent writes (a
// stored upload, a download's Content-Disposition), or "" when it is
// unusable: blanks trimmed; the last element after '/' or '\' (a drive or a
// \\server\share prefix dropped first); ".", ".." and "" refused; control
// characters, bidi and other format characters (isFormatControl) and
// < > : " / \ | ? * turned into '_'; invalid UTF-8 bytes into U+FFFD.
std::string safeFileName(std::string_view Name);
// The same for a name the agent only reads (a download): format characters
// stay, so that a file whose name holds one is found by its listed name.
std::string desktopEntryName(std::string_view Name);

// What an upload is written to beside its final name: "<name>.partial"
// (Attempt 0), or for a later attempt, when that name is someone else's,
// "<name>~<attempt>.partial"; when that would pass the 255 bytes a file name
// may hold, the name cut at a character boundary, "~", eight hex digits of
// its hash, ".partial".
inline constexpr std::string_view PartialSuffix = ".partial";
inline constexpr std::size_t MaxFileNameBytes = host::MaxFileNameLength;
std::string partialFileName(std::string_view Name, int Attempt = 0);

using TransferClock = std::chrono::steady_clock;

struct TransferProgress {
  bool Active = false;
  std::string Name;       // sanitized
  std::string Direction;  // "upload" or "download"
  std::int64_t Done = 0;
  std::int64_t Total = 0;  // declared length (-1 when none) or file size
  std::int64_t SpeedBps = 0;  // only in copies from currentTransfer
  std::int64_t EtaSec = 0;
  std::optional<TransferClock::time_point> Started;
};

// P with SpeedBps and EtaSec worked out at Now: only for an active record
// with a start, Total above 0, more than 0.2 s elapsed and Done above 0.
TransferProgress withTransferSpeed(TransferProgress P, TransferClock::time_point Now);

// {"active","name","direction","done","total","speed_bps","eta_sec"[,"error"]}
std::string transferProgressJson(const TransferProgress& P);

// "" when P is not active, else " \u00B7 file <direction> <percent>%".
std::string transferTooltipSuffix(const TransferProgress& P);

// The agent's one transfer record. Every method may be called from any thread;
// the lock is held only for the copy or update itself.
class TransferState {
 public:
  explicit TransferState(std::function<TransferClock::time_point()> Now = TransferClock::now) : Now_(std::move(Now)) {}

  // Replaces the record whole.
  void setTransfer(TransferProgress P);
  // Back to the zero record (no transfer).
  void clearTransfer();
  // One piece moved: Done set to the bytes so far; Total too while it is 0 or less.
  void updateDone(std::int64_t Done);
  // A copy with SpeedBps and EtaSec filled in.
  TransferProgress currentTransfer() const;
  // The tray's tooltip tail for currentTransfer().
  std::string transferTooltipSuffix() const;

  TransferClock::time_point now() const { return Now_(); }

 private:
  std::function<TransferClock::time_point()> Now_;
  mutable std::mutex transferMu_;
  TransferProgress activeTransfer_;
};

inline std::shared_ptr<TransferState> newTransferState() { return std::make_shared<TransferState>(); }

}  // namespace vantiro
