// The tray's two LAN items: pin the primary interface to a free static
// address, or hand it back to DHCP, each with elevation and one closing box.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "base/ip_address.hpp"
#include "base/result.hpp"
#include "host/lan.hpp"
#include "tray/dialogs.hpp"
#include "tray/tray_text.hpp"

namespace vantiro {

// The flows' ways out to the system, replaced in tests.
struct LanFlowSeams {
  std::function<Result<LanIface>()> PrimaryIface = [] { return primaryLanIface(); };
  std::function<Result<IPAddress>(const LanIface&)> Suggest = [](const LanIface& I) { return suggestStaticIP(I); };
  std::function<Status(const std::string& Alias, const IPAddress& Address, const std::optional<IPAddress>& Gateway,
                       std::span<const std::uint8_t> Mask)>
      ApplyStatic = applyStaticIPElevated;
  std::function<Status(const std::string& Alias)> RevertDhcp = revertDHCPElevated;
};

// Finds the interface, suggests an address, asks StabilizeTitle/StabilizeBody
// and, on Yes only, applies it elevated. Ends with one box titled StabilizeOK
// (body: the address) or StabilizeFail (body: the error's message); a No ends
// it silently. Blocks the calling thread (never the tray's event thread) until
// the last box is closed.
void stabilizeLANIPFlow(const trayText& T, DialogHost& Dialogs, const LanFlowSeams& Seams = {});

// Finds the interface and returns it to DHCP elevated, without a question.
// Ends with one box titled RevertOK (body: the alias) or RevertFail.
void revertLANDHCPFlow(const trayText& T, DialogHost& Dialogs, const LanFlowSeams& Seams = {});

}  // namespace vantiro
