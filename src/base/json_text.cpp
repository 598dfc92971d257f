/*
 * Appends text to the caller's buffer as a quoted JSON string, in one pass from left to right.
 * Plain runs and valid UTF-8 are copied unchanged, and other bytes are escaped or replaced.
 * jsonQuote does the same into a new string.
 */
#include "base/json_text.hpp"

#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace vantiro {

void appendJsonString(std::string& Out, std::string_view S) {
  Out += '"';
  for (std::size_t I = 0; I < S.size();) {
    const auto U = static_cast<unsigned char>(S[I]);
    if (plainJsonByte(U)) {
      // The run of plain bytes in one append: most texts are nothing else.
      std::size_t End = I + 1;
      while (End < S.size() && plainJsonByte(static_cast<unsigned char>(S[End]))) ++End;
      Out.append(S.data() + I, End - I);
      I = End;
      continue;
    }
    if (U >= 0x80) {
      DecodedRune D = decodeUtf8At(S, I);
      if (D.Valid) {
        Out.append(S.substr(I, D.Width));
        I += D.Width;
      } else {
        // Malformed input becomes U+FFFD, one for each BadRun bytes skipped, instead of making the
        // call fail.
        Out += "\xEF\xBF\xBD";
        I += D.BadRun;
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
          // Takes an ASCII byte that plainJsonByte refuses but that needs no escape here.
          Out += static_cast<char>(U);
        }
    }
    ++I;
  }
  Out += '"';
}

std::string jsonQuote(std::string_view S) {
  std::string Out;
  // Exact when nothing is escaped or replaced; otherwise the string may grow.
  Out.reserve(S.size() + 2);
  appendJsonString(Out, S);
  return Out;
}

}  // namespace vantiro
