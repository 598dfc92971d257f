#include "app/run_mode.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

TEST(ChooseRunMode, FirstArgumentExactlyOrTray) {
  struct Case {
    std::vector<std::string> Args;
    RunMode Mode;
    std::string Verb;
  } Cases[] = {
      {{"vantiro"}, RunMode::Tray, ""},
      {{"vantiro", "service"}, RunMode::Service, ""},
      {{"vantiro", "service", "extra"}, RunMode::Service, ""},
      {{"vantiro", "install"}, RunMode::ServiceControl, "install"},
      {{"vantiro", "uninstall"}, RunMode::ServiceControl, "uninstall"},
      {{"vantiro", "start"}, RunMode::ServiceControl, "start"},
      {{"vantiro", "stop"}, RunMode::ServiceControl, "stop"},
      {{"vantiro", "restart"}, RunMode::ServiceControl, "restart"},
      {{"vantiro", "instal"}, RunMode::Tray, ""},   // misspelled verb
      {{"vantiro", "SERVICE"}, RunMode::Tray, ""},  // known verb in upper case
      {{"vantiro", ""}, RunMode::Tray, ""},
      {{"vantiro", "tray", "service"}, RunMode::Tray, ""},
      {{"vantiro", "--help"}, RunMode::Help, ""},
      {{"vantiro", "-h", "service"}, RunMode::Help, ""},
      {{"vantiro", "/?"}, RunMode::Help, ""},
      {{"vantiro", "/h"}, RunMode::Tray, ""},
      {{"vantiro", "/?x"}, RunMode::Tray, ""},
      {{"vantiro", "--version"}, RunMode::Version, ""},
      {{"vantiro", "-V"}, RunMode::Version, ""},
      {{"vantiro", "-v"}, RunMode::Tray, ""},  // only the capital short form
      {{"vantiro", "--Version"}, RunMode::Tray, ""},
      {{"vantiro", "help"}, RunMode::Tray, ""},
      {{"vantiro", "--help=all"}, RunMode::Tray, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Args.size() > 1 ? C.Args[1] : "(none)");
    RunChoice R = chooseRunMode(C.Args);
    EXPECT_EQ(R.Mode, C.Mode);
    EXPECT_EQ(R.Verb, C.Verb);
  }
}

}  // namespace
}  // namespace vantiro
