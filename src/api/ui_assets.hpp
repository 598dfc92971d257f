// The dashboard's files, embedded at build time (cmake/VantiroUi.cmake lists
// them; the build generates the definition of uiAssets()).
#pragma once

#include <span>
#include <string_view>

namespace vantiro {

struct UiAsset {
  std::string_view Path;         // URL path: "/", "/ui/app.js"
  std::string_view ContentType;  // "text/html; charset=utf-8"
  std::string_view Raw;          // the file's bytes
  std::string_view Gzip;         // the same, `gzip -9n`
};

// Every embedded file, in the order listed; the bytes live as long as the process.
std::span<const UiAsset> uiAssets();

}  // namespace vantiro
