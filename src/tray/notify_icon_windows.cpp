#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/shield.hpp"
#include "platform/win/scoped_handle.hpp"
#include "platform/win/wide.hpp"
#include "tray/notify_icon.hpp"

namespace vantiro {
namespace {

constexpr UINT IconId = 1;
constexpr UINT QuitMessage = WM_APP + 2;
constexpr UINT ChangedMessage = WM_APP + 3;
constexpr UINT CloseMenuMessage = WM_APP + 4;
constexpr UINT NoticeMessage = WM_APP + 5;
constexpr const wchar_t* ClassName = NotifyIconLayer::WindowClassName;

// Copies Text into a fixed NOTIFYICONDATAW field, cut to fit.
template <std::size_t N>
void copyField(wchar_t (&Field)[N], const std::string& Text) {
  std::wstring W = win::widen(Text);
  if (W.size() >= N) W.resize(N - 1);
  std::memcpy(Field, W.c_str(), (W.size() + 1) * sizeof(wchar_t));
}

// The image of an .ico file closest to Size pixels, as an icon handle.
win::ScopedIcon iconFromIco(std::span<const std::uint8_t> Ico, int Size) {
  if (Ico.size() < 6) return {};
  auto U16 = [&](std::size_t At) { return static_cast<unsigned>(Ico[At] | (Ico[At + 1] << 8)); };
  auto U32 = [&](std::size_t At) { return static_cast<std::uint32_t>(U16(At) | (U16(At + 2) << 16)); };
  const unsigned Count = U16(4);
  std::size_t Best = SIZE_MAX;
  int BestDiff = INT_MAX;
  for (unsigned I = 0; I < Count; ++I) {
    std::size_t E = 6 + 16 * I;
    if (E + 16 > Ico.size()) break;
    int W = Ico[E] == 0 ? 256 : Ico[E];
    int Diff = W >= Size ? W - Size : 1000 + Size - W;  // prefer scaling down
    if (Diff < BestDiff) {
      BestDiff = Diff;
      Best = E;
    }
  }
  if (Best == SIZE_MAX) return {};
  std::uint32_t Bytes = U32(Best + 8), Offset = U32(Best + 12);
  if (Offset > Ico.size() || Bytes > Ico.size() - Offset) return {};
  return win::ScopedIcon(::CreateIconFromResourceEx(const_cast<BYTE*>(Ico.data() + Offset), Bytes, TRUE, 0x00030000,
                                                    Size, Size, LR_DEFAULTCOLOR));
}

}  // namespace

struct NotifyIconLayer::Impl {
  NotifyIconLayer* Self = nullptr;
  std::atomic<HWND> Hwnd{nullptr};
  UINT TaskbarCreated = 0;
  UINT ExitRequest = 0;
  UINT ShowRequest = 0;
  std::mutex IconMu;
  win::ScopedIcon Icon;
  win::ScopedIcon BalloonIcon;  // the large size, for the balloon
  std::optional<TrayNotice> PendingNotice;  // under IconMu; shown once the icon is there
  std::atomic<int> Balloons{0};
  std::vector<win::ScopedIcon> Retired;
  std::atomic<bool> IconAdded{false};
  std::atomic<bool> QuitRequested{false};
  std::once_flag ExitOnce;
  std::function<void()> OnExit;
  std::wstring LastTip;

  NOTIFYICONDATAW data(UINT Flags) {
    NOTIFYICONDATAW D{};
    D.cbSize = sizeof D;
    D.hWnd = Hwnd.load();
    D.uID = IconId;
    D.uFlags = Flags;
    D.uCallbackMessage = CallbackMessage;
    {
      std::lock_guard<std::mutex> G(IconMu);
      D.hIcon = Icon.get();
    }
    std::wstring Tip = win::widen(Self->tooltip());
    if (Tip.size() >= std::size(D.szTip)) Tip.resize(std::size(D.szTip) - 1);
    std::memcpy(D.szTip, Tip.c_str(), (Tip.size() + 1) * sizeof(wchar_t));
    LastTip = Tip;
    return D;
  }

  void addIcon() {
    NOTIFYICONDATAW D = data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
    bool Added = ::Shell_NotifyIconW(NIM_ADD, &D) != FALSE;
    IconAdded = Added;
    if (!Added) logLine("tray: icon not added (waiting for the taskbar)");
    else showPendingNotice();
  }

  void showPendingNotice() {
    if (!IconAdded) return;
    NOTIFYICONDATAW D = data(NIF_INFO);
    {
      std::lock_guard<std::mutex> G(IconMu);
      if (!PendingNotice) return;
      copyField(D.szInfoTitle, PendingNotice->Title);
      copyField(D.szInfo, PendingNotice->Body);
      PendingNotice.reset();
      D.dwInfoFlags = BalloonIcon ? NIIF_USER | NIIF_LARGE_ICON : NIIF_INFO;
      D.hBalloonIcon = BalloonIcon.get();
    }
    if (::Shell_NotifyIconW(NIM_MODIFY, &D)) ++Balloons;
  }

