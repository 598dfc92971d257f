// The tray's texts in the seven supported languages.
//
// The catalogs are constants; trayStrings hands every caller its own copy, so
// any thread may call it without locking.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "core/ui_language.hpp"

namespace vantiro {

// One language's texts. Placeholders follow printf: %d an integer, %s a text,
// %.0f a temperature in whole degrees; each field has the same placeholders
// in every language. Use the format* helpers below rather than printf.
struct trayText {
  std::string StatusFmt;       // %d port
  std::string CPUWaiting;
  std::string CPUPackageFmt;   // %.0f temperature
  std::string CPUUnavailable;
  std::string CPUNeedAdmin;
  std::string PairCodeSettings;  // %s pair code or "—"
  std::string SetPairCode;
  std::string SetPairCodeTip;
  std::string SetPairCodeSaved;
  std::string SetPairCodeFailed;
  std::string SetPairCodeInvalid;
  std::string CopyPairCode;
  std::string CopyPairCodeCopied;
  std::string CopyPairCodeFailed;
  std::string SetPort;
  std::string SetPortTip;
  std::string SetPortSaved;
  std::string SetPortFailed;
  std::string SetPortRestartHint;
  std::string SettingsMenu;
  std::string Language;
  std::string Autostart;
  std::string AutostartTip;
  std::string OpenConfig;
  std::string OpenConfigTip;
  std::string RestartSensors;
  std::string RestartSensorsTip;
  std::string PcIpSettings;
  std::string StabilizeIP;
  std::string StabilizeIPTip;
  std::string RevertDHCP;
  std::string RevertDHCPTip;
  std::string Exit;
  std::string ExitTip;
  std::string PairPromptTitle;
  std::string PairPromptBody;
  std::string CertFingerprint;     // label of the certificate's fingerprint (menu and pair-code dialog)
  std::string CertFingerprintTip;  // why to compare it
  std::string PortPromptTitle;
  std::string PortPromptBody;
  std::string StabilizeTitle;
  std::string StabilizeBody;  // %s adapter, %s current, %s suggested, %s gateway
  std::string StabilizeOK;
  std::string StabilizeFail;
  std::string RevertOK;
  std::string RevertFail;
  std::string TooltipPackageFmt;   // %.0f temperature, %d port
  std::string TooltipUnavailable;  // %d port
  std::string StatusDownFmt;       // %d port: status line and tooltip while nothing listens on it
  std::string OpenDashboard;
  std::string OpenDashboardTip;
  std::string RunningNotice;       // the notification at start and when started again
};

// The catalog for normalizeUILang(Lang); English for anything unknown.
trayText trayStrings(const std::string& Lang);

// Every field with its name, in declaration order; the build fails when a
// field of trayText is missing here.
struct TrayTextField {
  std::string_view Name;
  std::string trayText::*Member;
};
std::span<const TrayTextField> trayTextFields();

// Fills %d, %s and %.0f in order with Values (already formatted); "%%" is a
// percent sign. Missing values leave the placeholder out.
std::string fillPlaceholders(std::string_view Fmt, std::initializer_list<std::string_view> Values);
// A temperature as printf's %.0f writes it.
std::string formatWholeDegrees(double Celsius);

std::string formatStatus(const trayText& T, std::int64_t Port);
std::string formatStatusDown(const trayText& T, std::int64_t Port);
std::string formatCPUPackage(const trayText& T, double Celsius);
std::string formatPairCodeSettings(const trayText& T, const std::string& CodeOrDash);
std::string formatStabilizeBody(const trayText& T, const std::string& Adapter, const std::string& Current,
                                const std::string& Suggested, const std::string& Gateway);
// The certificate fingerprint as two menu lines of 16 pairs each, so the
// menu stays narrow; "—" on both for an unknown one.
std::array<std::string, 2> fingerprintLines(const std::string& Fingerprint);
// PairPromptBody, then the fingerprint under its label and the reason to
// compare it; PairPromptBody alone for an unknown fingerprint.
std::string formatPairPromptBody(const trayText& T, const std::string& Fingerprint);
std::string formatTooltipPackage(const trayText& T, double Celsius, std::int64_t Port);
std::string formatTooltipUnavailable(const trayText& T, std::int64_t Port);

}  // namespace vantiro
