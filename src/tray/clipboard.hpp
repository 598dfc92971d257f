// Putting a text on the desktop's clipboard.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vantiro {

// Replaces the clipboard's content with Text as Unicode text and nothing
// else. Empty text fails with "empty clipboard text" and leaves the
// clipboard alone. Windows: one attempt per clipboard call, errors named
// after the failing call ("OpenClipboard: ..."). Linux: through xclip, when
// it and a display are there.
Status copyTextToClipboard(const std::string& Text);

}  // namespace vantiro
