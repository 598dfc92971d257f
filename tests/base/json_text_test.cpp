/*
 * Checks that jsonQuote writes the same text as nlohmann::json for escapes, control characters and
 * broken UTF-8. A table pins the exact output, and random byte strings then compare the two
 * encoders.
 */
#include "base/json_text.hpp"

#include <gtest/gtest.h>

#include <random>

#include <nlohmann/json.hpp>

namespace vantiro {
namespace {

// The replace handler writes U+FFFD for invalid bytes, where the library's default would throw.
std::string libraryQuote(const std::string& S) {
  return nlohmann::json(S).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A cut but so far valid sequence gives one U+FFFD: e2 82 before x gives one mark, then x. In e0
// 80 80 the second byte cannot follow e0, so each byte gets its own mark.
TEST(JsonQuote, EscapesAsTheJsonLibraryDoes) {
  struct Case {
    std::string In;
    const char* Want;
  } Cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"\x80", "\"\xef\xbf\xbd\""},                        // lone continuation byte
      {"\xe2\x82x", "\"\xef\xbf\xbdx\""},                 // cut sequence, next byte kept
      {"\xe0\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // overlong
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate
      {"a\xf0\x9f\x98", "\"a\xef\xbf\xbd\""},             // cut at the end
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Want);
    EXPECT_EQ(jsonQuote(C.In), C.Want);
    EXPECT_EQ(jsonQuote(C.In), libraryQuote(C.In));
  }
}

TEST(JsonQuote, MatchesTheJsonLibraryOnRandomBytes) {
  std::mt19937 Rng(7);
  // These bytes lie at the edges of the UTF-8 ranges, such as 0x9f and 0xa0, which part the second
  // bytes allowed after ed and e0. Short strings thus often come close to being valid.
  const unsigned char Alphabet[] = {'a', '"', '\\', 0x01, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                    0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  for (int N = 0; N < 20000; ++N) {
    std::string S;
    for (int K = std::uniform_int_distribution<int>(0, 8)(Rng); K > 0; --K)
      S += static_cast<char>(Alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof Alphabet - 1)(Rng)]);
    ASSERT_EQ(jsonQuote(S), libraryQuote(S)) << ::testing::PrintToString(S);
  }
}

}  // namespace
}  // namespace vantiro
