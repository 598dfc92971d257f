#include "tray/tray_text.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/config.hpp"

namespace vantiro {
namespace {

// Lists the format placeholders of S from left to right, so that two texts can be compared by what
// they expect to be filled in. For "Vantiro · Package %.0f°C · :%d" the result is {"%.0f", "%d"}.
// Text without a percent sign, including an empty string, gives an empty vector.
std::vector<std::string> placeholders(const std::string& S) {
  std::vector<std::string> Out;
  for (std::size_t I = 0; I < S.size(); ++I) {
    // Bytewise scanning is enough here even though the texts hold UTF-8: the bytes of a multi-byte
    // character all have the high bit set, so none of them can equal '%'.
    if (S[I] != '%') continue;
    // The four-character form has to be tried before the two-character cut, which would turn
    // "%.0f" into "%.". Both compare and substr stop at the end of the string, so a percent sign
    // near the end does not read past it.
    if (S.compare(I, 4, "%.0f") == 0) Out.push_back("%.0f");
    else Out.push_back(S.substr(I, 2));
  }
  return Out;
}

TEST(TrayText, EveryFieldFilledWithTheSamePlaceholdersInEveryLanguage) {
  const trayText En = trayStrings("en");
  for (const UILanguage& L : UILanguages) {
    const std::string_view Code = L.Code;
    const trayText T = trayStrings(std::string(Code));
    for (const TrayTextField& F : trayTextFields()) {
      SCOPED_TRACE(std::string(Code) + " " + std::string(F.Name));
      EXPECT_FALSE((T.*F.Member).empty());
      EXPECT_EQ(placeholders(T.*F.Member), placeholders(En.*F.Member));
    }
    SCOPED_TRACE(std::string(Code));
    EXPECT_EQ(T.PairPromptTitle, "Vantiro");
    EXPECT_EQ(T.PortPromptTitle, T.SetPort);
    // A transient title is the item's label, " — " and the outcome.
    for (const std::string* Transient : {&T.SetPairCodeSaved, &T.SetPairCodeFailed, &T.SetPairCodeInvalid,
                                         &T.CopyPairCodeCopied, &T.CopyPairCodeFailed, &T.SetPortFailed}) {
      EXPECT_NE(Transient->find(" — "), std::string::npos) << *Transient;
    }
    EXPECT_EQ(T.SetPortSaved.rfind(T.SetPort + " — ", 0), 0u);
    // The line while nothing listens is the usual status line and why.
    EXPECT_EQ(T.StatusDownFmt.rfind(T.StatusFmt + " ", 0), 0u) << T.StatusDownFmt;
    EXPECT_NE(T.RunningNotice.find("Vantiro"), std::string::npos) << T.RunningNotice;
  }
  EXPECT_EQ(placeholders(En.StabilizeBody), (std::vector<std::string>{"%s", "%s", "%s", "%s"}));
  EXPECT_EQ(placeholders(En.TooltipPackageFmt), (std::vector<std::string>{"%.0f", "%d"}));
}

// A hand-picked sample of exact texts over several languages. The comparison is byte for byte, so
// typography counts: the ellipsis is the single character "…", Turkish uses the curly apostrophe,
// and French has a space before the colon.
TEST(TrayText, QuotedRowsAreExact) {
  // One expectation: the catalog to load, the field to read and the text it must hold. Field is a
  // pointer to member, so a row can name any std::string of trayText and the loop needs no branch
  // per field.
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
    // The left side is a std::string, so the characters are compared. With a const char* on both
    // sides EXPECT_EQ would compare addresses.
    EXPECT_EQ(trayStrings(R.Code).*R.Field, R.Text);
  }
}

// The English catalog, every field, as the reference texts read.
TEST(TrayText, EnglishIsTheReferenceTextInEveryField) {
  struct Cell {
    std::string trayText::*Field;
    const char* Text;
  } Cells[] = {
      {&trayText::StatusFmt, "Vantiro · port %d"},
      {&trayText::CPUWaiting, "CPU Package: …"},
      {&trayText::CPUPackageFmt, "CPU Package: %.0f°C"},
      {&trayText::CPUUnavailable, "CPU Package: unavailable"},
      {&trayText::CPUNeedAdmin, "CPU Package: unavailable — tap Restart Qano sensors (admin)"},
      {&trayText::PairCodeSettings, "Pair code settings (current: %s)"},
      {&trayText::SetPairCode, "Set pair code (6 digits)"},
      {&trayText::SetPairCodeTip, "Choose the 6-digit code used by the phone app"},
      {&trayText::SetPairCodeSaved, "Set pair code — saved"},
      {&trayText::SetPairCodeFailed, "Set pair code — failed"},
      {&trayText::SetPairCodeInvalid, "Set pair code — invalid"},
      {&trayText::CopyPairCode, "Copy pair code"},
      {&trayText::CopyPairCodeCopied, "Copy pair code — copied!"},
      {&trayText::CopyPairCodeFailed, "Copy pair code — failed"},
      {&trayText::SetPort, "Qano Port Settings"},
      {&trayText::SetPortTip, "Change the HTTPS listen port (phone app must match)"},
      {&trayText::SetPortSaved, "Qano Port Settings — saved"},
      {&trayText::SetPortFailed, "Qano Port Settings — failed"},
      {&trayText::SetPortRestartHint, "Port updated. Use the same port in the phone app."},
      {&trayText::SettingsMenu, "Settings"},
      {&trayText::Language, "Language"},
      {&trayText::Autostart, "Start with Windows"},
      {&trayText::AutostartTip, "On by default — launches at logon; click to turn off"},
      {&trayText::OpenConfig, "Open config folder"},
      {&trayText::OpenConfigTip, "Open Vantiro folder"},
      {&trayText::RestartSensors, "Restart Qano sensors (admin)"},
      {&trayText::RestartSensorsTip, "CPU Package may need elevation once"},
      {&trayText::PcIpSettings, "PC IP settings"},
      {&trayText::StabilizeIP, "Stabilize LAN IP…"},
      {&trayText::StabilizeIPTip, "Set a fixed LAN address so the phone keeps finding this PC"},
      {&trayText::RevertDHCP, "Revert LAN to DHCP"},
      {&trayText::RevertDHCPTip, "Undo stabilize — use automatic IP again"},
      {&trayText::Exit, "Exit (stop all running Qano processes)"},
      {&trayText::ExitTip, "Stop Vantiro and all related Qano processes"},
      {&trayText::PairPromptTitle, "Vantiro"},
      {&trayText::PairPromptBody, "Enter a 6-digit pair code. Use the same digits in the phone app Settings."},
      {&trayText::CertFingerprint, "Certificate fingerprint (SHA-256):"},
      {&trayText::CertFingerprintTip, "Compare it with the fingerprint your browser shows before pairing"},
      {&trayText::PortPromptTitle, "Qano Port Settings"},
      {&trayText::PortPromptBody, "Enter listen port (1024–65535). Use the same port in the phone app."},
      {&trayText::StabilizeTitle, "Stabilize LAN IP"},
      {&trayText::StabilizeBody, "Set a fixed address on %s?\n\nCurrent: %s\nSuggested: %s\nGateway: %s\n\nApprove UAC if asked. If the modem DHCP pool overlaps, use Revert LAN to DHCP."},
      {&trayText::StabilizeOK, "LAN IP stabilized"},
      {&trayText::StabilizeFail, "Stabilize failed"},
      {&trayText::RevertOK, "LAN IP back to DHCP"},
      {&trayText::RevertFail, "Revert DHCP failed"},
      {&trayText::TooltipPackageFmt, "Vantiro · Package %.0f°C · :%d"},
      {&trayText::TooltipUnavailable, "Vantiro · Package unavailable · :%d"},
      {&trayText::StatusDownFmt, "Vantiro · port %d unavailable — the phone cannot connect"},
      {&trayText::OpenDashboard, "Open dashboard"},
      {&trayText::OpenDashboardTip, "Open the dashboard in your web browser"},
      {&trayText::RunningNotice, "Vantiro is running: the pair code is in this menu"},
  };
  ASSERT_EQ(std::size(Cells), trayTextFields().size());
  const trayText En = trayStrings("en");
  for (const Cell& C : Cells) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(En.*C.Field, C.Text);
  }
}

