// The Windows tray layer: a hidden window owning one notification-area icon.
//
// Implemented in notify_icon_windows.cpp only. The icon is added again when
// the taskbar is recreated; a left or right click opens the popup menu,
// built from the item table each time; a menu choice arrives as WM_COMMAND
// with the item's id and goes to the click gate. A logoff (WM_ENDSESSION)
// ends the tray as Exit does, before Windows ends the process, and so does
// the registered message ExitMessageName, which the installer sends before it
// replaces or removes the program.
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

  NotifyIconLayer();
  ~NotifyIconLayer() override;

  void run(std::function<void()> OnReady, std::function<void()> OnExit) override;
  void quit() override;
  void setIcon(std::span<const std::uint8_t> Ico) override;

  // For tests: whether Shell_NotifyIconW accepted the icon, the window (an
  // HWND) once run has created it, and closing an open menu.
  bool iconAdded() const;
  std::uintptr_t window() const;
  void closeMenu();

 protected:
  void changed() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> I_;
};

}  // namespace vantiro
