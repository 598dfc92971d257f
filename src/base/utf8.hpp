// UTF-8 decoding and encoding, pure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantiro {

struct DecodedRune {
  char32_t Rune;       // U+FFFD for a byte that starts no valid sequence
  std::size_t Width;   // bytes taken: 1 to 4; 1 for an invalid byte
  bool Valid;
  // For an invalid sequence, its longest valid start (at least 1 byte): what
  // one U+FFFD stands for where a text replaces bad sequences whole, as JSON
  // writers do, rather than byte by byte.
  std::size_t BadRun = 0;
};

// The character at S[At] (At < S.size()). Overlong forms, surrogates and
// values above U+10FFFF are invalid; an invalid sequence takes one byte.
DecodedRune decodeUtf8At(std::string_view S, std::size_t At);

void appendUtf8(std::string& Out, char32_t Rune);

// S as UTF-16 code units (surrogate pairs above U+FFFF); each invalid byte
// becomes U+FFFD, as decodeUtf8At reads it.
std::u16string utf16FromUtf8(std::string_view S);

// Unicode white space (ASCII blanks, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool isUnicodeSpace(char32_t Rune);

// S without leading and trailing Unicode white space.
std::string_view trimUnicodeSpace(std::string_view S);

// Control characters: U+0000-U+001F and U+007F-U+009F.
bool isControlRune(char32_t Rune);

// Invisible characters that make a text read other than it is stored: the
// bidi controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), the
// line and paragraph separators, and the other format characters with no
// visible use in a name (U+00AD, U+180E, U+200B, U+2060-U+2065,
// U+206A-U+206F, U+FEFF, U+FFF9-U+FFFB). The joiners U+200C and U+200D and
// the tag characters are kept: scripts and emoji need them.
bool isFormatControl(char32_t Rune);

// S for a line of text: control and format characters (as above) written
// as \xHH (below U+0080) or \uHHHH, each byte that is not valid UTF-8 as \xHH;
// everything else unchanged.
std::string escapeControls(std::string_view S);

}  // namespace vantiro