// Every language's cell of each row given in all seven languages.
TEST(TrayText, TellingRowsAreExactInEveryLanguage) {
  // Rows are grouped by field, and each field needs one row per language even where the text
  // equals the English one, as with the Turkish StatusFmt.
  struct Row {
    const char* Code;
    std::string trayText::*Field;
    const char* Text;
  } Rows[] = {
      {"en", &trayText::StatusFmt, "Vantiro · port %d"},
      {"tr", &trayText::StatusFmt, "Vantiro · port %d"},
      {"es", &trayText::StatusFmt, "Vantiro · puerto %d"},
      {"fr", &trayText::StatusFmt, "Vantiro · port %d"},
      {"it", &trayText::StatusFmt, "Vantiro · porta %d"},
      {"de", &trayText::StatusFmt, "Vantiro · Port %d"},
      {"pt-BR", &trayText::StatusFmt, "Vantiro · porta %d"},
      {"en", &trayText::CPUWaiting, "CPU Package: …"},
      {"es", &trayText::CPUWaiting, "CPU Package: …"},
      {"it", &trayText::CPUWaiting, "CPU Package: …"},
      {"de", &trayText::CPUWaiting, "CPU Package: …"},
      {"pt-BR", &trayText::CPUWaiting, "CPU Package: …"},
      {"tr", &trayText::CPUWaiting, "CPU Paket: …"},
      {"fr", &trayText::CPUWaiting, "CPU Package : …"},
      {"en", &trayText::CPUPackageFmt, "CPU Package: %.0f°C"},
      {"es", &trayText::CPUPackageFmt, "CPU Package: %.0f°C"},
      {"it", &trayText::CPUPackageFmt, "CPU Package: %.0f°C"},
      {"de", &trayText::CPUPackageFmt, "CPU Package: %.0f°C"},
      {"pt-BR", &trayText::CPUPackageFmt, "CPU Package: %.0f°C"},
      {"tr", &trayText::CPUPackageFmt, "CPU Paket: %.0f°C"},
      {"fr", &trayText::CPUPackageFmt, "CPU Package : %.0f°C"},
      {"en", &trayText::CPUUnavailable, "CPU Package: unavailable"},
      {"tr", &trayText::CPUUnavailable, "CPU Paket: yok"},
      {"es", &trayText::CPUUnavailable, "CPU Package: no disponible"},
      {"fr", &trayText::CPUUnavailable, "CPU Package : indisponible"},
      {"it", &trayText::CPUUnavailable, "CPU Package: non disponibile"},
      {"de", &trayText::CPUUnavailable, "CPU Package: nicht verfügbar"},
      {"pt-BR", &trayText::CPUUnavailable, "CPU Package: indisponível"},
      {"en", &trayText::CPUNeedAdmin, "CPU Package: unavailable — tap Restart Qano sensors (admin)"},
      {"tr", &trayText::CPUNeedAdmin, "CPU Paket: yok — Qano sensörleri yeniden başlat (yönetici)"},
      {"es", &trayText::CPUNeedAdmin, "CPU Package: no disponible — reinicie sensores Qano (admin)"},
      {"fr", &trayText::CPUNeedAdmin, "CPU Package : indisponible — redémarrer capteurs Qano (admin)"},
      {"it", &trayText::CPUNeedAdmin, "CPU Package: non disponibile — riavvia sensori Qano (admin)"},
      {"de", &trayText::CPUNeedAdmin, "CPU Package: nicht verfügbar — Qano-Sensoren neu starten (Admin)"},
      {"pt-BR", &trayText::CPUNeedAdmin, "CPU Package: indisponível — reinicie sensores Qano (admin)"},
      {"en", &trayText::PairCodeSettings, "Pair code settings (current: %s)"},
      {"tr", &trayText::PairCodeSettings, "Eşleşme kodu ayarları (mevcut kod %s)"},
      {"es", &trayText::PairCodeSettings, "Ajustes del código (actual: %s)"},
      {"fr", &trayText::PairCodeSettings, "Paramètres du code (actuel : %s)"},
      {"it", &trayText::PairCodeSettings, "Impostazioni codice (attuale: %s)"},
      {"de", &trayText::PairCodeSettings, "Pair-Code-Einstellungen (aktuell: %s)"},
      {"pt-BR", &trayText::PairCodeSettings, "Configurações do código (atual: %s)"},
      {"en", &trayText::SettingsMenu, "Settings"},
      {"tr", &trayText::SettingsMenu, "Ayarlar"},
      {"es", &trayText::SettingsMenu, "Ajustes"},
      {"fr", &trayText::SettingsMenu, "Paramètres"},
      {"it", &trayText::SettingsMenu, "Impostazioni"},
      {"de", &trayText::SettingsMenu, "Einstellungen"},
      {"pt-BR", &trayText::SettingsMenu, "Configurações"},
      {"en", &trayText::Language, "Language"},
      {"tr", &trayText::Language, "Dil"},
      {"es", &trayText::Language, "Idioma"},
      {"pt-BR", &trayText::Language, "Idioma"},
      {"fr", &trayText::Language, "Langue"},
      {"it", &trayText::Language, "Lingua"},
      {"de", &trayText::Language, "Sprache"},
      {"en", &trayText::Exit, "Exit (stop all running Qano processes)"},
      {"tr", &trayText::Exit, "Çıkış (Tüm çalışan Qano işlemlerini durdur)"},
      {"es", &trayText::Exit, "Salir (detener todos los procesos Qano en ejecución)"},
      {"fr", &trayText::Exit, "Quitter (arrêter tous les processus Qano en cours)"},
      {"it", &trayText::Exit, "Esci (interrompi tutti i processi Qano in esecuzione)"},
      {"de", &trayText::Exit, "Beenden (alle laufenden Qano-Prozesse stoppen)"},
      {"pt-BR", &trayText::Exit, "Sair (parar todos os processos Qano em execução)"},
      {"en", &trayText::ExitTip, "Stop Vantiro and all related Qano processes"},
      {"tr", &trayText::ExitTip, "Vantiro ve tüm çalışan Qano işlemlerini durdur"},
      {"es", &trayText::ExitTip, "Detener Vantiro y todos los procesos Qano"},
      {"fr", &trayText::ExitTip, "Arrêter Vantiro et tous les processus Qano"},
      {"it", &trayText::ExitTip, "Ferma Vantiro e tutti i processi Qano"},
      {"de", &trayText::ExitTip, "Vantiro und alle laufenden Qano-Prozesse stoppen"},
      {"pt-BR", &trayText::ExitTip, "Parar Vantiro e todos os processos Qano"},
      {"en", &trayText::StabilizeBody, "Set a fixed address on %s?\n\nCurrent: %s\nSuggested: %s\nGateway: %s\n\nApprove UAC if asked. If the modem DHCP pool overlaps, use Revert LAN to DHCP."},
      {"tr", &trayText::StabilizeBody, "%s üzerinde sabit adres ayarlansın mı?\n\nŞu an: %s\nÖneri: %s\nAğ geçidi: %s\n\nUAC sorulursa onaylayın. Modem DHCP çakışırsa LAN’ı DHCP’ye döndür’ü kullanın."},
      {"es", &trayText::StabilizeBody, "¿Fijar dirección en %s?\n\nActual: %s\nSugerida: %s\nPuerta de enlace: %s\n\nApruebe UAC si se pide. Si el DHCP del módem solapa, use Volver LAN a DHCP."},
      {"fr", &trayText::StabilizeBody, "Fixer une adresse sur %s ?\n\nActuel : %s\nSuggéré : %s\nPasserelle : %s\n\nApprouvez UAC si demandé."},
      {"it", &trayText::StabilizeBody, "Impostare un indirizzo fisso su %s?\n\nAttuale: %s\nSuggerito: %s\nGateway: %s\n\nApprova UAC se richiesto."},
      {"de", &trayText::StabilizeBody, "Feste Adresse auf %s setzen?\n\nAktuell: %s\nVorschlag: %s\nGateway: %s\n\nUAC ggf. bestätigen."},
      {"pt-BR", &trayText::StabilizeBody, "Definir endereço fixo em %s?\n\nAtual: %s\nSugerido: %s\nGateway: %s\n\nAprove o UAC se pedido."},
      {"en", &trayText::TooltipPackageFmt, "Vantiro · Package %.0f°C · :%d"},
      {"es", &trayText::TooltipPackageFmt, "Vantiro · Package %.0f°C · :%d"},
      {"fr", &trayText::TooltipPackageFmt, "Vantiro · Package %.0f°C · :%d"},
      {"it", &trayText::TooltipPackageFmt, "Vantiro · Package %.0f°C · :%d"},
      {"de", &trayText::TooltipPackageFmt, "Vantiro · Package %.0f°C · :%d"},
      {"pt-BR", &trayText::TooltipPackageFmt, "Vantiro · Package %.0f°C · :%d"},
      {"tr", &trayText::TooltipPackageFmt, "Vantiro · Paket %.0f°C · :%d"},
      {"en", &trayText::TooltipUnavailable, "Vantiro · Package unavailable · :%d"},
      {"tr", &trayText::TooltipUnavailable, "Vantiro · Paket yok · :%d"},
      {"es", &trayText::TooltipUnavailable, "Vantiro · Package no disponible · :%d"},
      {"fr", &trayText::TooltipUnavailable, "Vantiro · Package indisponible · :%d"},
      {"it", &trayText::TooltipUnavailable, "Vantiro · Package non disponibile · :%d"},
      {"de", &trayText::TooltipUnavailable, "Vantiro · Package nicht verfügbar · :%d"},
      {"pt-BR", &trayText::TooltipUnavailable, "Vantiro · Package indisponível · :%d"},
  };
  // Thirteen fields times seven languages makes 91 rows. Adding a language to UILanguages raises
  // the expected count by thirteen, so its texts must be added above before this test runs on.
  // Pinning another field in every language means raising the 13 as well.
  ASSERT_EQ(std::size(Rows), 13u * UILanguages.size());
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Code) + " " + R.Text);
    EXPECT_EQ(trayStrings(R.Code).*R.Field, R.Text);
  }
}

