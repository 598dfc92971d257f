/*
 * Reads UTF-8 one character at a time and builds UTF-16 conversion, trimming and escaping on that
 * one decoder; appendUtf8 goes the other way. decodeUtf8At checks a sequence in full before it
 * joins the bits, and reports bad input through Valid while taking one byte. Loops that advance by
 * Width therefore end on any input and look afresh at the byte after a bad one.
 */
#include "base/utf8.hpp"

#include "base/strings.hpp"

namespace vantiro {

DecodedRune decodeUtf8At(std::string_view S, std::size_t At) {
  auto Bad = [](std::size_t Run) { return DecodedRune{U'\uFFFD', 1, false, Run}; };
  auto B = [&](std::size_t I) { return static_cast<unsigned char>(S[At + I]); };
  unsigned char C0 = B(0);
  if (C0 < 0x80) return {C0, 1, true};
  std::size_t N;
  unsigned char Lo = 0x80, Hi = 0xBF;  // allowed range of the second byte
  if (C0 >= 0xC2 && C0 <= 0xDF) {
    N = 2;
  } else if (C0 >= 0xE0 && C0 <= 0xEF) {
    N = 3;
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    if (C0 == 0xE0) Lo = 0xA0;
    if (C0 == 0xED) Hi = 0x9F;
  } else if (C0 >= 0xF0 && C0 <= 0xF4) {
    N = 4;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    if (C0 == 0xF0) Lo = 0x90;
    if (C0 == 0xF4) Hi = 0x8F;
  } else {
    return Bad(1);
  }
  for (std::size_t I = 1; I < N; ++I) {
    if (At + I >= S.size()) return Bad(I);
    if (B(I) < (I == 1 ? Lo : 0x80) || B(I) > (I == 1 ? Hi : 0xBF)) return Bad(I);
  }
  // The shift leaves the payload bits of the lead byte: for E2 82 AC, N is 3, the mask is 0x0F,
  // and the value grows from 2 to 0x82 to 0x20AC.
  char32_t R = C0 & (0x7F >> N);
  for (std::size_t I = 1; I < N; ++I) R = (R << 6) | (B(I) & 0x3F);
  return {R, N, true};
}

void appendUtf8(std::string& Out, char32_t R) {
  if (R < 0x80) {
    Out += static_cast<char>(R);
  } else if (R < 0x800) {
    Out += static_cast<char>(0xC0 | (R >> 6));
    Out += static_cast<char>(0x80 | (R & 0x3F));
  } else if (R < 0x10000) {
    Out += static_cast<char>(0xE0 | (R >> 12));
    Out += static_cast<char>(0x80 | ((R >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (R & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (R >> 18));
    Out += static_cast<char>(0x80 | ((R >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((R >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (R & 0x3F));
  }
}

std::u16string utf16FromUtf8(std::string_view S) {
  std::u16string Out;
  Out.reserve(S.size());
  for (std::size_t I = 0; I < S.size();) {
    DecodedRune D = decodeUtf8At(S, I);
    I += D.Width;
    if (D.Rune < 0x10000) {
      Out += static_cast<char16_t>(D.Rune);
    } else {
      // U+1F600 gives V = 0xF600; its high ten bits 0x3D and low ten 0x200 make the pair D83D
      // DE00.
      char32_t V = D.Rune - 0x10000;
      Out += static_cast<char16_t>(0xD800 | (V >> 10));
      Out += static_cast<char16_t>(0xDC00 | (V & 0x3FF));
    }
  }
  return Out;
}

bool isUnicodeSpace(char32_t R) {
  switch (R) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return R >= 0x2000 && R <= 0x200A;
  }
}

std::string_view trimUnicodeSpace(std::string_view S) {
  std::size_t Begin = 0;
  while (Begin < S.size()) {
    DecodedRune D = decodeUtf8At(S, Begin);
    if (!D.Valid || !isUnicodeSpace(D.Rune)) break;
    Begin += D.Width;
  }
  std::size_t End = S.size();
  while (End > Begin) {
    // Step back to the start of the last character (at most 4 bytes).
    std::size_t Start = End - 1;
    while (Start > Begin && End - Start < 4 && (static_cast<unsigned char>(S[Start]) & 0xC0) == 0x80) --Start;
    DecodedRune D = decodeUtf8At(S, Start);
    // The width must reach End exactly: with a space followed by a stray 0x80, the step back lands
    // on the space, which ends one byte short.
    if (!D.Valid || Start + D.Width != End || !isUnicodeSpace(D.Rune)) break;
    End = Start;
  }
  return S.substr(Begin, End - Begin);
}

bool isControlRune(char32_t R) { return R <= 0x1F || (R >= 0x7F && R <= 0x9F); }

bool isFormatControl(char32_t R) {
  switch (R) {
    case 0xAD: case 0x61C: case 0x180E: case 0x200B: case 0x200E: case 0x200F: case 0x2028: case 0x2029:
    case 0xFEFF:
      return true;
    default:
      return (R >= 0x202A && R <= 0x202E) || (R >= 0x2060 && R <= 0x206F) || (R >= 0xFFF9 && R <= 0xFFFB);
  }
}

std::string escapeControls(std::string_view S) {
  std::string Out;
  Out.reserve(S.size());
  for (std::size_t I = 0; I < S.size();) {
    DecodedRune D = decodeUtf8At(S, I);
    if (!D.Valid || (D.Rune < 0x80 && isControlRune(D.Rune))) {
      unsigned B = static_cast<unsigned char>(S[I]);
      Out += "\\x";
      Out += hexDigit(B >> 4);
      Out += hexDigit(B);
    } else if (isControlRune(D.Rune) || isFormatControl(D.Rune)) {
      Out += "\\u";
      // Four digits are enough, as no rune caught by the two tests exceeds U+FFFB.
      for (int Shift = 12; Shift >= 0; Shift -= 4) Out += hexDigit(static_cast<unsigned>(D.Rune >> Shift));
    } else {
      Out.append(S.substr(I, D.Width));
    }
    I += D.Width;
  }
  return Out;
}

}  // namespace vantiro
