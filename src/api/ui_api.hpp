// The dashboard: its page and assets, served from the executable.
#pragma once

#include <string_view>

#include "api/routes.hpp"
#include "api/ui_assets.hpp"

namespace vantiro {

// True when the Accept-Encoding value (headers joined with ",") admits gzip:
// "gzip" or "x-gzip" with a q-value above 0, else "*" with one. Unparsable
// q-values leave their element out.
bool acceptsGzip(std::string_view AcceptEncoding);
// acceptsGzip over every Accept-Encoding header of R.
bool requestAcceptsGzip(const HttpRequest& R);

// True for the paths of the embedded files: the guard lets them through with
// the address check alone, since they hold no data.
bool isUiAssetPath(std::string_view Path);

// The page's security headers, content type and no-store, with the gzip body
// when Gzip is set.
HttpAnswer uiAnswer(const UiAsset& A, bool Gzip);

// GET and HEAD for each embedded file; gzip when the request accepts it.
class UiApi : public ApiSubsystem {
 public:
  void registerRoutes(RouteTable& Routes) override;
};

}  // namespace vantiro
