// Small string helpers shared by the parsers; pure and locale-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantiro {

// Strips ASCII white space (space, tab, CR, LF, VT, FF) from both ends.
std::string_view trimSpace(std::string_view S);

// Strips spaces and tabs only from both ends (HTTP's optional white space).
std::string_view trimBlanks(std::string_view S);

std::string toLowerAscii(std::string_view S);
// A == B with ASCII letters compared without case, without copying either.
bool equalsIgnoringCase(std::string_view A, std::string_view B);

// A system's error text as this program's messages read it: line ends,
// blanks and full stops at the end dropped, the first letter lowered unless
// it opens an acronym ("No such file" → "no such file", "TLS failed" stays).
std::string lowerFirst(std::string SystemText);

bool startsWith(std::string_view S, std::string_view Prefix);
bool endsWith(std::string_view S, std::string_view Suffix);

// A path's last element and the folder before it, split at its last '\\'
// or '/' whichever platform reads it (a Windows path on Linux too); without
// a separator the folder is empty.
std::string_view pathLeaf(std::string_view Path);
std::string_view pathFolder(std::string_view Path);

// Splits at every occurrence of Sep; "" gives one empty field.
std::vector<std::string_view> splitAll(std::string_view S, char Sep);

// Whole-text decimal parses; nullopt on any stray character or overflow.
std::optional<long long> parseInt(std::string_view S);
std::optional<double> parseDouble(std::string_view S);

// Standard base64 (RFC 4648 alphabet, '=' padding), no line breaks.
std::string base64Encode(std::string_view Bytes);

// Shortest decimal text that reads back to the same double: 41, 12.5, 0 (also
// for -0 and for values that are not finite). Plain digits from 1e-6 up to
// 1e21, exponent form beyond ("1e-7", "1e+21"), as JSON writers commonly do.
std::string formatShortest(double V);
// The same text appended to Out, without a string of its own.
void appendShortest(std::string& Out, double V);

// Decimal with a comma every three digits: 2345 -> "2,345".
std::string groupThousands(unsigned long long N);

// The value 0..15 of a hex digit in either case, -1 for any other character.
int hexDigitValue(char C);
// The lower-case hex digit of the low four bits of V.
char hexDigit(unsigned V);
// V in lower-case hex without leading zeros ("0" for 0).
std::string hexText(std::uint64_t V);

}  // namespace vantiro
