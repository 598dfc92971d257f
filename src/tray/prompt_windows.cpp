// The dialogs as PowerShell scripts.
#include "tray/prompt.hpp"

namespace vantiro {

// Title and Body swap places here: runPSEnv takes the body first.
Result<std::string> runInputDialog(const std::string& Title, const std::string& Body, const std::string& Default) {
  return runPSEnv(InputFormScript, Body, Title, Default);
}

Result<std::string> runYesNoDialog(const std::string& Title, const std::string& Body) {
  // This script reads no default, so an empty one is passed.
  return runPSEnv(YesNoScript, Body, Title, "");
}

Status runInfoDialog(const std::string& Title, const std::string& Body) {
  // Only success or failure matters; the box has no answer to return.
  Result<std::string> R = runPSEnv(InfoBoxScript, Body, Title, "");
  if (!R) return fail(R.error());
  return ok();
}

}  // namespace vantiro
