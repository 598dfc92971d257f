/*
 * Checks decoding of UTF-8, conversion to UTF-16, trimming of Unicode blanks and escaping of text
 * for one line. Broken bytes are handled differently by each: decoding and conversion give U+FFFD,
 * trimming leaves them alone, and escaping writes their hex value.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

// An invalid sequence has width 1, so a caller steps over a single byte and cannot skip good text
// behind it. Refused are overlong forms, surrogates (ED A0 80 would be U+D800), values above
// U+10FFFF (F4 90 80 80 would be 0x110000) and cut sequences.
TEST(Utf8, DecodesValidAndRefusesInvalidSequences) {
  struct Case {
    std::string In;
    char32_t Rune;
    std::size_t Width;
    bool Valid;
  } Cases[] = {
      {"a", U'a', 1, true},          {"\xC3\xA9", 0xE9, 2, true},      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true}, {"\xC0\x80", 0xFFFD, 1, false}, {"\xE0\x80\x80", 0xFFFD, 1, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},     {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
      {"\xC3", 0xFFFD, 1, false},    {"\x80", 0xFFFD, 1, false},       {"\xFF", 0xFFFD, 1, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    auto D = decodeUtf8At(C.In, 0);
    EXPECT_EQ(D.Rune, C.Rune);
    EXPECT_EQ(D.Width, C.Width);
    EXPECT_EQ(D.Valid, C.Valid);
    if (C.Valid) {
      std::string Back;
      appendUtf8(Back, C.Rune);
      EXPECT_EQ(Back, C.In);
    }
  }
}

TEST(Utf8, ConvertsToUtf16WithSurrogatePairs) {
  EXPECT_EQ(utf16FromUtf8(""), u"");
  EXPECT_EQ(utf16FromUtf8("a\xC3\xA9\xE2\x80\x99"), u"a\u00E9\u2019");
  // 0x1F600 - 0x10000 is 0xF600; its upper ten bits, 0x3D, are added to D800 and the lower ten,
  // 0x200, to DC00.
  EXPECT_EQ(utf16FromUtf8("\xF0\x9F\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(utf16FromUtf8("x\xFFy\xC3"), u"x\uFFFDy\uFFFD");
}

TEST(Utf8, TrimsUnicodeBlanksOnly) {
  // C2 A0 is the no-break space and E2 80 83 the em space; the blank inside the text stays.
  EXPECT_EQ(trimUnicodeSpace("\xC2\xA0 a b\xE2\x80\x83\n"), "a b");
  EXPECT_EQ(trimUnicodeSpace("\xC2"), "\xC2");
  EXPECT_EQ(trimUnicodeSpace("x\xA0"), "x\xA0");  // a lone continuation byte is no blank
  EXPECT_EQ(trimUnicodeSpace("   "), "");
}

TEST(Utf8, EscapesControlAndFormatCharactersForOneLine) {
  struct Case {
    const char* In;
    const char* Want;
  } Cases[] = {
      {"plain caf\xC3\xA9 C:\\x", "plain caf\xC3\xA9 C:\\x"},
      {"/a\n2026/12/21 00:00:00 qano: FORGED", "/a\\x0a2026/12/21 00:00:00 qano: FORGED"},
      {"cr\rtab\tesc\x1b[2Jdel\x7f", "cr\\x0dtab\\x09esc\\x1b[2Jdel\\x7f"},
      {"c1\xC2\x9B", "c1\\u009b"},
      {"\xE2\x80\xAEgnp \xE2\x80\xA8 \xE2\x81\xA6", "\\u202egnp \\u2028 \\u2066"},
      {"lone\x9B\xFF", "lone\\x9b\\xff"},
      {"\xE2\x80\x8D", "\xE2\x80\x8D"},  // the joiner is no control
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(escapeControls(C.In), C.Want);
  }
  // The explicit length keeps the NUL, at which a C string would end.
  EXPECT_EQ(escapeControls(std::string_view("nul\0x", 5)), "nul\\x00x");
}

}  // namespace
}  // namespace vantiro
