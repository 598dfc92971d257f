// The notification-area icon and its menu, behind an OS-free interface.
//
// Windows: a hidden window with Shell_NotifyIconW and a popup menu built from
// the item table each time it opens. Linux: a headless layer with no icon
// that keeps the same item table and ends on SIGINT or SIGTERM. Every item
// operation may be called from any thread and is applied whole.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantiro {

using TrayItemId = int;

// A notification shown from the icon.
struct TrayNotice {
  std::string Title, Body;
};

// One entry of the menu. Parent is 0 for a top-level entry.
struct TrayItem {
  TrayItemId Id = 0;
  TrayItemId Parent = 0;
  std::string Title, Tooltip;
  bool Separator = false;
  bool Checkable = false;
  bool Checked = false;
  bool Disabled = false;
};

// Hands a click to the dispatcher only while it waits: a click made while it
// is busy with an earlier one is discarded, not queued.
class ClickGate {
 public:
  // True when a waiting wait() takes Id.
  bool offer(TrayItemId Id);
  // Blocks until a click is offered; nullopt once closed.
  std::optional<TrayItemId> wait();
  // Ends every wait, now and later.
  void close();
  bool waiting() const;

 private:
  mutable std::mutex Mu_;
  std::condition_variable Cv_;
  bool Waiting_ = false, Closed_ = false;
  std::optional<TrayItemId> Pending_;
};

class TrayLayer {
 public:
  virtual ~TrayLayer() = default;

  // Runs the tray on the calling thread and returns when it has ended.
  // OnReady runs once, on a thread of its own, when the icon exists; OnExit
  // runs once on the tray's thread after the icon has been removed.
  virtual void run(std::function<void()> OnReady, std::function<void()> OnExit) = 0;
  // The first request ends the tray; later ones have no effect.
  virtual void quit() = 0;

  // The icon from the bytes of an .ico file.
  virtual void setIcon(std::span<const std::uint8_t> Ico) = 0;
  virtual void setTooltip(const std::string& Text) = 0;
  // A notification from the icon: a balloon, which Windows 10 and 11 show
  // as a toast. One asked for before the icon exists is shown once it does.
  virtual void notify(const TrayNotice& Notice) = 0;
  // Called, on any thread, when another start of the agent in this session
  // asks this one to show itself (askRunningTrayToShow). Set before run.
  virtual void onShowRequest(std::function<void()> Handler) = 0;

  virtual TrayItemId addItem(const std::string& Title, const std::string& Tooltip) = 0;
  // Makes Parent a submenu.
  virtual TrayItemId addSubItem(TrayItemId Parent, const std::string& Title, const std::string& Tooltip) = 0;
  virtual TrayItemId addCheckSubItem(TrayItemId Parent, const std::string& Title, const std::string& Tooltip,
                                     bool Checked) = 0;
  virtual void addSeparator() = 0;

  virtual void setTitle(TrayItemId Item, const std::string& Title) = 0;
  virtual void check(TrayItemId Item) = 0;
  virtual void uncheck(TrayItemId Item) = 0;
  virtual bool checked(TrayItemId Item) const = 0;
  virtual void disable(TrayItemId Item) = 0;

  // The next click on any item, taken only while waiting; nullopt once the
  // tray has ended.
  virtual std::optional<TrayItemId> waitForClick() = 0;
};

// The item table and click gate every layer shares; run, quit, setIcon and
// setTooltip are the platform's.
class ModelTrayLayer : public TrayLayer {
 public:
  TrayItemId addItem(const std::string& Title, const std::string& Tooltip) override;
  TrayItemId addSubItem(TrayItemId Parent, const std::string& Title, const std::string& Tooltip) override;
  TrayItemId addCheckSubItem(TrayItemId Parent, const std::string& Title, const std::string& Tooltip,
                             bool Checked) override;
  void addSeparator() override;
  void notify(const TrayNotice& Notice) override;
  void onShowRequest(std::function<void()> Handler) override;
  void setTitle(TrayItemId Item, const std::string& Title) override;
  void check(TrayItemId Item) override;
  void uncheck(TrayItemId Item) override;
  bool checked(TrayItemId Item) const override;
  void disable(TrayItemId Item) override;
  std::optional<TrayItemId> waitForClick() override;

  // A click as the user makes it: discarded unless the dispatcher waits.
  bool click(TrayItemId Item);
  std::vector<TrayItem> items() const;
  std::optional<TrayItem> item(TrayItemId Id) const;
  std::string tooltip() const;
  void setTooltip(const std::string& Text) override;
  // True while the dispatcher waits for a click.
  bool dispatcherWaiting() const { return Gate_.waiting(); }
  // Every notification asked for, oldest first.
  std::vector<TrayNotice> notices() const;
  // Another start's request to show this tray, as the platform receives it.
  void requestShow();

 protected:
  // Called after every change of the table or the tooltip, outside the lock.
  virtual void changed() {}
  void closeClicks() { Gate_.close(); }

 private:
  TrayItemId add(TrayItem Item);
  template <class F>
  void update(TrayItemId Id, F&& Change);

  mutable std::mutex Mu_;
  std::vector<TrayItem> Items_;
  std::vector<TrayNotice> Notices_;
  std::function<void()> OnShow_;
  std::string Tooltip_;
  TrayItemId Next_ = 1000;
  ClickGate Gate_;
};

// A tray without an icon: run calls OnReady on its own thread and returns
// after quit (or, with EndOnInterrupt, SIGINT/SIGTERM or Ctrl+C).
class HeadlessTrayLayer : public ModelTrayLayer {
 public:
  explicit HeadlessTrayLayer(bool EndOnInterrupt = false) : EndOnInterrupt_(EndOnInterrupt) {}
  void run(std::function<void()> OnReady, std::function<void()> OnExit) override;
  void quit() override;
  void setIcon(std::span<const std::uint8_t> Ico) override;
  std::size_t iconBytes() const;

 private:
  struct QuitState {
    std::mutex Mu;
    std::condition_variable Cv;
    bool Quit = false;
  };
  bool EndOnInterrupt_;
  // Shared with the interrupt waiter, which may outlive the layer.
  std::shared_ptr<QuitState> Quit_ = std::make_shared<QuitState>();
  mutable std::mutex IconMu_;
  std::size_t IconBytes_ = 0;
};

// The layer of this platform, for the running agent.
std::shared_ptr<TrayLayer> newPlatformTrayLayer();

// The agent's own icon: an .ico file with 16, 20, 24, 32, 48, 64 and 256
// pixel images (the notification area's size at 100, 125, 150, 200 and 300 %
// scale, then Explorer's larger views).
std::span<const std::uint8_t> trayIconBytes();

// Asks the tray of the agent already running in this logon session to show
// itself (its notification again), waiting up to Wait for its window to
// exist; false when there is none. Linux: false, there is no tray to ask.
bool askRunningTrayToShow(std::chrono::milliseconds Wait);

}  // namespace vantiro
