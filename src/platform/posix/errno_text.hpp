// Texts for errno values. POSIX-only: include from *_linux.cpp.
#pragma once

#include <string>
#include <string_view>

namespace vantiro::posix {

// The C library's text for E ("No such file or directory"); thread-safe.
std::string errnoText(int E);

// "what: <text>" for errno at the time of the call.
std::string errnoMessage(std::string_view What);

}  // namespace vantiro::posix
