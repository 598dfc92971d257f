#include "base/strings.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vantiro {

namespace {
bool isSpace(char C) {
  return C == ' ' || C == '\t' || C == '\n' || C == '\r' || C == '\v' || C == '\f';
}
bool isBlank(char C) { return C == ' ' || C == '\t'; }

template <class Pred>
std::string_view trimWhile(std::string_view S, Pred P) {
  while (!S.empty() && P(S.front())) S.remove_prefix(1);
  while (!S.empty() && P(S.back())) S.remove_suffix(1);
  return S;
}
}  // namespace

std::string_view trimSpace(std::string_view S) { return trimWhile(S, isSpace); }
std::string_view trimBlanks(std::string_view S) { return trimWhile(S, isBlank); }

std::string toLowerAscii(std::string_view S) {
  std::string Out(S);
  for (char& C : Out)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return Out;
}

bool equalsIgnoringCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
  for (std::size_t I = 0; I < A.size(); ++I)
    if (Lower(A[I]) != Lower(B[I])) return false;
  return true;
}

std::string lowerFirst(std::string M) {
  while (!M.empty() && (M.back() == '\n' || M.back() == '\r' || M.back() == '.' || M.back() == ' ')) M.pop_back();
  if (!M.empty() && M[0] >= 'A' && M[0] <= 'Z' && !(M.size() > 1 && M[1] >= 'A' && M[1] <= 'Z'))
    M[0] = static_cast<char>(M[0] - 'A' + 'a');
  return M;
}

bool startsWith(std::string_view S, std::string_view Prefix) {
  // substr clamps the count to the length of S, so a shorter S compares unequal instead of reading
  // past its end.
  return S.substr(0, Prefix.size()) == Prefix;
}

bool endsWith(std::string_view S, std::string_view Suffix) {
  // The size test comes first because the subtraction would wrap around for a suffix longer than
  // S.
  return S.size() >= Suffix.size() && S.substr(S.size() - Suffix.size()) == Suffix;
}

std::string_view pathLeaf(std::string_view Path) {
  std::size_t Cut = Path.find_last_of("\\/");
  return Cut == std::string_view::npos ? Path : Path.substr(Cut + 1);
}

std::string_view pathFolder(std::string_view Path) {
  std::size_t Cut = Path.find_last_of("\\/");
  return Cut == std::string_view::npos ? std::string_view() : Path.substr(0, Cut);
}

std::vector<std::string_view> splitAll(std::string_view S, char Sep) {
  std::vector<std::string_view> Out;
  size_t Start = 0;
  for (;;) {
    size_t Pos = S.find(Sep, Start);
    if (Pos == std::string_view::npos) {
      Out.push_back(S.substr(Start));
      return Out;
    }
    Out.push_back(S.substr(Start, Pos - Start));
    Start = Pos + 1;
  }
}

std::optional<long long> parseInt(std::string_view S) {
  if (S.empty()) return std::nullopt;
  // from_chars accepts a minus sign but no plus, so a plus is dropped here; "+" alone leaves
  // nothing to parse and yields nullopt.
  if (S.front() == '+') S.remove_prefix(1);
  long long V = 0;
  auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  // from_chars stops at the first character it cannot use, so "12x" parses as 12 and is refused
  // because Ptr is short of the end.
  if (Ec != std::errc() || Ptr != S.data() + S.size()) return std::nullopt;
  return V;
}

std::optional<double> parseDouble(std::string_view S) {
  if (S.empty()) return std::nullopt;
  if (S.front() == '+') S.remove_prefix(1);
  double V = 0;
  auto [Ptr, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  if (Ec != std::errc() || Ptr != S.data() + S.size()) return std::nullopt;
  return V;
}

std::string formatShortest(double V) {
  std::string S;
  appendShortest(S, V);
  return S;
}

void appendShortest(std::string& Out, double V) {
  if (V == 0 || !std::isfinite(V)) {  // also folds -0
    Out += '0';
    return;
  }
  char Buf[400];
  double A = std::fabs(V);
  auto Fmt = (A < 1e-6 || A >= 1e21) ? std::chars_format::scientific : std::chars_format::fixed;
  auto [Ptr, Ec] = std::to_chars(Buf, Buf + sizeof Buf, V, Fmt);
  if (Ec != std::errc()) {
    Out += '0';
    return;
  }
  // Exponents without a leading zero: "1e-7", not "1e-07".
  std::size_t N = static_cast<std::size_t>(Ptr - Buf);
  // to_chars writes at least two exponent digits: for "1e-07" N is 5, the '7' moves over the '0'
  // and N becomes 4. Positive exponents start at 21 here, so they have no leading zero.
  if (N >= 4 && Buf[N - 4] == 'e' && Buf[N - 3] == '-' && Buf[N - 2] == '0') {
    Buf[N - 2] = Buf[N - 1];
    --N;
  }
  Out.append(Buf, N);
}

int hexDigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

char hexDigit(unsigned V) { return "0123456789abcdef"[V & 0xF]; }

std::string hexText(std::uint64_t V) {
  std::string Out;
  do {
    // Digits come out lowest first, so each goes to the front; the do-while still writes one "0"
    // for zero.
    Out.insert(Out.begin(), hexDigit(static_cast<unsigned>(V)));
    V >>= 4;
  } while (V != 0);
  return Out;
}

std::string groupThousands(unsigned long long N) {
  std::string Digits = std::to_string(N), Out;
  for (std::size_t I = 0; I < Digits.size(); ++I) {
    // A comma goes in where the number of digits left is a multiple of three: for 2345, at I = 1
    // three are left.
    if (I > 0 && (Digits.size() - I) % 3 == 0) Out += ',';
    Out += Digits[I];
  }
  return Out;
}

std::string base64Encode(std::string_view Bytes) {
  static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string Out;
  Out.reserve((Bytes.size() + 2) / 3 * 4);
  size_t I = 0;
  for (; I + 3 <= Bytes.size(); I += 3) {
    // Three bytes form a 24-bit number cut into four 6-bit indexes: "Man" is 0x4D616E, giving 19,
    // 22, 5, 46, or "TWFu".
    unsigned V = static_cast<unsigned char>(Bytes[I]) << 16 | static_cast<unsigned char>(Bytes[I + 1]) << 8 |
                 static_cast<unsigned char>(Bytes[I + 2]);
    for (int Shift = 18; Shift >= 0; Shift -= 6) Out += Alphabet[(V >> Shift) & 63];
  }
  size_t Rest = Bytes.size() - I;
  if (Rest > 0) {
    // The missing low bytes count as zero bits, and '=' fills the group to four: "M" gives "TQ==".
    unsigned V = static_cast<unsigned char>(Bytes[I]) << 16;
    if (Rest == 2) V |= static_cast<unsigned char>(Bytes[I + 1]) << 8;
    Out += Alphabet[(V >> 18) & 63];
    Out += Alphabet[(V >> 12) & 63];
    Out += Rest == 2 ? Alphabet[(V >> 6) & 63] : '=';
    Out += '=';
  }
  return Out;
}

}  // namespace vantiro
