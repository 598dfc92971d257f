// What Windows reads from the built programs before any of their code runs:
// the subsystem (whether it opens a console) and the resources.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace vantiro {
namespace {

struct Image {
  const char* Path;
  WORD Subsystem;
} Images[] = {
    {VT_AGENT_EXE, IMAGE_SUBSYSTEM_WINDOWS_GUI},  // what users start: no console
    {VT_AGENT_COM, IMAGE_SUBSYSTEM_WINDOWS_CUI},  // its console twin
};

// The optional header's Subsystem field, read from the file as the loader does.
WORD subsystemOf(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::vector<char> B((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (B.size() < 0x40) return 0;
  LONG At = 0;
  std::memcpy(&At, B.data() + 0x3C, sizeof At);
  if (At < 0 || static_cast<std::size_t>(At) + sizeof(IMAGE_NT_HEADERS64) > B.size()) return 0;
  IMAGE_NT_HEADERS64 H;
  std::memcpy(&H, B.data() + At, sizeof H);
  if (H.Signature != IMAGE_NT_SIGNATURE || H.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return 0;
  return H.OptionalHeader.Subsystem;
}

struct Resources {
  HMODULE M = nullptr;
  explicit Resources(const std::string& Path)
      : M(::LoadLibraryExA(Path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Resources() {
    if (M) ::FreeLibrary(M);
  }
  std::string bytes(LPCWSTR Type, WORD Id) const {
    HRSRC R = ::FindResourceW(M, MAKEINTRESOURCEW(Id), Type);
    if (!R) return {};
    HGLOBAL G = ::LoadResource(M, R);
    const char* P = G ? static_cast<const char*>(::LockResource(G)) : nullptr;
    return P ? std::string(P, ::SizeofResource(M, R)) : std::string();
  }
};

TEST(ProgramImage, SubsystemManifestAndIconOfBothPrograms) {
  for (const Image& I : Images) {
    SCOPED_TRACE(I.Path);
    EXPECT_EQ(subsystemOf(I.Path), I.Subsystem);
    Resources R(I.Path);
    ASSERT_NE(R.M, nullptr) << ::GetLastError();
    // The manifest Windows applies at start (resource 1 of RT_MANIFEST).
    const std::string Manifest = R.bytes(MAKEINTRESOURCEW(24), 1);
    for (const char* Part : {
             R"(requestedExecutionLevel level="asInvoker")",
             R"(<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2)",
             R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
             R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",  // Windows 10 and 11
         })
      EXPECT_NE(Manifest.find(Part), std::string::npos) << Part << "\n" << Manifest;
    // The program's icon: every size the notification area and Explorer use.
    const std::string Group = R.bytes(MAKEINTRESOURCEW(14), 1);  // RT_GROUP_ICON
    ASSERT_GE(Group.size(), 6u);
    std::set<int> Sizes;
    const unsigned Count = static_cast<unsigned char>(Group[4]) | (static_cast<unsigned char>(Group[5]) << 8);
    for (unsigned E = 0; E < Count && 6 + 14 * (E + 1) <= Group.size(); ++E) {
      const int W = static_cast<unsigned char>(Group[6 + 14 * E]);
      Sizes.insert(W == 0 ? 256 : W);
    }
    EXPECT_EQ(Sizes, (std::set<int>{16, 20, 24, 32, 48, 64, 256}));
  }
}

}  // namespace
}  // namespace vantiro
