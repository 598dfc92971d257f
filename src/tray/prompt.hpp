// Small windows for a windowless agent: the two input dialogs, the info box
// and the yes/no question, each a script run in its own PowerShell process
// (Windows) or a zenity process (Linux).
//
// Every function blocks only its calling thread, until the window is closed;
// none has a time-out. Any number of threads may show dialogs at once: each
// run writes and deletes a script file of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/child_process.hpp"
#include "tray/dialogs.hpp"
#include "tray/tray_text.hpp"

namespace vantiro {

// The dialog contract: texts reach the script through these variables, the
// answer comes back on its standard output.
inline constexpr const char* DialogBodyVar = "QANO_IB_BODY";
inline constexpr const char* DialogTitleVar = "QANO_IB_TITLE";
inline constexpr const char* DialogDefaultVar = "QANO_IB_DEFAULT";

// The three scripts.
extern const std::string_view InputFormScript;
extern const std::string_view InfoBoxScript;
extern const std::string_view YesNoScript;

// "qano_ui_<pid>_<n>.ps1" in the user's temporary folder; n counts the runs
// of this process, so overlapping dialogs never share a file.
std::string dialogScriptPath();

// powershell with Args, the three dialog variables added to the agent's
// environment, and its console hidden (SW_HIDE) rather than absent, so the
// windows the script opens are shown.
ChildCmd uiCmd(std::vector<std::string> Args, std::string Body, std::string Title, std::string Default);

// Writes the script (with a UTF-8 byte order mark, mode 0600), runs it with
// "-NoProfile -STA -WindowStyle Hidden -ExecutionPolicy Bypass -File <path>",
// deletes the file and returns the trimmed standard output.
Result<std::string> runPSEnv(std::string_view Script, const std::string& Body, const std::string& Title,
                             const std::string& Default);

// An input dialog's outcome: accepted (Value set), cancelled (neither set)
// or failed (Err set).
template <class T>
struct PromptResult {
  std::optional<T> Value;
  std::optional<Error> Err;
  bool accepted() const { return Value.has_value(); }
};

// The rules applied to an input dialog's answer (the trimmed output, or the
// run's error): empty is a cancel.
PromptResult<std::string> pairCodeEntry(const Result<std::string>& Output);  // "need exactly 6 digits"
PromptResult<std::int64_t> listenPortEntry(const Result<std::string>& Output);  // "invalid port"

// The platform's dialogs. Windows: the scripts through runPSEnv. Linux:
// zenity when it is on PATH, otherwise the error "dialogs need zenity".
Result<std::string> runInputDialog(const std::string& Title, const std::string& Body, const std::string& Default);
// The trimmed answer is "YES" or "NO".
Result<std::string> runYesNoDialog(const std::string& Title, const std::string& Body);
Status runInfoDialog(const std::string& Title, const std::string& Body);

// Its text names the certificate's fingerprint ("" when unknown).
PromptResult<std::string> promptPairCode(const std::string& Current, const std::string& Fingerprint,
                                         const trayText& T);
PromptResult<std::int64_t> promptListenPort(std::int64_t Current, const trayText& T);
// Returns when the box is closed; a failure counts as closed.
void showInfoBox(const std::string& Title, const std::string& Body);
// True only when the user chose Yes; a failed run counts as No.
bool confirmYesNo(const std::string& Title, const std::string& Body);

// The DialogHost of the running agent: showInfoBox and confirmYesNo above.
std::shared_ptr<DialogHost> scriptDialogHost();

}  // namespace vantiro
