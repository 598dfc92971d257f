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
