// Drives the running agent's tray from another process, as a user would:
//
//   vt_tray_probe window MS      waits up to MS for the agent's tray window
//   vt_tray_probe systray        prints how many icons Wine's stand-alone
//                                notification area shows
//   vt_tray_probe exit MS        opens the menu as a right click on the icon
//                                does and picks its last item (Exit) with the
//                                keyboard; MS bounds the wait for the menu
//   vt_tray_probe endsession     a logoff: WM_QUERYENDSESSION, WM_ENDSESSION
//   vt_tray_probe balloon MS [OLD]
//                                waits up to MS for a notification balloon
//                                (other than the window OLD) and prints its
//                                window handle
//
// Exit status 0 on success, 1 with a line on stderr otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The agent's hidden tray window and the message its icon sends it.
constexpr const wchar_t* TrayClass = L"VantiroTrayWindow";
constexpr UINT IconCallback = WM_APP + 1;

int failed(const char* What) {
  std::fprintf(stderr, "tray probe: %s\n", What);
  return 1;
}

HWND trayWindow() { return ::FindWindowW(TrayClass, nullptr); }

template <class P>
bool waitFor(DWORD Ms, P Pred) {
  const ULONGLONG End = ::GetTickCount64() + Ms;
  while (!Pred()) {
    if (::GetTickCount64() >= End) return false;
    ::Sleep(50);
  }
  return true;
}

// A visible popup menu ("#32768") of the process that owns Tray.
bool menuOpen(HWND Tray) {
  DWORD Owner = 0;
  ::GetWindowThreadProcessId(Tray, &Owner);
  HWND M = nullptr;
  while ((M = ::FindWindowExW(nullptr, M, L"#32768", nullptr)) != nullptr) {
    DWORD Pid = 0;
    ::GetWindowThreadProcessId(M, &Pid);
    if (Pid == Owner && ::IsWindowVisible(M)) return true;
  }
  return false;
}

// A visible balloon tooltip (Wine's tray draws a notification as one),
// other than Old.
HWND balloon(HWND Old) {
  HWND W = nullptr;
  while ((W = ::FindWindowExW(nullptr, W, L"tooltips_class32", nullptr)) != nullptr)
    if (W != Old && ::IsWindowVisible(W) && (::GetWindowLongW(W, GWL_STYLE) & 0x40 /* TTS_BALLOON */)) return W;
  return nullptr;
}

int systrayIcons() {
  // With no tray on the X desktop, Wine's X11 driver shows every icon as a
  // child window of its one stand-alone tray window, hidden when empty.
  HWND T = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
  if (!T || !::IsWindowVisible(T)) return 0;
  int N = 0;
  HWND C = nullptr;
  while ((C = ::FindWindowExW(T, C, L"__winex11_tray_icon", nullptr)) != nullptr)
    N += ::IsWindowVisible(C) ? 1 : 0;
  return N;
}

}  // namespace

int main(int Argc, char** Argv) {
  if (Argc < 2) return failed("usage: vt_tray_probe window MS | systray | exit MS | endsession | balloon MS [OLD]");
  const std::string Cmd = Argv[1];
  const DWORD Ms = Argc > 2 ? static_cast<DWORD>(std::strtoul(Argv[2], nullptr, 10)) : 10000;
  if (Cmd == "window")
    return waitFor(Ms, [] { return trayWindow() != nullptr; }) ? 0 : failed("no tray window");
  if (Cmd == "systray") {
    std::printf("%d\n", systrayIcons());
    return 0;
  }
  if (Cmd == "balloon") {
    HWND Old = Argc > 3 ? reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(Argv[3], nullptr, 10)))
                        : nullptr;
    HWND Found = nullptr;
    if (!waitFor(Ms, [&] { return (Found = balloon(Old)) != nullptr; })) return failed("no notification balloon");
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(Found)));
    return 0;
  }
  HWND Tray = trayWindow();
  if (!Tray) return failed("no tray window");
  if (Cmd == "exit") {
    if (!::PostMessageW(Tray, IconCallback, 0, WM_RBUTTONUP)) return failed("PostMessage failed");
    if (!waitFor(Ms, [&] { return menuOpen(Tray); })) return failed("the menu did not open");
    // The open menu reads the keyboard from its thread's queue: Up from no
    // selection lands on the last item.
    ::PostMessageW(Tray, WM_KEYDOWN, VK_UP, 1);
    ::PostMessageW(Tray, WM_KEYUP, VK_UP, 0xC0000001);
    ::PostMessageW(Tray, WM_KEYDOWN, VK_RETURN, 1);
    ::PostMessageW(Tray, WM_KEYUP, VK_RETURN, 0xC0000001);
    return 0;
  }
  if (Cmd == "endsession") {
    DWORD_PTR Answer = 0;
    if (!::SendMessageTimeoutW(Tray, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, Ms, &Answer))
      return failed("WM_QUERYENDSESSION not answered");
    if (!Answer) return failed("the tray refused to end the session");
    // The tray stops the agent before it returns from this message.
    if (!::SendMessageTimeoutW(Tray, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, Ms, &Answer))
      return failed("WM_ENDSESSION not answered");
    return 0;
  }
  return failed("unknown command");
}
