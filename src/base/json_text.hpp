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

}  // namespace vantiro
