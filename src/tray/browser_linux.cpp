#include "core/child_process.hpp"
#include "tray/browser.hpp"

namespace vantiro {

Status openInBrowser(const std::string& Url) {
  if (Status S = startDetached(childCmd("xdg-open", {Url})); !S) return fail(S.error().wrap("xdg-open"));
  return ok();
}

}  // namespace vantiro
