// On Linux the flows end in their failure boxes: the address is not ours to switch.
#include "tray/lan_flows.hpp"

#include <gtest/gtest.h>

namespace vantiro {
namespace {

// Records the boxes and says yes to questions, so the stabilize flow goes on past its question to
// the step that fails.
class RecordingDialogs : public DialogHost {
 public:
  std::vector<std::pair<std::string, std::string>> Boxes;
  int Questions = 0;
  void showInfoBox(const std::string& Title, const std::string& Body) override { Boxes.emplace_back(Title, Body); }
  bool confirmYesNo(const std::string&, const std::string&) override {
    ++Questions;
    return true;
  }
};

TEST(LanFlowsLinux, SwitchingIsNotSupported) {
  trayText T = trayStrings("en");
  LanFlowSeams S;
  S.PrimaryIface = [] { return parseLanInfo("eth0|192.168.1.37|24|192.168.1.1|1"); };
  // The probe reports each address as unused, so a suggestion is found and the flow gets as far as
  // asking.
  S.Suggest = [](const LanIface& I) { return suggestStaticIP(I, [](const std::string&) { return false; }); };
  RecordingDialogs D;
  // S leaves the apply and revert steps at their defaults, which are what is under test.
  stabilizeLANIPFlow(T, D, S);
  revertLANDHCPFlow(T, D, S);
  // The one question is from stabilizing; reverting does not ask.
  EXPECT_EQ(D.Questions, 1);
  EXPECT_EQ(D.Boxes, (std::vector<std::pair<std::string, std::string>>{
                         {T.StabilizeFail, "not supported on this platform"},
                         {T.RevertFail, "not supported on this platform"}}));
}

}  // namespace
}  // namespace vantiro