// The texts left to each translation are that language's own: no cell holds
// the text another language has in the same field. Only the dialog title is
// shared, and the rows checked above.
TEST(TrayText, NoLanguageBorrowsAnotherLanguagesText) {
  const std::set<std::string_view> Shared = {
      "PairPromptTitle", "StatusFmt", "CPUWaiting", "CPUPackageFmt", "CPUUnavailable", "CPUNeedAdmin",
      "PairCodeSettings", "SettingsMenu", "Language", "Exit", "ExitTip", "StabilizeBody", "TooltipPackageFmt",
      "TooltipUnavailable"};
  // Where Spanish and Portuguese say it alike ("Copiar código").
  const std::set<std::string_view> SpanishAsPortuguese = {"CopyPairCode", "RestartSensors"};
  for (const TrayTextField& F : trayTextFields()) {
    if (Shared.count(F.Name)) continue;
    for (std::size_t A = 0; A < UILanguages.size(); ++A)
      for (std::size_t B = A + 1; B < UILanguages.size(); ++B) {
        const std::string_view CodeA = UILanguages[A].Code, CodeB = UILanguages[B].Code;
        if (CodeA == "es" && CodeB == "pt-BR" && SpanishAsPortuguese.count(F.Name)) continue;
        std::string Ta = trayStrings(std::string(CodeA)).*F.Member;
        std::string Tb = trayStrings(std::string(CodeB)).*F.Member;
        EXPECT_NE(Ta, Tb) << F.Name << ": " << CodeA << " and " << CodeB;
      }
  }
}

