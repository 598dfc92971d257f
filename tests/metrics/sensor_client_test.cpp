/*
 * Tests how a CPU temperature is fetched and judged, first on literal input and then over real
 * loopback connections. A request goes through httpGetLoopback, whose reply head is the kind of
 * text parseReplyHead is tested on, and the body goes to decodeSensorsAnswer. That decoder and
 * rankLHMSensors, which picks from a list of sensor rows, both answer 0 when there is no usable
 * temperature. The connection tests use a scripted server on a port of its own, so they need no
 * helper program.
 */
#include "metrics/sensor_client.hpp"

#include <gtest/gtest.h>

#include "metrics/fake_sensor_helper.hpp"

namespace vantiro {
namespace {

using namespace std::chrono_literals;
using testutil::FakeSensorHelper;

TEST(SensorClient, DecodesTheHelperAnswer) {
  // Results are rounded to one decimal, so 56.25 gives 56.3. The range is checked before the
  // rounding: 150 is refused, yet 149.96 passes and then rounds to 150.0. An "ok" of false does
  // not discard the temperature, but an "ok" that is no boolean does.
  const std::pair<const char*, double> Cases[] = {
      {R"({"ok":true,"temp":56.25,"sensor":"CPU Package","source":"package"})", 56.3},
      {R"({"ok":false,"temp":48.0,"sensor":"unavailable","source":"package"})", 48.0},  // last good value
      {R"({"temp":61})", 61.0},
      {R"({"ok":true})", 0},             // missing temp counts as 0
      {R"({"ok":true,"temp":150})", 0},  // implausible
      {R"({"ok":true,"temp":0})", 0},
      {R"({"ok":true,"temp":-3})", 0},
      {R"({"ok":"yes","temp":50})", 0},  // ok of the wrong type
      {R"({"ok":null,"temp":50})", 0},
      {R"({"ok":true,"temp":"50"})", 0},
      {R"([50])", 0},
      {R"({"ok":true,"temp":50)", 0},  // cut
      {"", 0},
      {R"({"temp":149.96,"extra":{"a":[1]}})", 150.0},
  };
  for (const auto& [Body, Want] : Cases) {
    SCOPED_TRACE(Body);
    EXPECT_DOUBLE_EQ(decodeSensorsAnswer(Body), Want);
  }
  // It takes an explicit backend of "none" to say so; a failed answer without that key, or text
  // that is no JSON, counts as no.
  EXPECT_TRUE(answerSaysNoBackend(R"({"ok":false,"temp":0.0,"backend":"none"})"));
  EXPECT_FALSE(answerSaysNoBackend(R"({"ok":false,"temp":0.0})"));
  EXPECT_FALSE(answerSaysNoBackend("garbage"));
  EXPECT_TRUE(answerFromThermalZone(R"({"ok":true,"temp":55.0,"zone":true})"));
  EXPECT_FALSE(answerFromThermalZone(R"({"ok":true,"temp":55.0,"zone":"yes"})"));
  EXPECT_FALSE(answerFromThermalZone(R"({"ok":true,"temp":55.0})"));
  EXPECT_FALSE(answerFromThermalZone("garbage"));
}

TEST(SensorClient, RanksTheMonitorsRows) {
  auto T = [](const char* N, float V) { return lhmSensor{N, "Temperature", V}; };
  struct Case {
    const char* Title;
    std::vector<lhmSensor> Rows;
    double Want;
  };
  // The rows show the order of the rules: exact "CPU Package" in any letter case, other package
  // names, Tctl or Tdie, CCD, then core max. Within a rule either the largest or the last row
  // wins. Implausible values are skipped before ranking, so in that case CCD1 at 40 wins over a
  // package at 150.
  const Case Cases[] = {
      {"exact package over core max", {T("CPU Package", 61.0f), T("Core Max", 70.0f)}, 61.0},
      {"tdie meets rule 3 before ccd", {T("Core Max", 70.0f), T("CCD1 (Tdie)", 65.5f)}, 65.5},
      {"board and socket ignored", {T("Motherboard CPU", 40.0f), T("CPU Socket", 45.0f)}, 0},
      {"chipset and distance ignored", {T("Chipset Package", 40.0f), T("Distance package", 45.0f)}, 0},
      {"exact beats package-like", {T("GPU Package", 80.0f), T("cpu package", 50.0f)}, 50.0},
      {"package-like takes the largest",
       {T("SoC Package", 52.0f), T("package", 55.0f), T("CPU Package #2", 51.0f)},
       55.0},
      {"tctl: the last row wins", {T("Tctl", 60.0f), T("Tdie", 58.0f)}, 58.0},
      {"ccd: the largest", {T("CCD1", 60.0f), T("CCD 2", 62.04f)}, 62.0},
      {"core max: the last row wins", {T("Core Max", 70.0f), T("CPU Core Max", 66.66f)}, 66.7},
      {"core average is no candidate", {T("Core Average", 50.0f)}, 0},
      {"type is case-sensitive", {lhmSensor{"CPU Package", "temperature", 50.0f}}, 0},
      {"implausible values", {T("CPU Package", 150.0f), T("Tctl", 0.0f), T("CCD1", 40.0f)}, 40.0},
      {"no rows", {}, 0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Title);
    EXPECT_DOUBLE_EQ(rankLHMSensors(C.Rows), C.Want);
  }
}

TEST(SensorClient, ParsesTheReplyHead) {
  // The answer has two levels: a failed result means a malformed head, and a good result holding
  // nothing means the head is not complete yet. Header names match in any letter case.
  auto H = parseReplyHead("HTTP/1.1 404 Not Found\r\ncontent-LENGTH: 7\r\n\r\nabc");
  ASSERT_TRUE(H && *H);
  EXPECT_EQ((*H)->Status, 404);
  EXPECT_EQ((*H)->ContentLength, 7u);
  auto Partial = parseReplyHead("HTTP/1.1 200 OK\r\n");
  ASSERT_TRUE(Partial);
  EXPECT_FALSE(*Partial);
  for (const char* Bad : {"HTTP/1.1 2x0 OK\r\n\r\n", "FTP 200\r\n\r\n",
                          "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 2000\r\n\r\n"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(parseReplyHead(Bad));
  }
}

TEST(SensorClient, GetsOverLoopbackWithinTheLimits) {
  // With 600 filler characters this body is longer than the 512 bytes the client is allowed to
  // keep.
  const std::string Long =
      R"({"ok":true,"temp":50.0,"sensor":")" + std::string(600, 'x') + R"(","source":"package"})";
  FakeSensorHelper Fake([&](const std::string& Path) -> std::string {
    if (Path == "/cpu") return FakeSensorHelper::json(R"({"ok":true,"temp":56.25})");
    if (Path == "/long") return FakeSensorHelper::json(Long);
    if (Path == "/close") return "HTTP/1.0 200 OK\r\n\r\n{\"temp\":41}";  // no length: body ends at close
    if (Path == "/slow") {
      std::this_thread::sleep_for(400ms);
      return FakeSensorHelper::json("{}");
    }
    return "";
  });
  auto R = httpGetLoopback("127.0.0.1", Fake.port(), "/cpu", 2s, 512);
  ASSERT_TRUE(R) << R.error().Message;
  EXPECT_EQ(R->Status, 200);
  EXPECT_DOUBLE_EQ(decodeSensorsAnswer(R->Body), 56.3);

  auto Cut = httpGetLoopback("127.0.0.1", Fake.port(), "/long", 2s, 512);
  // Reaching the limit is no error: the first 512 bytes come back, and the decoder then gives 0
  // because the JSON is cut.
  ASSERT_TRUE(Cut);
  EXPECT_EQ(Cut->Body.size(), 512u);
  EXPECT_DOUBLE_EQ(decodeSensorsAnswer(Cut->Body), 0);

  auto Close = httpGetLoopback("127.0.0.1", Fake.port(), "/close", 2s, 512);
  ASSERT_TRUE(Close);
  EXPECT_EQ(Close->Body, "{\"temp\":41}");

  EXPECT_FALSE(httpGetLoopback("127.0.0.1", Fake.port(), "/drop", 2s, 512));
  auto Start = std::chrono::steady_clock::now();
  // The server answers after 400 ms. Returning in under 350 ms shows that the client gave up at
  // its own 100 ms limit and did not wait for the reply.
  EXPECT_FALSE(httpGetLoopback("127.0.0.1", Fake.port(), "/slow", 100ms, 512));
  EXPECT_LT(std::chrono::steady_clock::now() - Start, 350ms);
}

TEST(SensorClient, NothingListeningFailsQuickly) {
  // Port 0 lets the system pick a free port. Its number must be read before the listener is
  // closed.
  auto Free = platform::TcpListener::listen("127.0.0.1", 0);
  ASSERT_TRUE(Free);
  std::uint16_t Port = Free->port();
  Free = platform::TcpListener();  // closed again: nothing listens there now
  EXPECT_FALSE(httpGetLoopback("127.0.0.1", Port, "/health", 400ms, 512));
}

}  // namespace
}  // namespace vantiro
