/*
 * Checks the text side of the helper's protocol without sockets. A request line is split into
 * method and target, the target is mapped to a route, and a reading is turned into a JSON body.
 * Names pass through the escaping and temperatures through the one-decimal format, so those two
 * are also tested alone.
 */
#include "sensors/helper_protocol.hpp"

#include <gtest/gtest.h>

namespace vantiro::sensors {
namespace {

// The query is cut before trailing slashes, so /health/?a=b becomes /health. Scheme and host are
// dropped, and an empty path means Cpu. Leading slashes are kept, so //cpu is not found.
TEST(HelperProtocol, RoutesOnTheTrimmedLoweredPath) {
  const std::pair<const char*, HelperRoute> Cases[] = {
      {"/cpu", HelperRoute::Cpu},
      {"/CPU/", HelperRoute::Cpu},
      {"/cpu//", HelperRoute::Cpu},
      {"/cpu?x=1", HelperRoute::Cpu},
      {"/", HelperRoute::Cpu},
      {"", HelperRoute::Cpu},
      {"/?q", HelperRoute::Cpu},
      {"http://127.0.0.1:8788/Cpu", HelperRoute::Cpu},
      {"/Health", HelperRoute::Health},
      {"/health/?a=b", HelperRoute::Health},
      {"/metrics", HelperRoute::NotFound},
      {"/cpu/extra", HelperRoute::NotFound},
      {"/cpux", HelperRoute::NotFound},
      {"//cpu", HelperRoute::NotFound},
  };
  for (const auto& [Target, Want] : Cases) {
    SCOPED_TRACE(Target);
    EXPECT_EQ(routeFor(Target), Want);
  }
}

TEST(HelperProtocol, BodyIsTheSevenPiecesExactly) {
  EXPECT_EQ(answerBody({true, 55.4f, "CPU Package"}, true),
            R"({"ok":true,"temp":55.4,"sensor":"CPU Package","source":"package"})");
  EXPECT_EQ(answerBody({false, 0, "unavailable"}, true),
            R"({"ok":false,"temp":0.0,"sensor":"unavailable","source":"package"})");
  // An empty sensor name is still written as an empty string, and 101.54 is shortened to 101.5.
  EXPECT_EQ(answerBody({true, 101.54f, ""}, true),
            R"({"ok":true,"temp":101.5,"sensor":"","source":"package"})");
  // The backend field appears only when the second argument is false.
  EXPECT_EQ(answerBody({false, 0, "unavailable"}, false),
            R"({"ok":false,"temp":0.0,"sensor":"unavailable","source":"package","backend":"none"})");
  // The C++ name holds a single backslash, which JSON doubles. The zone field follows only for a
  // reading marked as a zone.
  EXPECT_EQ(answerBody({true, 55.2f, "\\_TZ.CPUZ", true}, true),
            R"({"ok":true,"temp":55.2,"sensor":"\\_TZ.CPUZ","source":"package","zone":true})");
}

TEST(HelperProtocol, EscapesBackslashesThenQuotes) {
  EXPECT_EQ(Escape(""), "");
  EXPECT_EQ(Escape(R"(a"b)"), R"(a\"b)");
  EXPECT_EQ(Escape(R"(a\b)"), R"(a\\b)");
  // Shows why the order matters: escaping quotes first would then double the added backslash,
  // giving four backslashes and a bare quote.
  EXPECT_EQ(Escape(R"(\")"), R"(\\\")");
  // UTF-8 bytes, slashes and tabs pass through unchanged.
  EXPECT_EQ(Escape("Tdie \xc2\xb0 /\t"), "Tdie \xc2\xb0 /\t");
}

TEST(HelperProtocol, FormatsOneDecimal) {
  // 56.25 is exact in binary and its tie rounds away from zero, to 56.3. 9.96 carries into 10.0,
  // and -0.04 loses its minus sign.
  const std::pair<float, const char*> Cases[] = {{0, "0.0"},      {56.25f, "56.3"},    {101.5f, "101.5"},
                                                 {9.96f, "10.0"}, {1234.5f, "1234.5"}, {-0.04f, "0.0"}};
  for (const auto& [V, Want] : Cases) EXPECT_EQ(formatOneDecimal(V), Want);
}

TEST(HelperProtocol, ParsesTheRequestLine) {
  // Method and target keep their case, and the target keeps its query; lowering and cutting belong
  // to the routing.
  auto L = parseRequestLine("PoSt /cpu?x HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(L);
  EXPECT_EQ(L->Method, "PoSt");
  EXPECT_EQ(L->Target, "/cpu?x");
  // Exactly three non-empty parts are needed, so a double space counts as an empty target and a
  // fourth word is refused.
  for (const char* Bad : {"", "GET\r\n", "GET /cpu\r\n", " /cpu HTTP/1.1\r\n", "GET  HTTP/1.1\r\n",
                          "GET /cpu HTTP/2\r\n", "GET /cpu HTTP/1.1 x\r\n"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(parseRequestLine(Bad));
  }
}

}  // namespace
}  // namespace vantiro::sensors
