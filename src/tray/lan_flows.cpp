/*
 * Runs the two LAN actions as straight sequences of steps that reach the system through Seams. The
 * first step that fails shows its message in a box and ends the flow.
 */
#include "tray/lan_flows.hpp"

namespace vantiro {

void stabilizeLANIPFlow(const trayText& T, DialogHost& Dialogs, const LanFlowSeams& Seams) {
  auto I = Seams.PrimaryIface();
  if (!I) return Dialogs.showInfoBox(T.StabilizeFail, I.error().Message);
  auto Suggested = Seams.Suggest(*I);
  if (!Suggested) return Dialogs.showInfoBox(T.StabilizeFail, Suggested.error().Message);
  // Address and gateway may be missing; the question then shows them as empty text.
  std::string Current = I->IP ? I->IP->toString() : "";
  std::string Gateway = I->Gateway ? I->Gateway->toString() : "";
  std::string Body = formatStabilizeBody(T, I->Name, Current, Suggested->toString(), Gateway);
  if (!Dialogs.confirmYesNo(T.StabilizeTitle, Body)) return;
  // Applies the very address the user agreed to, without asking for a new suggestion.
  auto Applied = Seams.ApplyStatic(I->Name, *Suggested, I->Gateway, I->Mask);
  if (!Applied) return Dialogs.showInfoBox(T.StabilizeFail, Applied.error().Message);
  Dialogs.showInfoBox(T.StabilizeOK, Suggested->toString());
}

void revertLANDHCPFlow(const trayText& T, DialogHost& Dialogs, const LanFlowSeams& Seams) {
  // Looked up afresh, so the interface that is primary now goes back to DHCP.
  auto I = Seams.PrimaryIface();
  if (!I) return Dialogs.showInfoBox(T.RevertFail, I.error().Message);
  auto Reverted = Seams.RevertDhcp(I->Name);
  if (!Reverted) return Dialogs.showInfoBox(T.RevertFail, Reverted.error().Message);
  Dialogs.showInfoBox(T.RevertOK, I->Name);
}

}  // namespace vantiro
