#include "core/log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.hpp"

namespace vantiro {
namespace {

TEST(FormatLogLine, DateTimePrefixAndOneLineFeed) {
  platform::LocalTime T{2026, 3, 7, 9, 5, 2};
  EXPECT_EQ(formatLogLine(T, "pair code updated"), "2026/03/07 09:05:02 qano: pair code updated\n");
  EXPECT_EQ(formatLogLine(T, "ends\n"), "2026/03/07 09:05:02 qano: ends\n");
  EXPECT_EQ(formatLogLine(T, ""), "2026/03/07 09:05:02 qano: \n");
  EXPECT_EQ(formatLogLine({987, 12, 31, 23, 59, 59}, "x"), "0987/12/31 23:59:59 qano: x\n");
}

TEST(FormatLogLine, ClientTextCannotStartALineOfItsOwn) {
  platform::LocalTime T{2026, 3, 7, 9, 5, 2};
  EXPECT_EQ(formatLogLine(T, "deny auth 10.0.0.9 /a\n2026/12/21 00:00:00 qano: FORGED\r\x1b[1A"),
            "2026/03/07 09:05:02 qano: deny auth 10.0.0.9 /a\\x0a2026/12/21 00:00:00 qano: FORGED\\x0d\\x1b[1A\n");
}

// What a client chose reads back as it was sent once the line is written:
// its backslashes are its own, every other escape is the line's.
TEST(FormatLogLine, ClientTextIsCutAndItsBackslashesDoubled) {
  struct Case {
    std::string In;
    std::size_t Max;
    std::string Line;  // the message's text in the written line
  } Cases[] = {
      {"/a\nb", 256, "/a\\x0ab"},
      {"/a\\x0ab", 256, "/a\\\\x0ab"},
      {"/a\\\\", 256, "/a\\\\\\\\"},
      {"/\u00e9\u00e9", 5, "/\u00e9\u00e9"},
      {"/\u00e9\u00e9", 4, "/\u00e9\u2026"},  // never half a character
      {"/\u00e9\u00e9", 3, "/\u00e9\u2026"},
      {"/\u00e9\u00e9", 2, "/\u2026"},
      {"/\xff\xfe", 2, "/\\xff\u2026"},  // a byte that is no character counts alone
      {std::string(300, 'x'), 256, std::string(256, 'x') + "\u2026"},
      {std::string(256, 'x'), 256, std::string(256, 'x')},
      {"", 256, ""},
  };
  platform::LocalTime T{2026, 3, 7, 9, 5, 2};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Line);
    EXPECT_EQ(formatLogLine(T, "deny " + clientTextForLog(C.In, C.Max)), "2026/03/07 09:05:02 qano: deny " + C.Line + "\n");
  }
  EXPECT_EQ(clientTextForLog(std::string(20000, 'y')).size(), 256u + 3u) << "256 bytes by default";
}

TEST(LogLine, ConcurrentWritersProduceWholeLines) {
  std::vector<std::string> Lines;
  std::mutex Mu;
  setLogSinkForTesting([&](const std::string& L) {
    std::lock_guard<std::mutex> G(Mu);
    Lines.push_back(L);
  });
  std::vector<std::thread> Ts;
  for (int I = 0; I < 4; ++I)
    Ts.emplace_back([I] {
      for (int J = 0; J < 50; ++J) logLine("writer " + std::to_string(I) + " line " + std::to_string(J));
    });
  for (auto& T : Ts) T.join();
  setLogSinkForTesting(nullptr);
  ASSERT_EQ(Lines.size(), 200u);
  for (const auto& L : Lines) {
    EXPECT_EQ(L.find("qano: writer "), 20u) << L;
    EXPECT_EQ(L.back(), '\n');
  }
}

TEST(LogToFile, AppendsAndRefusesAnUnopenablePath) {
  testutil::TempDir Dir("vt-log-test");
  EXPECT_FALSE(logToFile((Dir.path() / "missing" / "qano.log").string()));
}

TEST(LogToFile, KeepsTheFileUnderItsCapWithOnePreviousFile) {
  testutil::TempDir Temp("vt-log-cap");
  const std::filesystem::path& Dir = Temp.path();
  auto Log = Dir / "qano.log", Old = Dir / "qano.log.1";
  {
    std::ofstream(Log) << std::string(500, 'x') << "\n";  // an earlier run's lines count too
  }
  ASSERT_TRUE(logToFile(Log.string(), 1000).has_value());
  for (int I = 0; I < 200; ++I) logLine("line " + std::to_string(I));
  logToStandardError();
  EXPECT_LE(std::filesystem::file_size(Log), 1000u);
  EXPECT_LE(std::filesystem::file_size(Old), 1000u);
  std::stringstream Text;
  {
    std::ifstream In(Log);  // closed before the folder goes: Windows won't delete an open file
    Text << In.rdbuf();
  }
  EXPECT_NE(Text.str().find("qano: line 199\n"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()), 2)
      << "one previous file is kept, no more";
}

}  // namespace
}  // namespace vantiro
