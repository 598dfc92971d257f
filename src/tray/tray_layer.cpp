#include "tray/tray_layer.hpp"

#include <thread>

#include "core/shield.hpp"
#include "platform/system.hpp"

namespace vantiro {

bool ClickGate::offer(TrayItemId Id) {
  std::lock_guard<std::mutex> G(Mu_);
  // Waiting_ stays true until the dispatcher has woken, so Pending_ is tested too: a second click
  // in that gap is refused instead of replacing the first.
  if (Closed_ || !Waiting_ || Pending_) return false;
  Pending_ = Id;
  Cv_.notify_all();
  return true;
}

std::optional<TrayItemId> ClickGate::wait() {
  std::unique_lock<std::mutex> G(Mu_);
  if (Closed_) return std::nullopt;
  Waiting_ = true;
  Cv_.wait(G, [&] { return Closed_ || Pending_.has_value(); });
  Waiting_ = false;
  // Closing wins over a click already pending: that click is dropped and the dispatcher ends.
  if (Closed_) return std::nullopt;
  return std::exchange(Pending_, std::nullopt);
}

void ClickGate::close() {
  std::lock_guard<std::mutex> G(Mu_);
  Closed_ = true;
  Cv_.notify_all();
}

bool ClickGate::waiting() const {
  std::lock_guard<std::mutex> G(Mu_);
  return Waiting_ && !Pending_;
}

TrayItemId ModelTrayLayer::add(TrayItem Item) {
  TrayItemId Id;
  {
    std::lock_guard<std::mutex> G(Mu_);
    // Separators take a number as well: an item, a separator and an item get 1000, 1001 and 1002.
    Id = Item.Id = Next_++;
    Items_.push_back(std::move(Item));
  }
  changed();
  return Id;
}

template <class F>
void ModelTrayLayer::update(TrayItemId Id, F&& Change) {
  {
    std::lock_guard<std::mutex> G(Mu_);
    // Change runs with Mu_ held and must not call back into the layer. An unknown Id alters
    // nothing, yet changed() still follows.
    for (TrayItem& I : Items_)
      if (I.Id == Id) Change(I);
  }
  changed();
}

TrayItemId ModelTrayLayer::addItem(const std::string& Title, const std::string& Tooltip) {
  return add({.Title = Title, .Tooltip = Tooltip});
}

TrayItemId ModelTrayLayer::addSubItem(TrayItemId Parent, const std::string& Title, const std::string& Tooltip) {
  return add({.Parent = Parent, .Title = Title, .Tooltip = Tooltip});
}

TrayItemId ModelTrayLayer::addCheckSubItem(TrayItemId Parent, const std::string& Title, const std::string& Tooltip,
                                           bool Checked) {
  return add({.Parent = Parent, .Title = Title, .Tooltip = Tooltip, .Checkable = true, .Checked = Checked});
}

void ModelTrayLayer::addSeparator() { add({.Separator = true}); }

void ModelTrayLayer::notify(const TrayNotice& Notice) {
  std::lock_guard<std::mutex> G(Mu_);
  Notices_.push_back(Notice);
}

void ModelTrayLayer::onShowRequest(std::function<void()> Handler) {
  std::lock_guard<std::mutex> G(Mu_);
  OnShow_ = std::move(Handler);
}

std::vector<TrayNotice> ModelTrayLayer::notices() const {
  std::lock_guard<std::mutex> G(Mu_);
  return Notices_;
}

void ModelTrayLayer::requestShow() {
  std::function<void()> F;
  {
    std::lock_guard<std::mutex> G(Mu_);
    F = OnShow_;
  }
  if (F) F();
}

void ModelTrayLayer::setTitle(TrayItemId Item, const std::string& Title) {
  update(Item, [&](TrayItem& I) { I.Title = Title; });
}
void ModelTrayLayer::check(TrayItemId Item) {
  update(Item, [](TrayItem& I) { I.Checked = true; });
}
void ModelTrayLayer::uncheck(TrayItemId Item) {
  update(Item, [](TrayItem& I) { I.Checked = false; });
}
void ModelTrayLayer::disable(TrayItemId Item) {
  update(Item, [](TrayItem& I) { I.Disabled = true; });
}

bool ModelTrayLayer::checked(TrayItemId Item) const {
  std::optional<TrayItem> I = item(Item);
  return I && I->Checked;
}

std::optional<TrayItemId> ModelTrayLayer::waitForClick() { return Gate_.wait(); }

bool ModelTrayLayer::click(TrayItemId Item) {
  std::optional<TrayItem> I = item(Item);
  if (!I || I->Disabled || I->Separator) return false;
  return Gate_.offer(Item);
}

std::vector<TrayItem> ModelTrayLayer::items() const {
  std::lock_guard<std::mutex> G(Mu_);
  return Items_;
}

std::optional<TrayItem> ModelTrayLayer::item(TrayItemId Id) const {
  std::lock_guard<std::mutex> G(Mu_);
  for (const TrayItem& I : Items_)
    if (I.Id == Id) return I;
  return std::nullopt;
}

std::string ModelTrayLayer::tooltip() const {
  std::lock_guard<std::mutex> G(Mu_);
  return Tooltip_;
}

void ModelTrayLayer::setTooltip(const std::string& Text) {
  {
    std::lock_guard<std::mutex> G(Mu_);
    Tooltip_ = Text;
  }
  changed();
}

void HeadlessTrayLayer::run(std::function<void()> OnReady, std::function<void()> OnExit) {
  if (EndOnInterrupt_) {
    std::thread([Q = Quit_] {
      shieldedCall("tray", [&] {
        platform::waitForInterrupt();
        std::lock_guard<std::mutex> G(Q->Mu);
        Q->Quit = true;
        Q->Cv.notify_all();
      });
    }).detach();
  }
  // A start-up that fails ends the tray as Exit does.
  std::thread Ready([this, &OnReady] {
    if (!shieldedCall("tray", OnReady)) quit();
  });
  {
    std::unique_lock<std::mutex> G(Quit_->Mu);
    Quit_->Cv.wait(G, [&] { return Quit_->Quit; });
  }
  Ready.join();
  closeClicks();
  if (OnExit) OnExit();
}

void HeadlessTrayLayer::quit() {
  std::lock_guard<std::mutex> G(Quit_->Mu);
  Quit_->Quit = true;
  Quit_->Cv.notify_all();
}

void HeadlessTrayLayer::setIcon(std::span<const std::uint8_t> Ico) {
  std::lock_guard<std::mutex> G(IconMu_);
  IconBytes_ = Ico.size();
}

std::size_t HeadlessTrayLayer::iconBytes() const {
  std::lock_guard<std::mutex> G(IconMu_);
  return IconBytes_;
}

}  // namespace vantiro
