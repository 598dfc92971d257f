#include "base/json_text.hpp"

#include "base/strings.hpp"

namespace vantiro {

namespace {

// Length of the well-formed UTF-8 sequence at S[I], or 0 with Bad set to the
// length of its longest valid start (at least 1), which becomes one U+FFFD.
std::size_t utf8Length(std::string_view S, std::size_t I, std::size_t& Bad) {
  const auto B = static_cast<unsigned char>(S[I]);
  std::size_t Len = 0;
  unsigned char Lo = 0x80, Hi = 0xBF;  // the second byte's range
  if (B >= 0xC2 && B <= 0xDF) {
    Len = 2;
  } else if (B >= 0xE0 && B <= 0xEF) {
    Len = 3;
    if (B == 0xE0) Lo = 0xA0;  // no overlong forms
    if (B == 0xED) Hi = 0x9F;  // no surrogates
  } else if (B >= 0xF0 && B <= 0xF4) {
    Len = 4;
    if (B == 0xF0) Lo = 0x90;
    if (B == 0xF4) Hi = 0x8F;  // nothing above U+10FFFF
  } else {
    Bad = 1;
    return 0;
  }
  for (std::size_t K = 1; K < Len; ++K) {
    if (I + K >= S.size()) {
      Bad = K;
      return 0;
    }
    const auto C = static_cast<unsigned char>(S[I + K]);
    if (C < (K == 1 ? Lo : 0x80) || C > (K == 1 ? Hi : 0xBF)) {
      Bad = K;
      return 0;
    }
  }
  return Len;
}

}  // namespace

void appendJsonString(std::string& Out, std::string_view S) {
  Out += '"';
  for (std::size_t I = 0; I < S.size();) {
    const auto U = static_cast<unsigned char>(S[I]);
    if (U >= 0x80) {
      std::size_t Bad = 0;
      std::size_t Len = utf8Length(S, I, Bad);
      if (Len) {
        Out.append(S.substr(I, Len));
        I += Len;
      } else {
        Out += "\xEF\xBF\xBD";
        I += Bad;
      }
      continue;
    }
    switch (U) {
      case '"': Out += "\\\""; break;
      case '\\': Out += "\\\\"; break;
      case '\b': Out += "\\b"; break;
      case '\f': Out += "\\f"; break;
      case '\n': Out += "\\n"; break;
      case '\r': Out += "\\r"; break;
      case '\t': Out += "\\t"; break;
      default:
        if (U < 0x20) {
          Out += "\\u00";
          Out += hexDigit(U >> 4);
          Out += hexDigit(U);
        } else {
          Out += static_cast<char>(U);
        }
    }
    ++I;
  }
  Out += '"';
}

std::string jsonQuote(std::string_view S) {
  std::string Out;
  Out.reserve(S.size() + 2);
  appendJsonString(Out, S);
  return Out;
}

}  // namespace vantiro
