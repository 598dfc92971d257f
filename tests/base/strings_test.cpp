/*
 * Checks the text helpers: formatting and parsing numbers, hex digits, trimming, splitting, digit
 * grouping, base64 and ASCII case rules. The helpers are tried one by one through small tables or
 * direct calls, with no state shared between tests.
 */
#include "base/strings.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vantiro {
namespace {

TEST(FormatShortest, WritesTheShortestFormThatReadsBack) {
  struct Case {
    double V;
    const char* Want;
  } Cases[] = {{41.0, "41"}, {12.5, "12.5"}, {0.0, "0"}, {-0.0, "0"}, {90, "90"}, {0.1, "0.1"}, {54.3, "54.3"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Want);
    EXPECT_EQ(formatShortest(C.V), C.Want);
  }
}

// The plain form reaches from 0.000001 up to 1e20; at 1e-7 and 1e21 the exponent takes over. A
// positive exponent carries a plus sign, and a short one is not padded to two digits.
TEST(FormatShortest, UsesExponentsOnlyForVerySmallOrLargeMagnitudes) {
  struct Case {
    double V;
    const char* Want;
  } Cases[] = {{1e20, "100000000000000000000"}, {1e21, "1e+21"}, {1e-7, "1e-7"}, {0.000001, "0.000001"},
               {100000, "100000"}, {0.00001, "0.00001"}, {-2.5e-8, "-2.5e-8"}, {1e300, "1e+300"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Want);
    EXPECT_EQ(formatShortest(C.V), C.Want);
  }
}

TEST(HexDigits, ReadAndWrite) {
  EXPECT_EQ(hexDigitValue('0'), 0);
  EXPECT_EQ(hexDigitValue('a'), 10);
  EXPECT_EQ(hexDigitValue('F'), 15);
  // -1 marks a character that is no hex digit, so callers must test for it before using the value.
  EXPECT_EQ(hexDigitValue('g'), -1);
  EXPECT_EQ(hexDigit(11), 'b');
  // Only the low four bits count: 0x1f & 0xf is 15, hence f.
  EXPECT_EQ(hexDigit(0x1f), 'f');
  EXPECT_EQ(hexText(0), "0");
  EXPECT_EQ(hexText(0xc0000005), "c0000005");
}

TEST(ParseNumbers, RefuseStrayCharacters) {
  EXPECT_EQ(parseInt("42"), 42);
  EXPECT_EQ(parseInt(" 42"), std::nullopt);
  EXPECT_EQ(parseInt("4x"), std::nullopt);
  // Twenty nines do not fit in 64 bits; overflow gives nullopt, not a clamped or wrapped number.
  EXPECT_EQ(parseInt("99999999999999999999"), std::nullopt);
  EXPECT_EQ(parseDouble("35"), 35.0);
  EXPECT_EQ(parseDouble("[N/A]"), std::nullopt);
}

TEST(TrimAndSplit, HandleEdges) {
  EXPECT_EQ(trimSpace(" \t a b \r\n"), "a b");
  EXPECT_EQ(trimSpace(""), "");
  EXPECT_EQ(trimBlanks(" \t a b \t"), "a b");
  // trimBlanks leaves \v and \r in place, while trimSpace above also takes off line ends.
  EXPECT_EQ(trimBlanks("\va\r"), "\va\r");
  auto F = splitAll("a,,b", ',');
  ASSERT_EQ(F.size(), 3u);
  EXPECT_EQ(F[1], "");
  // There is one field more than there are separators, so empty text gives one field, not none.
  EXPECT_EQ(splitAll("", ',').size(), 1u);
}

// The first group may be shorter than three digits: 1234567 splits into 1, 234 and 567.
TEST(GroupThousands, PutsACommaEveryThreeDigits) {
  struct Case {
    unsigned long long N;
    const char* Want;
  } Cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {2345, "2,345"}, {1234567, "1,234,567"}};
  for (const auto& C : Cases) EXPECT_EQ(groupThousands(C.N), C.Want);
}

// One byte left over gives two digits and ==, two bytes give three digits and one =. The bytes ff
// fe fd must be taken as unsigned: cut into sixes they are 63, 63, 59 and 61, which is //79.
TEST(Base64Encode, PadsTheLastGroup) {
  struct Case {
    const char* In;
    const char* Want;
  } Cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"\xff\xfe\xfd", "//79"}, {"Lab's LAN", "TGFiJ3MgTEFO"}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(base64Encode(C.In), C.Want);
  }
}

// The row "A" shows that a single capital is lowered and does not count as an acronym.
TEST(LowerFirst, LowersTheFirstLetterOfASystemText) {
  struct Case {
    const char* In;
    const char* Out;
  };
  // Acronyms keep their case; what a Windows text ends with goes.
  for (const Case& C : std::vector<Case>{{"No such file or directory", "no such file or directory"},
                                         {"Access is denied.\r\n", "access is denied"},
                                         {"TLS handshake failed", "TLS handshake failed"},
                                         {"A", "a"},
                                         {"already lower", "already lower"},
                                         {"", ""}}) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(lowerFirst(C.In), C.Out);
  }
}

// Ignoring bit 0x20 alone would make [ and { equal, since 0x5b | 0x20 is 0x7b, so the fold must be
// limited to letters. The last row holds a capital and a small a with umlaut in UTF-8, which stay
// different.
TEST(EqualsIgnoringCase, FoldsAsciiLettersOnly) {
  struct Case {
    std::string_view A, B;
    bool Equal;
  };
  for (const Case& C : std::vector<Case>{{"Content-Length", "content-length", true},
                                         {"X-Content-Type-Options", "x-content-type-OPTIONS", true},
                                         {"", "", true},
                                         {"Origin", "Origins", false},
                                         {"Host", "Hosu", false},
                                         {"[", "{", false},  // 0x20 apart, but not letters
                                         {"\xC3\x84", "\xC3\xA4", false}})
    EXPECT_EQ(equalsIgnoringCase(C.A, C.B), C.Equal) << C.A << " / " << C.B;
}

}  // namespace
}  // namespace vantiro
