// The fixture's OS part on Linux.
#include <errno.h>
#include <signal.h>

#include <string_view>

#include "fakes/fake_tools.hpp"
#include "platform/posix/proc_file.hpp"

namespace vantiro::fakes {

std::string fakeToolBinary() { return VT_FAKE_TOOL_PATH; }
char pathListSeparator() { return ':'; }
std::string executableSuffix() { return ""; }

bool processAlive(std::uint32_t Pid) {
  if (::kill(static_cast<pid_t>(Pid), 0) != 0 && errno == ESRCH) return false;
  // A zombie still answers kill(); its state letter says it has ended. A
  // process that ends while its stat is read fails the read (ESRCH), which
  // an ifstream threw as an exception: that is an end as well.
  char Buf[512];
  auto Text = posix::readProcHead(("/proc/" + std::to_string(Pid) + "/stat").c_str(), Buf);
  if (!Text) return false;
  std::size_t Paren = Text->rfind(')');
  if (Paren == std::string_view::npos || Paren + 2 >= Text->size()) return false;
  return (*Text)[Paren + 2] != 'Z' && (*Text)[Paren + 2] != 'X';
}

}  // namespace vantiro::fakes
