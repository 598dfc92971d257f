// The fixture's OS part on Windows.
#include <windows.h>

#include "fakes/fake_tools.hpp"

namespace vantiro::fakes {

std::string fakeToolBinary() {
  // The build runs on Linux under Wine, where the build tree lies on drive Z:.
  std::string P = VT_FAKE_TOOL_PATH;
  if (!P.empty() && P[0] == '/') {
    for (char& C : P)
      if (C == '/') C = '\\';
    P = "Z:" + P;
  }
  return P;
}

char pathListSeparator() { return ';'; }
std::string executableSuffix() { return ".exe"; }

bool processAlive(std::uint32_t Pid) {
  HANDLE H = ::OpenProcess(SYNCHRONIZE, FALSE, Pid);
  if (!H) return false;
  bool Alive = ::WaitForSingleObject(H, 0) == WAIT_TIMEOUT;
  ::CloseHandle(H);
  return Alive;
}

}  // namespace vantiro::fakes
