#include "core/log.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>

#include "core/log_file.hpp"
#include "platform/files.hpp"

namespace vantiro {

namespace {

struct Logger {
  std::mutex Mu;
  std::FILE* Out = stderr;
  std::function<void(const std::string&)> Sink;
};

Logger& logger() {
  static Logger* L = new Logger();  // never destroyed: threads may log at exit
  return *L;
}

void two(std::string& S, int V) {
  S += static_cast<char>('0' + (V / 10) % 10);
  S += static_cast<char>('0' + V % 10);
}

}  // namespace

std::string formatLogLine(const platform::LocalTime& T, std::string_view Message) {
  std::string S;
  S.reserve(32 + Message.size());
  std::string Year = std::to_string(T.Year);
  while (Year.size() < 4) Year.insert(Year.begin(), '0');
  S += Year;
  S += '/';
  two(S, T.Month);
  S += '/';
  two(S, T.Day);
  S += ' ';
  two(S, T.Hour);
  S += ':';
  two(S, T.Minute);
  S += ':';
  two(S, T.Second);
  S += ' ';
  S += LogPrefix;
  S += Message;
  if (Message.empty() || Message.back() != '\n') S += '\n';
  return S;
}

void logLine(std::string_view Message) {
  auto Now = std::chrono::system_clock::now();
  auto Secs = std::chrono::duration_cast<std::chrono::seconds>(Now.time_since_epoch()).count();
  std::string Line = formatLogLine(platform::localTime(Secs), Message);
  Logger& L = logger();
  std::lock_guard<std::mutex> G(L.Mu);
  std::fwrite(Line.data(), 1, Line.size(), L.Out);
  std::fflush(L.Out);
  if (L.Sink) L.Sink(Line);
}

Status logToFile(const std::string& Path) {
  auto F = openLogFile(Path);
  if (!F) return fail(F.error());
  Logger& L = logger();
  std::lock_guard<std::mutex> G(L.Mu);
  L.Out = *F;  // kept open until the process ends
  return ok();
}

void setupTrayLogging() {
  std::string Folder = ".";
  if (auto Exe = platform::executablePath()) Folder = platform::dirName(*Exe);
  (void)logToFile(platform::absJoin(Folder, "qano.log"));
}

void setLogSinkForTesting(std::function<void(const std::string&)> Sink) {
  Logger& L = logger();
  std::lock_guard<std::mutex> G(L.Mu);
  L.Sink = std::move(Sink);
}

}  // namespace vantiro
