/*
 * Builds a digit string from 32-byte random draws, refilling until it is full.
 */
#include "base/random_code.hpp"

#include <array>

namespace vantiro {

Result<std::string> randomCode(int Digits, const RandomBytes& Random) {
  std::string Out;
  std::array<std::uint8_t, 32> Buf;
  while (static_cast<int>(Out.size()) < Digits) {
    if (Status S = Random(Buf); !S) return fail(S.error());
    for (std::uint8_t B : Buf) {
      // 250 is 25 * 10, so each digit keeps exactly 25 byte values.
      if (B >= 250 || static_cast<int>(Out.size()) == Digits) continue;
      Out += static_cast<char>('0' + B % 10);
    }
  }
  return Out;
}

}  // namespace vantiro
