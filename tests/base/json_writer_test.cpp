/*
 * Checks the text a JsonWriter appends to the caller's string: commas, nesting, escapes, number
 * forms and indentation. Calls return the writer, so the tests chain them and compare the whole
 * result. For syntax, escapes and layout, nlohmann::json serves as a second judge.
 */
#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace vantiro {
namespace {

using WriteFn = void (*)(JsonWriter&);

// Runs one table row on a fresh string and writer, so no comma or nesting state passes between
// rows. The rows' lambdas capture nothing and so convert to a plain function pointer.
std::string written(WriteFn Write) {
  std::string Out;
  JsonWriter W(Out);
  Write(W);
  return Out;
}

TEST(JsonWriter, NestsContainersWithCommasInTheirPlaces) {
  std::string Out;
  JsonWriter W(Out);
  W.beginObject().member("a", 1).key("b").beginArray();
  // Goes on inside the array opened above: the nesting lives in the writer, so a chain may be
  // broken anywhere.
  W.value("x").beginObject().endObject().beginArray().endArray().value(true);
  W.endArray().key("c").beginObject().member("d", false).endObject().key("e").beginArray().endArray();
  W.endObject();
  EXPECT_EQ(Out, R"({"a":1,"b":["x",{},[],true],"c":{"d":false},"e":[]})");
  EXPECT_TRUE(nlohmann::json::accept(Out));
}

TEST(JsonWriter, WritesEmptyContainersAndBareValues) {
  struct Case {
    const char* Name;
    WriteFn Write;
    const char* Want;
  } Cases[] = {
      {"empty object", [](JsonWriter& W) { W.beginObject().endObject(); }, "{}"},
      {"empty array", [](JsonWriter& W) { W.beginArray().endArray(); }, "[]"},
      {"nested empties", [](JsonWriter& W) { W.beginArray().beginArray().endArray().beginObject().endObject().endArray(); },
       "[[],{}]"},
      {"bare string", [](JsonWriter& W) { W.value("s"); }, R"("s")"},
      {"raw value", [](JsonWriter& W) { W.beginArray().rawValue(R"({"k":1})").value(2).endArray(); }, R"([{"k":1},2])"},
  };
  for (const auto& C : Cases) EXPECT_EQ(written(C.Write), C.Want) << C.Name;
}

// The writer does not clear the string, and text already there brings no comma before the first
// value.
TEST(JsonWriter, AppendsToWhatIsThere) {
  std::string Out = "data: ";
  JsonWriter(Out).beginArray().value(1).endArray();
  EXPECT_EQ(Out, "data: [1]");
}

TEST(JsonWriter, EscapesKeysAndStringsAsTheJsonLibraryDoes) {
  // The length 9 counts the bytes up to 0x7f. The 0xff at the end is invalid UTF-8 and must become
  // U+FFFD in the key as well as in the value.
  const std::string Nasty = std::string("q\"b\\s\n\t\x01\x7f", 9) + "\xc3\xa9\xff";
  std::string Out;
  JsonWriter(Out).beginObject().keyText(Nasty).value(Nasty).member("s", std::string("own")).endObject();
  // Keeps members in the order added, as the writer does; the plain json type would sort them.
  nlohmann::ordered_json J;
  J[Nasty] = Nasty;
  J["s"] = "own";
  EXPECT_EQ(Out, J.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  EXPECT_EQ(Out, "{\"q\\\"b\\\\s\\n\\t\\u0001\x7f\xc3\xa9\xef\xbf\xbd\":\"q\\\"b\\\\s\\n\\t\\u0001\x7f\xc3\xa9\xef\xbf\xbd\","
                 "\"s\":\"own\"}");
}

// A member call must write the same as keyText followed by value, whether the name is a literal or
// a std::string.
TEST(JsonWriter, NamesFromDataAndFromTheSourceReadTheSame) {
  std::string FromSource, FromData;
  JsonWriter(FromSource).beginObject().member("a", 1).member("b_c", 2).key("d").beginArray().endArray().endObject();
  JsonWriter D(FromData);
  D.beginObject().keyText("a").value(1).keyText(std::string("b_c")).value(2).keyText("d").beginArray().endArray();
  D.endObject();
  EXPECT_EQ(FromSource, R"({"a":1,"b_c":2,"d":[]})");
  EXPECT_EQ(FromData, FromSource);
}

// Doubles get the fewest digits that read back to the same value: 41.0 needs no fraction, while
// 0.1 + 0.2 needs seventeen digits. JSON has no NaN or infinity, so these are written as 0, and
// negative zero loses its sign. The 64-bit limits must come out whole, without passing through a
// double.
TEST(JsonWriter, WritesNumbersAsTheAgentAlwaysHas) {
  constexpr double Inf = std::numeric_limits<double>::infinity();
  struct Case {
    WriteFn Write;
    const char* Want;
  } Cases[] = {
      {[](JsonWriter& W) { W.value(INT64_MIN); }, "-9223372036854775808"},
      {[](JsonWriter& W) { W.value(UINT64_MAX); }, "18446744073709551615"},
      {[](JsonWriter& W) { W.value(std::int32_t{-7}); }, "-7"},
      {[](JsonWriter& W) { W.value(std::size_t{0}); }, "0"},
      {[](JsonWriter& W) { W.value(41.0); }, "41"},
      {[](JsonWriter& W) { W.value(12.5f); }, "12.5"},
      {[](JsonWriter& W) { W.value(0.1 + 0.2); }, "0.30000000000000004"},
      {[](JsonWriter& W) { W.value(1e-7); }, "1e-7"},
      {[](JsonWriter& W) { W.value(1e21); }, "1e+21"},
      {[](JsonWriter& W) { W.value(-0.0); }, "0"},
      {[](JsonWriter& W) { W.value(std::numeric_limits<double>::quiet_NaN()); }, "0"},
      {[](JsonWriter& W) { W.value(Inf); }, "0"},
      {[](JsonWriter& W) { W.value(-Inf); }, "0"},
      {[](JsonWriter& W) { W.value(true); }, "true"},
      {[](JsonWriter& W) { W.value(false); }, "false"},
  };
  for (const auto& C : Cases) EXPECT_EQ(written(C.Write), C.Want);
}

TEST(JsonWriter, IndentsOneMemberOrElementALine) {
  std::string Out;
  // The second argument is the number of blanks per level. Empty containers stay closed up as []
  // and {}, with no line break inside.
  JsonWriter W(Out, 2);
  W.beginObject().member("port", 8443).key("nets").beginArray().value("a").value("b").endArray();
  W.key("none").beginArray().endArray().key("sub").beginObject().member("on", true).endObject();
  W.key("empty").beginObject().endObject().endObject();
  EXPECT_EQ(Out,
            "{\n"
            "  \"port\": 8443,\n"
            "  \"nets\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"sub\": {\n"
            "    \"on\": true\n"
            "  },\n"
            "  \"empty\": {}\n"
            "}");
  // Parsing and dumping again ties the layout to the library's own at the same indent. The ordered
  // type is needed, as sorting would put "empty" before "port".
  nlohmann::ordered_json J = nlohmann::ordered_json::parse(Out);
  EXPECT_EQ(J.dump(2), Out);
}

}  // namespace
}  // namespace vantiro