// A transient title begins with its item's label (the pair-code item's
// without its "(6 digits)" hint), then " — ".
TEST(TrayText, TransientTitlesBeginWithTheirItemsLabel) {
  for (const UILanguage& L : UILanguages) {
    const std::string_view Code = L.Code;
    SCOPED_TRACE(std::string(Code));
    const trayText T = trayStrings(std::string(Code));
    std::string PairLabel = T.SetPairCode.substr(0, T.SetPairCode.rfind(" ("));
    for (const std::string* S : {&T.SetPairCodeSaved, &T.SetPairCodeFailed, &T.SetPairCodeInvalid})
      EXPECT_EQ(S->rfind(PairLabel + " — ", 0), 0u) << *S;
    for (const std::string* S : {&T.CopyPairCodeCopied, &T.CopyPairCodeFailed})
      EXPECT_EQ(S->rfind(T.CopyPairCode + " — ", 0), 0u) << *S;
    for (const std::string* S : {&T.SetPortSaved, &T.SetPortFailed})
      EXPECT_EQ(S->rfind(T.SetPort + " — ", 0), 0u) << *S;
  }
}

// Each language's menu item is its own name, the same in every menu.
TEST(TrayText, EachLanguageIsNamedInItsOwnWords) {
  struct Row {
    const char* Code;
    const char* Name;
  } Rows[] = {
      {"en", "English"},  {"tr", "Türkçe"},  {"es", "Español"},           {"fr", "Français"},
      {"it", "Italiano"}, {"de", "Deutsch"}, {"pt-BR", "Português (Brasil)"},
  };
  ASSERT_EQ(std::size(Rows), UILanguages.size());
  for (std::size_t I = 0; I < UILanguages.size(); ++I) {
    EXPECT_EQ(UILanguages[I].Code, Rows[I].Code);
    EXPECT_EQ(UILanguages[I].Name, Rows[I].Name);
  }
}

