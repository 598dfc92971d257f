/*
 * Hands the text to the clipboard as a movable block of wide characters. The text is checked and
 * converted before the clipboard is opened, so unsuitable text leaves the old content in place.
 */
#include <windows.h>

#include <cstring>

#include "platform/win/wide.hpp"
#include "tray/clipboard.hpp"

namespace vantiro {

Status copyTextToClipboard(const std::string& Text) {
  if (Text.empty()) return fail("empty clipboard text");
  // CF_UNICODETEXT ends at the first zero, so the rest of the text would be lost.
  if (Text.find('\0') != std::string::npos) return fail("clipboard text holds a zero character");
  std::wstring Wide = win::widen(Text);
  const SIZE_T Bytes = (Wide.size() + 1) * sizeof(wchar_t);

  if (!::OpenClipboard(nullptr)) return fail(win::lastErrorMessage("OpenClipboard"));
  // Closes the clipboard on every return below; while it is open, other programs can't use it.
  struct Closer {
    ~Closer() { ::CloseClipboard(); }
  } Close;
  if (!::EmptyClipboard()) return fail(win::lastErrorMessage("EmptyClipboard"));
  HGLOBAL Block = ::GlobalAlloc(GMEM_MOVEABLE, Bytes);
  if (!Block) return fail(win::lastErrorMessage("GlobalAlloc"));
  void* P = ::GlobalLock(Block);
  if (!P) {
    std::string Msg = win::lastErrorMessage("GlobalLock");
    ::GlobalFree(Block);
    return fail(Msg);
  }
  std::memcpy(P, Wide.c_str(), Bytes);
  ::GlobalUnlock(Block);
  // Once this succeeds the system owns Block, and it must not be freed here.
  if (!::SetClipboardData(CF_UNICODETEXT, Block)) {
    std::string Msg = win::lastErrorMessage("SetClipboardData");
    ::GlobalFree(Block);  // still ours: the clipboard did not take it
    return fail(Msg);
  }
  return ok();
}

}  // namespace vantiro
