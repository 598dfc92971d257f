// Opening a web address in the user's default browser.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vantiro {

// Windows: the shell's "open" of the address (the default browser). Linux:
// xdg-open. Not waited for; an error when it could not be started.
Status openInBrowser(const std::string& Url);

}  // namespace vantiro
