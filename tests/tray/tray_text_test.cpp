#include "tray/tray_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.hpp"

namespace vantiro {
namespace {

std::vector<std::string> placeholders(const std::string& S) {
  std::vector<std::string> Out;
  for (std::size_t I = 0; I < S.size(); ++I) {
    if (S[I] != '%') continue;
    if (S.compare(I, 4, "%.0f") == 0) Out.push_back("%.0f");
    else Out.push_back(S.substr(I, 2));
  }
  return Out;
}

TEST(TrayText, EveryFieldFilledWithTheSamePlaceholdersInEveryLanguage) {
  const trayText En = trayStrings("en");
  for (std::string_view Code : TrayLanguages) {
    const trayText T = trayStrings(std::string(Code));
    for (const TrayTextField& F : trayTextFields()) {
      SCOPED_TRACE(std::string(Code) + " " + std::string(F.Name));
      EXPECT_FALSE((T.*F.Member).empty());
      EXPECT_EQ(placeholders(T.*F.Member), placeholders(En.*F.Member));
    }
    SCOPED_TRACE(std::string(Code));
    EXPECT_EQ(T.PairPromptTitle, "Vantiro");
    EXPECT_EQ(T.PortPromptTitle, T.SetPort);
    EXPECT_EQ(T.LangTurkish, "Türkçe");
    EXPECT_EQ(T.LangPortuguese, "Português (Brasil)");
    // A transient title is the item's label, " — " and the outcome.
    for (const std::string* Transient : {&T.SetPairCodeSaved, &T.SetPairCodeFailed, &T.SetPairCodeInvalid,
                                         &T.CopyPairCodeCopied, &T.CopyPairCodeFailed, &T.SetPortFailed}) {
      EXPECT_NE(Transient->find(" — "), std::string::npos) << *Transient;
    }
    EXPECT_EQ(T.SetPortSaved.rfind(T.SetPort + " — ", 0), 0u);
  }
  EXPECT_EQ(placeholders(En.StabilizeBody), (std::vector<std::string>{"%s", "%s", "%s", "%s"}));
  EXPECT_EQ(placeholders(En.TooltipPackageFmt), (std::vector<std::string>{"%.0f", "%d"}));
}

TEST(TrayText, QuotedRowsAreExact) {
  struct Row {
    const char* Code;
    std::string trayText::*Field;
    const char* Text;
  } Rows[] = {
      {"es", &trayText::StatusFmt, "Vantiro · puerto %d"},
      {"de", &trayText::StatusFmt, "Vantiro · Port %d"},
      {"tr", &trayText::CPUWaiting, "CPU Paket: …"},
      {"fr", &trayText::CPUPackageFmt, "CPU Package : %.0f°C"},
      {"de", &trayText::CPUUnavailable, "CPU Package: nicht verfügbar"},
      {"de", &trayText::CPUNeedAdmin, "CPU Package: nicht verfügbar — Qano-Sensoren neu starten (Admin)"},
      {"tr", &trayText::PairCodeSettings, "Eşleşme kodu ayarları (mevcut kod %s)"},
      {"pt-BR", &trayText::SettingsMenu, "Configurações"},
      {"pt-BR", &trayText::Language, "Idioma"},
      {"it", &trayText::Exit, "Esci (interrompi tutti i processi Qano in esecuzione)"},
      {"tr", &trayText::ExitTip, "Vantiro ve tüm çalışan Qano işlemlerini durdur"},
      {"tr", &trayText::StabilizeBody,
       "%s üzerinde sabit adres ayarlansın mı?\n\nŞu an: %s\nÖneri: %s\nAğ geçidi: %s\n\nUAC sorulursa onaylayın. "
       "Modem DHCP çakışırsa LAN’ı DHCP’ye döndür’ü kullanın."},
      {"de", &trayText::StabilizeBody,
       "Feste Adresse auf %s setzen?\n\nAktuell: %s\nVorschlag: %s\nGateway: %s\n\nUAC ggf. bestätigen."},
      {"tr", &trayText::TooltipPackageFmt, "Vantiro · Paket %.0f°C · :%d"},
      {"pt-BR", &trayText::TooltipUnavailable, "Vantiro · Package indisponível · :%d"},
      {"en", &trayText::CPUNeedAdmin, "CPU Package: unavailable — tap Restart Qano sensors (admin)"},
      {"en", &trayText::PortPromptBody, "Enter listen port (1024–65535). Use the same port in the phone app."},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Code) + " " + R.Text);
    EXPECT_EQ(trayStrings(R.Code).*R.Field, R.Text);
  }
}

TEST(TrayText, LookupNormalisesTheCode) {
  EXPECT_EQ(trayStrings("pt").SettingsMenu, "Configurações");
  for (const char* Code : {"PT-BR", "pt-br", "De", "en-GB", " en", ""}) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(normalizeUILang(Code), "en");
    EXPECT_EQ(trayStrings(Code).SettingsMenu, "Settings");
  }
  for (std::string_view Code : TrayLanguages) EXPECT_EQ(normalizeUILang(std::string(Code)), Code);
}

TEST(TrayText, FormattedExamples) {
  EXPECT_EQ(formatCPUPackage(trayStrings("en"), 47.6), "CPU Package: 48°C");
  EXPECT_EQ(formatCPUPackage(trayStrings("tr"), 47.6), "CPU Paket: 48°C");
  EXPECT_EQ(formatTooltipPackage(trayStrings("en"), 51.2, 8787), "Vantiro · Package 51°C · :8787");
  EXPECT_EQ(formatTooltipUnavailable(trayStrings("en"), 8787), "Vantiro · Package unavailable · :8787");
  EXPECT_EQ(formatStatus(trayStrings("it"), 9000), "Vantiro · porta 9000");
  EXPECT_EQ(formatPairCodeSettings(trayStrings("en"), "—"), "Pair code settings (current: —)");
  EXPECT_EQ(formatStabilizeBody(trayStrings("it"), "Ethernet", "192.168.1.7", "192.168.1.200", ""),
            "Impostare un indirizzo fisso su Ethernet?\n\nAttuale: 192.168.1.7\nSuggerito: 192.168.1.200\n"
            "Gateway: \n\nApprova UAC se richiesto.");
  // Inserted text is never read as a format.
  EXPECT_EQ(fillPlaceholders("a %s b %d", {"%d%s", "7"}), "a %d%s b 7");
  EXPECT_EQ(formatWholeDegrees(0.5), "0");  // printf rounds half to even
  EXPECT_EQ(formatWholeDegrees(1.5), "2");
}

}  // namespace
}  // namespace vantiro
