// What the fake tool needs from the operating system (fake_tool_linux.cpp,
// fake_tool_windows.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantiro::fakes {

// The argument vector as the child's own runtime parses it (UTF-8); on
// Windows that is CommandLineToArgvW(GetCommandLineW()).
std::vector<std::string> argumentVector(int Argc, char** Argv);
std::string commandLine();  // Windows: the raw command line; Linux: ""
std::string executablePath();
std::string currentFolder();
std::uint32_t processId();
std::optional<std::string> environmentValue(const std::string& Name);
// Writes all of Data to standard output (1) or standard error (2), unbuffered.
void writeStream(int Stream, std::string_view Data);
void sleepMs(unsigned Ms);
// Linux: SIGTERM no longer ends the fake; Windows has no such request.
void ignoreTermination();
[[noreturn]] void exitProcess(std::uint32_t Code);
// Facts only this OS can show: open descriptors, the standard input, the
// start-up information, whether a probed handle value is valid here.
void addOsFacts(nlohmann::json& Record, bool ListFds, const std::string& ProbeHandle);

}  // namespace vantiro::fakes
