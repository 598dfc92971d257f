// The fixture's OS part on Linux.
#include <errno.h>
#include <signal.h>

#include <fstream>

#include "fakes/fake_tools.hpp"

namespace vantiro::fakes {

std::string fakeToolBinary() { return VT_FAKE_TOOL_PATH; }
char pathListSeparator() { return ':'; }
std::string executableSuffix() { return ""; }

bool processAlive(std::uint32_t Pid) {
  if (::kill(static_cast<pid_t>(Pid), 0) != 0 && errno == ESRCH) return false;
  // A zombie still answers kill(); its state letter says it has ended.
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  size_t Paren = Text.rfind(')');
  if (Paren == std::string::npos || Paren + 2 >= Text.size()) return false;
  return Text[Paren + 2] != 'Z' && Text[Paren + 2] != 'X';
}

}  // namespace vantiro::fakes
