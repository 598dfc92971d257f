// The process-wide logger: "2006/01/02 15:04:05 qano: message" lines, no levels.
//
// Thread-safe: every call writes one whole line under one lock. Lines go to
// standard error until logToFile succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/system.hpp"

namespace vantiro {

inline constexpr std::string_view LogPrefix = "qano: ";

// One log line for a local time and message, with a line feed added when the
// message has none; control and format characters in the message are escaped
// (escapeControls), so a message is always exactly one line.
std::string formatLogLine(const platform::LocalTime& T, std::string_view Message);

void logLine(std::string_view Message);

// Text a client chose (a request's path) as a log line quotes it: at most
// MaxBytes of it, cut where a character starts and marked with "…", and
// each backslash doubled, so that a literal "\x0a" in it reads back as
// "\\x0a", never like the escape formatLogLine writes for a line feed.
inline constexpr std::size_t LoggedClientTextLimit = 256;
std::string clientTextForLog(std::string_view Text, std::size_t MaxBytes = LoggedClientTextLimit);

// What one log file may grow to before it becomes "<name>.1" (replacing the
// previous one) and a fresh file is started.
inline constexpr std::uint64_t DefaultLogFileCap = 10 * 1024 * 1024;

// Makes Path (opened for append, created 0644) the only destination, kept to
// MaxBytes plus one previous file. When the fresh file cannot be opened after
// a rotation, lines go to standard error.
Status logToFile(const std::string& Path, std::uint64_t MaxBytes = DefaultLogFileCap);
// Standard error becomes the only destination again (closing any log file).
void logToStandardError();

// Tray mode: "qano.log" in the executable's folder (or ".") becomes the only
// destination; when it can't be opened, logging silently stays on stderr.
void setupTrayLogging();

// Text a person reads on standard output (usage, pair codes, certificate
// fingerprints), written as it is and at once. Through C's stdio rather than
// iostreams, whose start-up (every locale facet) kept about 0.7 MiB of the
// idle agent resident.
void printToStdout(std::string_view Text);

// Test seam: while set, every formatted line is also handed to Sink.
void setLogSinkForTesting(std::function<void(const std::string&)> Sink);

}  // namespace vantiro
