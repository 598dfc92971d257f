// Decimal codes drawn from a random source given by the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/result.hpp"

namespace vantiro {

// Fills its argument from a cryptographically secure source.
using RandomBytes = std::function<Status(std::span<std::uint8_t>)>;

// N decimal digits, each uniform over 0..9 (bytes of 250 and more are drawn
// again so no digit is favoured). Fails when the source does.
Result<std::string> randomCode(int Digits, const RandomBytes& Random);

}  // namespace vantiro