  void removeIcon() {
    // The exchange makes a second call do nothing, as when QuitMessage has already removed the
    // icon before run does so again.
    if (!IconAdded.exchange(false)) return;
    NOTIFYICONDATAW D = data(0);
    ::Shell_NotifyIconW(NIM_DELETE, &D);
  }

  void applyChanges() {
    // Nothing is lost by returning here: addIcon reads the current icon and tooltip when it runs.
    if (!IconAdded) return;
    NOTIFYICONDATAW D = data(NIF_ICON | NIF_TIP);
    ::Shell_NotifyIconW(NIM_MODIFY, &D);
  }

  void runExit() {
    std::call_once(ExitOnce, [&] {
      if (OnExit) OnExit();
    });
  }

  win::ScopedMenu buildMenu(const std::vector<TrayItem>& Items, TrayItemId Parent) {
    win::ScopedMenu Menu(::CreatePopupMenu());
    if (!Menu) return Menu;
    for (const TrayItem& It : Items) {
      if (It.Parent != Parent) continue;
      if (It.Separator) {
        ::AppendMenuW(Menu.get(), MF_SEPARATOR, 0, nullptr);
        continue;
      }
      bool HasChildren = false;
      for (const TrayItem& C : Items) HasChildren = HasChildren || C.Parent == It.Id;
      UINT Flags = MF_STRING | (It.Disabled ? MF_GRAYED : 0) | (It.Checked ? MF_CHECKED : 0);
      std::wstring Title = win::widen(It.Title);
      if (!HasChildren) {
        ::AppendMenuW(Menu.get(), Flags, static_cast<UINT_PTR>(It.Id), Title.c_str());
        continue;
      }
      win::ScopedMenu Sub = buildMenu(Items, It.Id);
      if (Sub && ::AppendMenuW(Menu.get(), Flags | MF_POPUP, reinterpret_cast<UINT_PTR>(Sub.get()), Title.c_str()))
        Sub.release();  // the parent destroys it now
    }
    return Menu;
  }

  void showMenu() {
    win::ScopedMenu Menu = buildMenu(Self->items(), 0);
    if (!Menu) return;
    POINT Pt{};
    ::GetCursorPos(&Pt);
    HWND W = Hwnd.load();
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(W);
    ::TrackPopupMenu(Menu.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, Pt.x, Pt.y, 0, W, nullptr);
    ::PostMessageW(W, WM_NULL, 0, 0);
  }

  LRESULT handle(HWND W, UINT Msg, WPARAM Wp, LPARAM Lp) {
    if (TaskbarCreated != 0 && Msg == TaskbarCreated) {
      IconAdded = false;
      addIcon();
      return 0;
    }
    if (ExitRequest != 0 && Msg == ExitRequest) {
      Self->quit();
      return 0;
    }
    if (ShowRequest != 0 && Msg == ShowRequest) {
      Self->requestShow();
      return 0;
    }
    switch (Msg) {
      case CallbackMessage:
        // A click on the notification opens the menu it points to.
        if (LOWORD(Lp) == WM_LBUTTONUP || LOWORD(Lp) == WM_RBUTTONUP || LOWORD(Lp) == WM_CONTEXTMENU ||
            LOWORD(Lp) == NIN_BALLOONUSERCLICK)
          showMenu();
        return 0;
      case NoticeMessage:
        showPendingNotice();
        return 0;
      case WM_COMMAND:
        Self->click(static_cast<TrayItemId>(LOWORD(Wp)));
        return 0;
      case ChangedMessage:
        applyChanges();
        return 0;
      case CloseMenuMessage:
        ::EndMenu();
        return 0;
      case QuitMessage:
        removeIcon();
        ::PostQuitMessage(0);
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // Windows ends the process soon after this returns: stop the agent now.
        if (Wp) {
          removeIcon();
          Self->closeClicks();
          runExit();
          ::PostQuitMessage(0);
        }
        return 0;
      case WM_CLOSE:
        return 0;  // only Exit or a logoff ends the tray
    }
    return ::DefWindowProcW(W, Msg, Wp, Lp);
  }

