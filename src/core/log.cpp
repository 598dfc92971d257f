#include "core/log.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/utf8.hpp"
#include "core/log_file.hpp"
#include "platform/files.hpp"

namespace vantiro {

namespace {

struct Logger {
  std::mutex Mu;
  std::FILE* Out = stderr;
  std::function<void(const std::string&)> Sink;
  std::string Path;  // of Out when it is a file
  std::uint64_t Size = 0, Cap = 0;

  void closeFile() {
    if (Out != stderr) std::fclose(Out);
    Out = stderr;
    Path.clear();
  }

  // Before a write of N bytes: past the cap the file becomes "<name>.1".
  void rotateFor(std::size_t N) {
    if (Out == stderr || Size == 0 || Size + N <= Cap) return;
    std::string P = Path;
    closeFile();
    std::error_code Ec;
    namespace fs = std::filesystem;
    fs::rename(fs::u8path(P), fs::u8path(P + ".1"), Ec);
    if (Ec) fs::resize_file(fs::u8path(P), 0, Ec);  // still bounded when the rename is refused
    if (auto F = openLogFile(P)) {
      Out = *F;
      Path = P;
      Size = 0;
    }
  }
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
  // Messages carry client text (paths, header values, names): escaped, a
  // line feed or an escape sequence in it cannot start a line of its own.
  if (!Message.empty() && Message.back() == '\n') Message.remove_suffix(1);
  S += escapeControls(Message);
  S += '\n';
  return S;
}

std::string clientTextForLog(std::string_view Text, std::size_t MaxBytes) {
  std::size_t End = 0;
  while (End < Text.size()) {
    std::size_t Width = decodeUtf8At(Text, End).Width;
    if (End + Width > MaxBytes) break;
    End += Width;
  }
  std::string Out;
  Out.reserve(End + 4);
  for (char C : Text.substr(0, End)) {
    if (C == '\\') Out += '\\';
    Out += C;
  }
  if (End < Text.size()) Out += "\u2026";
  return Out;
}

void printToStdout(std::string_view Text) {
  std::fwrite(Text.data(), 1, Text.size(), stdout);
  std::fflush(stdout);
}

void logLine(std::string_view Message) {
  auto Now = std::chrono::system_clock::now();
  auto Secs = std::chrono::duration_cast<std::chrono::seconds>(Now.time_since_epoch()).count();
  std::string Line = formatLogLine(platform::localTime(Secs), Message);
  Logger& L = logger();
  std::lock_guard<std::mutex> G(L.Mu);
  L.rotateFor(Line.size());
  std::fwrite(Line.data(), 1, Line.size(), L.Out);
  std::fflush(L.Out);
  L.Size += Line.size();
  if (L.Sink) L.Sink(Line);
}

Status logToFile(const std::string& Path, std::uint64_t MaxBytes) {
  auto F = openLogFile(Path);
  if (!F) return fail(F.error());
  std::error_code Ec;
  auto Size = std::filesystem::file_size(std::filesystem::u8path(Path), Ec);
  Logger& L = logger();
  std::lock_guard<std::mutex> G(L.Mu);
  L.closeFile();
  L.Out = *F;  // kept open until the process ends
  L.Path = Path;
  L.Size = Ec ? 0 : Size;
  L.Cap = MaxBytes;
  return ok();
}

void logToStandardError() {
  Logger& L = logger();
  std::lock_guard<std::mutex> G(L.Mu);
  L.closeFile();
}

void setupTrayLogging() {
  std::string Folder = ".";
  if (auto Exe = platform::executablePath()) Folder = platform::dirName(*Exe);
  dropResult(logToFile(platform::absJoin(Folder, "qano.log")), "the log stays on standard error");
}

void setLogSinkForTesting(std::function<void(const std::string&)> Sink) {
  Logger& L = logger();
  std::lock_guard<std::mutex> G(L.Mu);
  L.Sink = std::move(Sink);
}

}  // namespace vantiro
