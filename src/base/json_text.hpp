// JSON string literals, written the one way every JSON text of the agent uses.
#pragma once

#include <string>
#include <string_view>

namespace vantiro {

// S as a quoted JSON string: '"' and '\' escaped, \b \f \n \r \t, other
// control characters as \u00xx, UTF-8 kept as it is and each invalid UTF-8
// sequence replaced by U+FFFD; the same bytes nlohmann::json writes in its
// replace mode.
void appendJsonString(std::string& Out, std::string_view S);
std::string jsonQuote(std::string_view S);

// Bytes appendJsonString writes as they are: printable ASCII but '"' and '\\'.
constexpr bool plainJsonByte(unsigned char U) { return U >= 0x20 && U < 0x80 && U != '"' && U != '\\'; }
// True when appendJsonString writes S as it is between the quotes.
constexpr bool plainJsonText(std::string_view S) {
  for (char C : S)
    if (!plainJsonByte(static_cast<unsigned char>(C))) return false;
  return true;
}

}  // namespace vantiro
