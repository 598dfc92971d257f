// Small string helpers shared by the parsers; pure and locale-free.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro {

// Strips ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string_view trimSpace(std::string_view S);

std::string toLowerAscii(std::string_view S);

bool startsWith(std::string_view S, std::string_view Prefix);
bool endsWith(std::string_view S, std::string_view Suffix);

// Splits at every occurrence of Sep; "" gives one empty field.
std::vector<std::string_view> splitAll(std::string_view S, char Sep);

// Whole-text decimal parses; nullopt on any stray character or overflow.
std::optional<long long> parseInt(std::string_view S);
std::optional<double> parseDouble(std::string_view S);

// Standard base64 (RFC 4648 alphabet, '=' padding), no line breaks.
std::string base64Encode(std::string_view Bytes);

// Shortest decimal text that reads back to the same double: 41, 12.5, 0.
std::string formatShortest(double V);

}  // namespace vantiro