  static LRESULT CALLBACK proc(HWND W, UINT Msg, WPARAM Wp, LPARAM Lp) {
    if (Msg == WM_NCCREATE) {
      auto* Cs = reinterpret_cast<CREATESTRUCTW*>(Lp);
      ::SetWindowLongPtrW(W, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(Cs->lpCreateParams));
    }
    auto* I = reinterpret_cast<Impl*>(::GetWindowLongPtrW(W, GWLP_USERDATA));
    LRESULT R = 0;
    // A message whose handling threw gets the default handling instead.
    if (I && shieldedCall("tray", [&] { R = I->handle(W, Msg, Wp, Lp); })) return R;
    return ::DefWindowProcW(W, Msg, Wp, Lp);
  }
};

NotifyIconLayer::NotifyIconLayer() : I_(std::make_unique<Impl>()) {
  I_->Self = this;
  I_->Icon = iconFromIco(trayIconBytes(), ::GetSystemMetrics(SM_CXSMICON));
  I_->BalloonIcon = iconFromIco(trayIconBytes(), ::GetSystemMetrics(SM_CXICON));
}

NotifyIconLayer::~NotifyIconLayer() = default;

void NotifyIconLayer::run(std::function<void()> OnReady, std::function<void()> OnExit) {
  I_->OnExit = std::move(OnExit);
  HINSTANCE Inst = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW Wc{};
  Wc.cbSize = sizeof Wc;
  Wc.lpfnWndProc = &Impl::proc;
  Wc.hInstance = Inst;
  Wc.lpszClassName = ClassName;
  ::RegisterClassExW(&Wc);  // already registered by an earlier run: fine
  I_->TaskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
  I_->ExitRequest = ::RegisterWindowMessageW(ExitMessageName);
  I_->ShowRequest = ::RegisterWindowMessageW(ShowMessageName);
  HWND W = ::CreateWindowExW(0, ClassName, L"Vantiro", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr, Inst, I_.get());
  if (!W) {
    logLine("tray: " + win::lastErrorMessage("CreateWindowEx"));
    closeClicks();
    I_->runExit();
    return;
  }
  I_->Hwnd = W;
  I_->addIcon();
  // A start-up that fails ends the tray as Exit does.
  std::thread Ready([this, &OnReady] {
    if (!shieldedCall("tray", OnReady)) quit();
  });
  if (I_->QuitRequested) ::PostMessageW(W, QuitMessage, 0, 0);
  MSG M;
  while (::GetMessageW(&M, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&M);
    ::DispatchMessageW(&M);
  }
  I_->removeIcon();
  Ready.join();
  closeClicks();
  I_->runExit();
  I_->Hwnd = nullptr;
  ::DestroyWindow(W);
}

void NotifyIconLayer::quit() {
  // Only the first call posts. The flag is not reset, so running the same layer again would end at
  // once.
  if (I_->QuitRequested.exchange(true)) return;
  if (HWND W = I_->Hwnd.load()) ::PostMessageW(W, QuitMessage, 0, 0);
}

void NotifyIconLayer::setIcon(std::span<const std::uint8_t> Ico) {
  win::ScopedIcon New = iconFromIco(Ico, ::GetSystemMetrics(SM_CXSMICON));
  if (!New) return;
  {
    std::lock_guard<std::mutex> G(I_->IconMu);
    // The window thread may be handing the old one to the shell right now.
    if (I_->Icon) I_->Retired.push_back(std::move(I_->Icon));
    I_->Icon = std::move(New);
  }
  changed();
}

void NotifyIconLayer::changed() {
  // Before run has created the window there is nothing to tell; addIcon picks up the state later.
  if (HWND W = I_->Hwnd.load()) ::PostMessageW(W, ChangedMessage, 0, 0);
}

void NotifyIconLayer::notify(const TrayNotice& Notice) {
  ModelTrayLayer::notify(Notice);
  {
    std::lock_guard<std::mutex> G(I_->IconMu);
    I_->PendingNotice = Notice;
  }
  if (HWND W = I_->Hwnd.load()) ::PostMessageW(W, NoticeMessage, 0, 0);
}

bool NotifyIconLayer::iconAdded() const { return I_->IconAdded; }

int NotifyIconLayer::balloonsShown() const { return I_->Balloons; }

std::uintptr_t NotifyIconLayer::window() const { return reinterpret_cast<std::uintptr_t>(I_->Hwnd.load()); }

void NotifyIconLayer::closeMenu() {
  if (HWND W = I_->Hwnd.load()) ::PostMessageW(W, CloseMenuMessage, 0, 0);
}

std::shared_ptr<TrayLayer> newPlatformTrayLayer() { return std::make_shared<NotifyIconLayer>(); }

bool askRunningTrayToShow(std::chrono::milliseconds Wait) {
  // The running agent takes its lock before its window exists: a start
  // right after it may have to wait a moment.
  const UINT Show = ::RegisterWindowMessageW(NotifyIconLayer::ShowMessageName);
  const ULONGLONG End = ::GetTickCount64() + static_cast<ULONGLONG>(Wait.count());
  for (;;) {
    if (HWND W = ::FindWindowW(NotifyIconLayer::WindowClassName, nullptr))
      return Show != 0 && ::PostMessageW(W, Show, 0, 0) != FALSE;
    if (::GetTickCount64() >= End) return false;
    ::Sleep(100);
  }
}

}  // namespace vantiro
