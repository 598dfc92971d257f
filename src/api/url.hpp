// Request-target and query parsing, pure and without the OS.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantiro {

struct TargetParts {
  std::string Path;   // percent-decoded
  std::string Query;  // raw, without '?'
};

// Origin form ("/a/b?x=1") or absolute form ("https://host/a?x=1"; an empty
// path becomes "/"). Nullopt for a bad percent escape in the path or any other form.
std::optional<TargetParts> parseTarget(std::string_view Target);

// %XX escapes; with PlusIsSpace also '+' as a blank. Nullopt on a bad escape.
std::optional<std::string> percentDecode(std::string_view S, bool PlusIsSpace);

// The first value of Name in a raw query ("a=1&token=12%203"), URL-decoded.
// Pairs holding ';' or a bad escape are skipped.
std::optional<std::string> queryValue(std::string_view Query, std::string_view Name);

}  // namespace vantiro
