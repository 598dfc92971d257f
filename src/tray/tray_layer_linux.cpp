// Linux has no notification-area icon here: the headless layer runs the
// menu model and ends on SIGINT or SIGTERM.
#include "tray/tray_layer.hpp"

namespace vantiro {

std::shared_ptr<TrayLayer> newPlatformTrayLayer() { return std::make_shared<HeadlessTrayLayer>(true); }

bool askRunningTrayToShow(std::chrono::milliseconds) { return false; }

}  // namespace vantiro