// A set drops duplicates, so its size equals the number of languages only if every SettingsMenu
// text differs. A language whose lookup fell back to English would add "Settings" a second time
// and leave the set one short.
TEST(TrayText, EachLanguageHasItsOwnCatalog) {
  std::set<std::string> Titles;
  for (const UILanguage& L : UILanguages) Titles.insert(trayStrings(std::string(L.Code)).SettingsMenu);
  EXPECT_EQ(Titles.size(), UILanguages.size());
}

// The lookup is exact: case, region suffix and surrounding spaces all matter. The short form "pt"
// is the one alias shown, and it leads to the Brazilian catalog. Anything else that is not a
// listed code ends up as English, so "De" gives "Settings" and not "Einstellungen", and an empty
// code is accepted without an error.
TEST(TrayText, LookupNormalisesTheCode) {
  EXPECT_EQ(trayStrings("pt").SettingsMenu, "Configurações");
  for (const char* Code : {"PT-BR", "pt-br", "De", "en-GB", " en", ""}) {
    SCOPED_TRACE(Code);
    EXPECT_EQ(normalizeUILang(Code), "en");
    EXPECT_EQ(trayStrings(Code).SettingsMenu, "Settings");
  }
  // Every listed code must come back unchanged. Otherwise its own catalog could not be reached by
  // the code that names it.
  for (const UILanguage& L : UILanguages) EXPECT_EQ(normalizeUILang(std::string(L.Code)), L.Code);
}

