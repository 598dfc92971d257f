/*
 * Runs the sensor helper on its own thread over a fake computer and talks to it through real
 * loopback sockets. RunningHelper starts it on a free port, waits for the listening callback and
 * stops it by cancelling its context. Each request opens a new connection and reads until the
 * helper closes it. Tests that change sensors do so between requests, since the helper thread
 * reads the same objects. Start failures and command-line parsing are checked without that thread.
 */
#include "sensors/helper_program.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/loopback_tcp.hpp"
#include "sensors/fake_hardware.hpp"

namespace vantiro::sensors {
namespace {

using namespace std::chrono_literals;
using testutil::FakeComputer;
using testutil::temp;

// Sends Request as is and reads the whole answer until the helper closes.
std::string talk(std::uint16_t Port, const std::string& Request) {
  // One deadline covers connecting, sending and the whole answer, so a slow helper cannot stretch
  // the test read by read.
  auto Deadline = std::chrono::steady_clock::now() + 10s;
  auto C = platform::connectTcp("127.0.0.1", Port, Deadline);
  if (!C) return "connect: " + C.error().Message;
  if (!C->sendAll(Request, Deadline)) return "send failed";
  std::string Out;
  char Buf[512];
  for (;;) {
    auto N = C->receiveSome(Buf, sizeof Buf, Deadline);
    // Failures come back as text after whatever had arrived, so a failed comparison prints the
    // reason.
    if (!N) return Out + "<" + N.error().Message + ">";
    // Zero bytes mean that the peer closed its side, which is what marks the end of the answer
    // here.
    if (*N == 0) return Out;
    Out.append(Buf, *N);
  }
}

std::string get(std::uint16_t Port, const std::string& Target) {
  return talk(Port, "GET " + Target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string bodyOf(const std::string& Answer) {
  auto P = Answer.find("\r\n\r\n");
  // Skips the 4 bytes of the blank line. The marker text keeps a missing head apart from an empty
  // body, which the 404 test expects.
  return P == std::string::npos ? "<no head>" : Answer.substr(P + 4);
}

// Runs the helper on a free port with a short warm-up until the fixture ends.
class RunningHelper {
 public:
  // Pc is held by reference and used on the helper's thread, so it has to be declared before this
  // object and outlive it.
  explicit RunningHelper(FakeComputer& Pc, int WarmupReads = 2, std::chrono::milliseconds RequestTimeout = 2s) {
    auto [Stop, Cancel] = Context::withCancel(Context());
    Cancel_ = Cancel;
    HelperOptions Opt;
    Opt.Port = 0;
    Opt.WarmupReads = WarmupReads;
    Opt.WarmupPause = 10ms;
    Opt.RequestTimeout = RequestTimeout;
    Opt.Stop = Stop;
    // Address is written before the promise is set, so the thread that gets the port also sees the
    // address. A promise takes one value, so the callback may run only once.
    Opt.OnListening = [this](const std::string& A, std::uint16_t P) {
      Address = A;
      PortPromise_.set_value(P);
    };
    Exit_ = std::async(std::launch::async, [&Pc, Opt] { return runSensorHelper(Pc, Opt); });
    auto F = PortPromise_.get_future();
    // After 10s without a listener Port stays 0, which is why the tests assert on it before
    // sending anything.
    if (F.wait_for(10s) == std::future_status::ready) Port = F.get();
  }
  ~RunningHelper() { stop(); }
  // May be called again: get() empties the future, so the destructor's later call returns the
  // stored code. A helper that does not end within 10s gives -1.
  int stop() {
    Cancel_();
    if (!Exit_.valid()) return Code_;
    if (Exit_.wait_for(10s) != std::future_status::ready) return -1;
    return Code_ = Exit_.get();
  }

  std::uint16_t Port = 0;
  std::string Address;  // set before Port

 private:
  std::promise<std::uint16_t> PortPromise_;
  std::function<void()> Cancel_;
  // Declared after the promise and the address, so it is destroyed before them. A future from
  // std::async waits for its thread when destroyed, so the callback cannot touch members that are
  // gone.
  std::future<int> Exit_;
  int Code_ = -1;
};

TEST(HelperProgram, AnswersEveryPathAsTheRouteTableSays) {
  FakeComputer Pc;
  // The package reading is lower than Core Max, so the expected 55.4 shows a choice by name, not
  // by highest value.
  Pc.add(HardwareType::Cpu, {temp("CPU Package", 55.4f), temp("Core Max", 61.0f)});
  RunningHelper H(Pc);
  ASSERT_NE(H.Port, 0);
  const std::string Good = R"({"ok":true,"temp":55.4,"sensor":"CPU Package","source":"package"})";

  std::string A = get(H.Port, "/CPU/");
  // rfind with position 0 matches only at the start, so this is a prefix test on the status line.
  EXPECT_EQ(A.rfind("HTTP/1.1 200 ", 0), 0u) << A;
  EXPECT_NE(A.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << A;
  EXPECT_EQ(bodyOf(A), Good);
  for (const char* Target : {"/cpu//", "/Health", "/", "/cpu?x=1"}) {
    SCOPED_TRACE(Target);
    EXPECT_EQ(bodyOf(get(H.Port, Target)), Good);
  }
  // Neither the method nor HTTP/1.0 without a Host header changes the route.
  EXPECT_EQ(bodyOf(talk(H.Port, "DELETE /cpu HTTP/1.0\r\n\r\n")), Good);
  for (const char* Target : {"/metrics", "/cpu/extra"}) {
    SCOPED_TRACE(Target);
    std::string Nf = get(H.Port, Target);
    EXPECT_EQ(Nf.rfind("HTTP/1.1 404 ", 0), 0u) << Nf;
    EXPECT_EQ(bodyOf(Nf), "");
  }
  EXPECT_EQ(H.stop(), HelperExitServed);
  // Read only after stop() has returned the exit code, when the helper thread is done with Pc.
  EXPECT_TRUE(Pc.Closed);
}

TEST(HelperProgram, HealthShowsTheWarmupAndCPURefreshes) {
  FakeComputer Pc;
  auto& Cpu = Pc.add(HardwareType::Cpu, {temp("Tctl/Tdie", 63.2f)});
  RunningHelper H(Pc, 5);
  ASSERT_NE(H.Port, 0);
  EXPECT_EQ(bodyOf(get(H.Port, "/health")),
            R"({"ok":true,"temp":63.2,"sensor":"Tctl/Tdie","source":"package"})");
  // Five warm-up reads, each updating the CPU item twice; /health reads nothing.
  EXPECT_EQ(Cpu.Updates, 10);
  // Replacing the sensor needs no lock because the previous answer has been read to its end. /cpu
  // takes a new reading, so the new name and value show at once.
  Cpu.mutableSensors()[0] = temp(R"(CPU "Package" \ x)", 48.0f);
  EXPECT_EQ(bodyOf(get(H.Port, "/cpu")),
            R"({"ok":true,"temp":48.0,"sensor":"CPU \"Package\" \\ x","source":"package"})");
  // With no sensor left the last good temperature, 48.0, stays in the body while ok turns false.
  Cpu.mutableSensors().clear();
  EXPECT_EQ(bodyOf(get(H.Port, "/cpu")),
            R"({"ok":false,"temp":48.0,"sensor":"unavailable","source":"package"})");
}

TEST(HelperProgram, SaysWhenItHasNoHardwareBackend) {
  FakeComputer Pc;
  // Set before the helper starts. It adds the backend field to the answer, beside the usual values
  // for no reading.
  Pc.HasBackend = false;
  RunningHelper H(Pc);
  ASSERT_NE(H.Port, 0);
  EXPECT_EQ(bodyOf(get(H.Port, "/health")),
            R"({"ok":false,"temp":0.0,"sensor":"unavailable","source":"package","backend":"none"})");
}

TEST(HelperProgram, DropsABrokenRequestAndServesTheNext) {
  FakeComputer Pc;
  RunningHelper H(Pc);
  ASSERT_NE(H.Port, 0);
  {
    // A client that connects and goes away without a request.
    auto C = platform::connectTcp("127.0.0.1", H.Port, std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(C);
  }
  // A malformed request line is answered with 400, and the next connection is still served.
  EXPECT_EQ(talk(H.Port, "nonsense\r\n\r\n").rfind("HTTP/1.1 400 ", 0), 0u);
  // The computer has no hardware at all, yet the status is 200: a missing reading shows in the
  // body, not in the status.
  EXPECT_EQ(get(H.Port, "/health").rfind("HTTP/1.1 200 ", 0), 0u);
}

// The helper answers this machine only: its socket is bound to loopback.
TEST(HelperProgram, ListensOnLoopbackOnly) {
  FakeComputer Pc;
  RunningHelper H(Pc);
  ASSERT_NE(H.Port, 0);
  EXPECT_EQ(H.Address, "127.0.0.1");
}

// A head that never ends is cut off at the size bound, long before the
// request deadline: the helper stops reading and drops the connection.
TEST(HelperProgram, AnEndlessRequestHeadIsDroppedAtTheBound) {
  FakeComputer Pc;
  // The 30s request time-out is far beyond the 5s wait below, so it cannot be what ends the
  // connection.
  RunningHelper H(Pc, 2, 30s);
  ASSERT_NE(H.Port, 0);
  auto Deadline = std::chrono::steady_clock::now() + 10s;
  auto C = platform::connectTcp("127.0.0.1", H.Port, Deadline);
  ASSERT_TRUE(C);
  // The header line has no end and runs past the bound by more than 2048 bytes, so the size limit
  // has to act.
  std::string Line = "GET / HTTP/1.1\r\nX: " + std::string(HelperOptions{}.MaxHeadBytes + 2048, 'a');
  ASSERT_TRUE(C->sendAll(Line, Deadline));
  char Buf[256];
  auto N = C->receiveSome(Buf, sizeof Buf, std::chrono::steady_clock::now() + 5s);
  // A clean close and a reset both count as dropped, since closing a socket with unread input can
  // reset it. Only a time-out is ruled out below.
  EXPECT_TRUE(!N || *N == 0) << "an answer to an unfinished head";
  if (!N) {
    EXPECT_EQ(N.error().Message.find("timeout"), std::string::npos) << N.error().Message;
  }
  EXPECT_EQ(get(H.Port, "/health").rfind("HTTP/1.1 200 ", 0), 0u);
}

TEST(HelperProgram, ExitCodes) {
  {
    FakeComputer Pc;
    Pc.OpenFails = true;
    HelperOptions Opt;
    Opt.Port = 0;
    // Both runs end before serving, so they are called directly, without a thread or a Stop
    // context.
    EXPECT_EQ(runSensorHelper(Pc, Opt), HelperExitMonitorFailed);
  }
  {
    // Taken stays alive through the block and keeps its port occupied, which makes the helper's
    // own listen fail.
    auto Taken = platform::TcpListener::listen("127.0.0.1", 0);
    ASSERT_TRUE(Taken);
    FakeComputer Pc;
    HelperOptions Opt;
    Opt.Port = Taken->port();
    EXPECT_EQ(runSensorHelper(Pc, Opt), HelperExitListenFailed);
    // The monitor is closed even though the helper never got as far as serving.
    EXPECT_TRUE(Pc.Closed);
  }
}

// Unusable input leaves an option unset and raises no error: port 0, 65536, trailing letters, a
// missing value or an empty folder. Option names are case-sensitive, their order is free, and
// unknown words are skipped.
TEST(HelperProgram, CommandLineOverridesOnlyWhatTestsAskFor) {
  struct Case {
    std::vector<std::string> Args;
    std::optional<std::uint16_t> Port;
    std::optional<std::string> Sysfs;
  };
  const Case Cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"--port", "40123", "--sysfs", "/tmp/fake"}, 40123, "/tmp/fake"},
      {{"--sysfs", "/tmp/fake", "--port", "1"}, 1, "/tmp/fake"},
      {{"extra", "--port", "65535"}, 65535, std::nullopt},
      {{"--port", "0"}, std::nullopt, std::nullopt},
      {{"--port", "65536"}, std::nullopt, std::nullopt},
      {{"--port", "88x"}, std::nullopt, std::nullopt},
      {{"--port"}, std::nullopt, std::nullopt},
      {{"--sysfs", ""}, std::nullopt, std::nullopt},
      {{"--PORT", "40123"}, std::nullopt, std::nullopt},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Args));
    HelperCommandLine L = parseHelperCommandLine(C.Args);
    EXPECT_EQ(L.Port, C.Port);
    EXPECT_EQ(L.SysfsRoot, C.Sysfs);
  }
}

}  // namespace
}  // namespace vantiro::sensors
