// Screenshots for the test artifacts: the test says when its window is up
// and waits for tests/e2e/tray_screens.sh to take the picture.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/system.hpp"

namespace vantiro::testutil {

// The folder the screenshot script watches, when a run asks for pictures.
inline std::optional<std::string> screenshotDir() { return platform::getEnv("VANTIRO_SCREENSHOT_DIR"); }

// Asks for a picture named Name (".png" added) and waits for it, at most 20 s.
inline bool takeScreenshot(const std::string& Dir, const std::string& Name) {
  namespace fs = std::filesystem;
  const fs::path Done = fs::path(Dir) / (Name + ".done");
  std::ofstream(fs::path(Dir) / (Name + ".ready")) << Name;
  for (int I = 0; I < 200; ++I) {
    if (fs::exists(Done)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

}  // namespace vantiro::testutil
