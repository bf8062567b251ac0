// CWnd's window messages, which only the system's own windows (Win32)
// deliver.
#include "backend.h"
#include "wnd.h"

namespace backend = quelmar::platform;

BOOL CWnd::IsIconic() const {
  return backend::isMinimized(*this) ? TRUE : FALSE;
}

void CWnd::GetClientRect(RECT* rect) const {
  if (rect != nullptr) *rect = backend::clientRect(*this);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // A handler may send a message that re-enters this function; restoring the outer one afterwards
  // keeps Default() on the message still being handled.
  const CurrentMessage outer = current_;
  current_ = {message, wParam, lParam};
  LRESULT result = 0;
  if (message == WM_COMMAND) {
    // A handled command returns 0.
    if (!OnCommand(wParam, lParam)) result = DefWindowProc(message, wParam, lParam);
  } else if (const MessageMapEntry* entry = GetMessageMap().find(message, 0, 0)) {
    result = entry->invoke(*this, wParam, lParam);
  } else {
    result = DefWindowProc(message, wParam, lParam);
  }
  current_ = outer;
  return result;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
  // MAKEWPARAM(ID_HELP, 0) splits into id 0xE146 and code 0, which is BN_CLICKED.
  return RouteCommand(LOWORD(wParam), HIWORD(wParam));
}

LRESULT CWnd::Default() {
  // Meaningful only inside WindowProc; it resends the parameters saved there, whatever the handler
  // did to its own copies.
  return DefWindowProc(current_.message, current_.wParam, current_.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return backend::defaultProcessing(*this, message, wParam, lParam);
}
