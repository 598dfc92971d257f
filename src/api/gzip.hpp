// gzip (RFC 1952) over Beast's raw deflate: answers compressed on the fly.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantiro {

// Data as one gzip member: no name, no time stamp, the CRC-32 and size
// trailer. Fails only if the deflate stream reports an error.
Result<std::string> gzipBytes(std::string_view Data);

}  // namespace vantiro
