// The Windows tray layer: a hidden window owning one notification-area icon.
//
// Implemented in notify_icon_windows.cpp only. The icon is added again when
// the taskbar is recreated; a left or right click opens the popup menu,
// built from the item table each time; a menu choice arrives as WM_COMMAND
// with the item's id and goes to the click gate. A logoff (WM_ENDSESSION)
// ends the tray as Exit does, before Windows ends the process, and so does
// the registered message ExitMessageName, which the installer sends before it
// replaces or removes the program. ShowMessageName, which a second start of
// the agent sends, shows the tray's notification again (a balloon, clicked
// opens the menu).
#pragma once

#include <cstdint>
#include <memory>

#include "tray/tray_layer.hpp"

namespace vantiro {

class NotifyIconLayer : public ModelTrayLayer {
 public:
  // The message the icon sends its window (WM_APP + 1).
  static constexpr unsigned CallbackMessage = 0x8001;
  // RegisterWindowMessage name of the request to exit as the menu's Exit does.
  static constexpr const wchar_t* ExitMessageName = L"VantiroTrayExit";
  // RegisterWindowMessage name of a later start's request to show the tray.
  static constexpr const wchar_t* ShowMessageName = L"VantiroTrayShow";
  // The class of the tray's window, by which other programs find it.
  static constexpr const wchar_t* WindowClassName = L"VantiroTrayWindow";

  NotifyIconLayer();
  ~NotifyIconLayer() override;

  void run(std::function<void()> OnReady, std::function<void()> OnExit) override;
  void quit() override;
  void setIcon(std::span<const std::uint8_t> Ico) override;
  void notify(const TrayNotice& Notice) override;

  // For tests: whether Shell_NotifyIconW accepted the icon, how many
  // balloons it accepted, the window (an HWND) once run has created it, and
  // closing an open menu.
  bool iconAdded() const;
  int balloonsShown() const;
  std::uintptr_t window() const;
  void closeMenu();

 protected:
  void changed() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> I_;
};

}  // namespace vantiro
