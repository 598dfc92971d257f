#include "api/file_transfer.hpp"

#include "api/answers.hpp"
#include "base/json_writer.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace vantiro {

namespace {

bool isSeparator(char C) { return C == '/' || C == '\\'; }

// Length of a leading "X:" drive or "\\server\share" prefix (either separator).
std::size_t volumeLength(std::string_view S) {
  if (S.size() >= 2 && S[1] == ':' && ((S[0] >= 'A' && S[0] <= 'Z') || (S[0] >= 'a' && S[0] <= 'z'))) return 2;
  // The shortest share prefix, "\\a\b", has five characters.
  if (S.size() < 5 || !isSeparator(S[0]) || !isSeparator(S[1]) || isSeparator(S[2])) return 0;
  std::size_t Server = 2;
  while (Server < S.size() && !isSeparator(S[Server])) ++Server;
  // For "\\srv\share\f.txt" Server stops at 5, the share name starts at 6 and the result is 11. An
  // empty share name means no prefix.
  std::size_t Share = Server + 1;
  if (Share >= S.size() || isSeparator(S[Share])) return 0;
  while (Share < S.size() && !isSeparator(S[Share])) ++Share;
  return Share;
}

// Trailing separators go first, so "a/b/" gives "b". A bare root or drive gives "\", which
// safeFileName turns into "_"; an empty name gives ".", which it rejects.
std::string_view lastElement(std::string_view S) {
  if (S.empty()) return ".";
  S.remove_prefix(volumeLength(S));
  while (!S.empty() && isSeparator(S.back())) S.remove_suffix(1);
  if (S.empty()) return "\\";
  std::size_t P = S.find_last_of("/\\");
  return P == std::string_view::npos ? S : S.substr(P + 1);
}

bool replacedByUnderscore(char32_t R, bool Writing) {
  if (isControlRune(R) || (Writing && isFormatControl(R))) return true;
  switch (R) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

std::string plainFileName(std::string_view Name, bool Writing) {
  std::string_view Elem = lastElement(trimUnicodeSpace(Name));
  if (Elem.empty() || Elem == "." || Elem == "..") return {};
  std::string Out;
  Out.reserve(Elem.size());
  for (std::size_t I = 0; I < Elem.size();) {
    DecodedRune D = decodeUtf8At(Elem, I);
    if (!D.Valid)
      appendUtf8(Out, U'\uFFFD');
    else if (replacedByUnderscore(D.Rune, Writing))
      Out += '_';
    else
      Out.append(Elem.substr(I, D.Width));
    I += D.Width;
  }
  return Out;
}

}  // namespace

std::string safeFileName(std::string_view Name) { return plainFileName(Name, true); }

std::string desktopEntryName(std::string_view Name) { return plainFileName(Name, false); }

std::string partialFileName(std::string_view Name, int Attempt) {
  if (Attempt > 0) return partialFileName(std::string(Name) + "~" + std::to_string(Attempt));
  if (Name.size() + PartialSuffix.size() <= MaxFileNameBytes) return std::string(Name) + std::string(PartialSuffix);
  std::uint32_t H = 2166136261u;  // FNV-1a: names that share a long prefix keep apart
  for (char C : Name) H = (H ^ static_cast<unsigned char>(C)) * 16777619u;
  std::string Tail = "~";
  for (int Shift = 28; Shift >= 0; Shift -= 4) Tail += hexDigit(H >> Shift);
  Tail += PartialSuffix;
  std::size_t Keep = MaxFileNameBytes - Tail.size();
  // Back to the start of a character.
  while (Keep > 0 && (static_cast<unsigned char>(Name[Keep]) & 0xC0) == 0x80) --Keep;
  return std::string(Name.substr(0, Keep)) + Tail;
}

TransferProgress withTransferSpeed(TransferProgress P, TransferClock::time_point Now) {
  P.SpeedBps = 0;
  P.EtaSec = 0;
  if (!P.Active || P.Total <= 0 || !P.Started) return P;
  // The speed is the average since the start: 3000 of 9000 bytes after 2 s give 1500 a second and
  // 4 s left. During the first 0.2 s both stay 0.
  double Elapsed = std::chrono::duration<double>(Now - *P.Started).count();
  if (Elapsed > 0.2 && P.Done > 0) {
    P.SpeedBps = static_cast<std::int64_t>(static_cast<double>(P.Done) / Elapsed);
    // A rate below one byte a second truncates to 0, which must not become the divisor.
    if (P.SpeedBps > 0) P.EtaSec = (P.Total - P.Done) / P.SpeedBps;
  }
  return P;
}

std::string transferProgressJson(const TransferProgress& P) {
  std::string Out;
  JsonWriter W(Out);
  W.beginObject().member("active", P.Active).member("name", P.Name).member("direction", P.Direction);
  W.member("done", P.Done).member("total", P.Total).member("speed_bps", P.SpeedBps).member("eta_sec", P.EtaSec);
  W.endObject();
  return Out;
}

std::string transferTooltipSuffix(const TransferProgress& P) {
  if (!P.Active) return {};
  // Rounds down, so 1 of 3 shows 33%; an unknown total shows 0%.
  std::int64_t Percent = P.Total <= 0 ? 0 : P.Done * 100 / P.Total;
  return " \xC2\xB7 file " + P.Direction + " " + std::to_string(Percent) + "%";
}

void TransferState::setTransfer(TransferProgress P) {
  std::lock_guard<std::mutex> L(transferMu_);
  activeTransfer_ = std::move(P);
}

void TransferState::clearTransfer() {
  std::lock_guard<std::mutex> L(transferMu_);
  activeTransfer_ = TransferProgress{};
}

void TransferState::updateDone(std::int64_t Done) {
  std::lock_guard<std::mutex> L(transferMu_);
  activeTransfer_.Done = Done;
  if (activeTransfer_.Total <= 0) activeTransfer_.Total = Done;
}

TransferProgress TransferState::currentTransfer() const {
  TransferProgress Copy;
  {
    std::lock_guard<std::mutex> L(transferMu_);
    Copy = activeTransfer_;
  }
  // Runs after the lock is released, as it needs only the copy.
  return withTransferSpeed(std::move(Copy), Now_());
}

// The qualifier is needed because the member's name hides the free function.
std::string TransferState::transferTooltipSuffix() const { return vantiro::transferTooltipSuffix(currentTransfer()); }

}  // namespace vantiro