TEST(TrayText, FormattedExamples) {
  EXPECT_EQ(formatCPUPackage(trayStrings("en"), 47.6), "CPU Package: 48°C");
  EXPECT_EQ(formatCPUPackage(trayStrings("tr"), 47.6), "CPU Paket: 48°C");
  EXPECT_EQ(formatTooltipPackage(trayStrings("en"), 51.2, 8787), "Vantiro · Package 51°C · :8787");
  EXPECT_EQ(formatTooltipUnavailable(trayStrings("en"), 8787), "Vantiro · Package unavailable · :8787");
  EXPECT_EQ(formatStatus(trayStrings("it"), 9000), "Vantiro · porta 9000");
  EXPECT_EQ(formatStatusDown(trayStrings("fr"), 9000),
            "Vantiro · port 9000 indisponible — le téléphone ne peut pas se connecter");
  EXPECT_EQ(formatPairCodeSettings(trayStrings("en"), "—"), "Pair code settings (current: —)");
  EXPECT_EQ(formatStabilizeBody(trayStrings("it"), "Ethernet", "192.168.1.7", "192.168.1.200", ""),
            "Impostare un indirizzo fisso su Ethernet?\n\nAttuale: 192.168.1.7\nSuggerito: 192.168.1.200\n"
            "Gateway: \n\nApprova UAC se richiesto.");
  const std::string Fp =
      "9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB:29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2";
  EXPECT_EQ(fingerprintLines(Fp), (std::array<std::string, 2>{"9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB",
                                                              "29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2"}));
  EXPECT_EQ(fingerprintLines(""), (std::array<std::string, 2>{"—", "—"}));
  EXPECT_EQ(formatPairPromptBody(trayStrings("en"), Fp),
            "Enter a 6-digit pair code. Use the same digits in the phone app Settings.\n\n"
            "Certificate fingerprint (SHA-256):\n9F:8E:E2:BF:83:42:A3:D4:C6:8E:96:7E:C6:BD:85:FB\n"
            "29:4D:2F:12:F6:D3:19:15:D9:2B:5F:F6:A4:38:CB:E2\n"
            "Compare it with the fingerprint your browser shows before pairing");
  EXPECT_EQ(formatPairPromptBody(trayStrings("fr"), ""), trayStrings("fr").PairPromptBody);
  // Inserted text is never read as a format.
  EXPECT_EQ(fillPlaceholders("a %s b %d", {"%d%s", "7"}), "a %d%s b 7");
  EXPECT_EQ(formatWholeDegrees(0.5), "0");  // printf rounds half to even
  EXPECT_EQ(formatWholeDegrees(1.5), "2");
}

}  // namespace
}  // namespace vantiro
