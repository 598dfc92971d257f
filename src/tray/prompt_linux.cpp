// The dialogs through zenity, which answers on standard output and with its
// exit status (0 OK/Yes, 1 Cancel/No, 5 timeout, -1 error).
#include "tray/prompt.hpp"

#include "base/strings.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace vantiro {
namespace {

bool zenityAvailable() {
  // An unset PATH is searched like an empty one.
  std::optional<std::string> Path = platform::getEnv("PATH");
  for (const std::string& Candidate : posixPathCandidates("zenity", Path.value_or("")))
    if (platform::pathExists(Candidate)) return true;
  return false;
}

Captured runZenity(std::vector<std::string> Args) {
  // Looking first gives the caller a message that names the needed program instead of a general
  // start error.
  if (!zenityAvailable()) return {"", fail("dialogs need zenity")};
  return captureStdout(childCmd("zenity", std::move(Args)));
}

}  // namespace

Result<std::string> runInputDialog(const std::string& Title, const std::string& Body, const std::string& Default) {
  Captured C = runZenity({"--entry", "--title=" + Title, "--text=" + Body, "--entry-text=" + Default});
  // Exit status 1 is the user's cancel, not a failure. It becomes the empty answer that the entry
  // rules read as cancelled; other errors are passed on.
  if (!C.Outcome && C.Outcome.error().Message == "exit status 1")
    return std::string();  // Cancel or the close box
  if (!C.Outcome) return fail(C.Outcome.error());
  return std::string(trimSpace(C.Output));
}

Result<std::string> runYesNoDialog(const std::string& Title, const std::string& Body) {
  // Without --no-markup zenity would parse the text as Pango markup, where a plain & or < is
  // special.
  Captured C = runZenity({"--question", "--no-markup", "--title=" + Title, "--text=" + Body});
  // The answer is in the exit status alone, so it is translated into the words the scripts print.
  if (!C.Outcome && C.Outcome.error().Message == "exit status 1") return std::string("NO");
  if (!C.Outcome) return fail(C.Outcome.error());
  return std::string("YES");
}

Status runInfoDialog(const std::string& Title, const std::string& Body) {
  Captured C = runZenity({"--info", "--no-markup", "--title=" + Title, "--text=" + Body});
  if (!C.Outcome) return fail(C.Outcome.error());
  return ok();
}

}  // namespace vantiro
