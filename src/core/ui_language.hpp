// The languages of the tray, written once: the configuration's ui_lang, the
// catalogs and the menu's language items all follow this list.
#pragma once

#include <array>
#include <string_view>

namespace vantiro {

struct UILanguage {
  std::string_view Code;  // as stored in ui_lang; compared exactly
  std::string_view Name;  // the language's own name, its menu item whatever the menu's language
};

// In the order of the catalogs and of the menu's language items. A new
// language is a row here and its catalog in tray/tray_text.cpp.
inline constexpr auto UILanguages = std::to_array<UILanguage>({
    {"en", "English"},
    {"tr", "Türkçe"},
    {"es", "Español"},
    {"fr", "Français"},
    {"it", "Italiano"},
    {"de", "Deutsch"},
    {"pt-BR", "Português (Brasil)"},
});

// Codes that stand for a supported one ("pt" for Portuguese (Brazil)).
struct UILanguageAlias {
  std::string_view Code;
  std::string_view Means;
};
inline constexpr auto UILanguageAliases = std::to_array<UILanguageAlias>({{"pt", "pt-BR"}});

}  // namespace vantiro
