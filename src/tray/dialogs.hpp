// The small windows the tray and its flows show, behind a seam tests replace.
#pragma once

#include <string>

namespace vantiro {

// Every call blocks its calling thread until the user has answered; none
// fails: a dialog that can't be shown counts as closed (boxes) or as No.
class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // An information box with one OK button.
  virtual void showInfoBox(const std::string& Title, const std::string& Body) = 0;
  // A Yes/No question; true only when the user chose Yes.
  virtual bool confirmYesNo(const std::string& Title, const std::string& Body) = 0;
};

}  // namespace vantiro
