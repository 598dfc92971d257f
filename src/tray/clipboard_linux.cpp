// xclip reads the text from a private file rather than its command line,
// which other users could read; it then stays in the background to serve
// the selection.
#include <filesystem>
#include <system_error>

#include "core/child_process.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "tray/clipboard.hpp"
#include "tray/prompt.hpp"

namespace vantiro {

Status copyTextToClipboard(const std::string& Text) {
  if (Text.empty()) return fail("empty clipboard text");
  if (!platform::getEnv("DISPLAY")) return fail("clipboard: no X display");
  std::string Path = dialogScriptPath() + ".txt";
  VT_TRY_STATUS(platform::writeFile(Path, Text, 0600));
  Status R = runWait(childCmd("xclip", {"-selection", "clipboard", "-in", Path}));
  std::error_code Ec;
  std::filesystem::remove(std::filesystem::u8path(Path), Ec);
  if (!R) return fail(R.error().wrap("clipboard"));
  return ok();
}

}  // namespace vantiro
